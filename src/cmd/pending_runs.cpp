// Runs of commands whose work has not been built yet. Each one is removed
// from here when its real implementation lands in its own file.
#include <cstdio>
#include <cstdlib>

#include "cmd/runs.h"

namespace coralvane::cmd {
namespace {

[[noreturn]] void notAvailable(const char* command) {
  std::printf("error: The %s command is not available yet\n", command);
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace

void runRestore(types::Options&) { notAvailable("restore"); }
void runDockerize(types::Options& options) { notAvailable(options.DockerizeCmd.c_str()); }

}  // namespace coralvane::cmd
