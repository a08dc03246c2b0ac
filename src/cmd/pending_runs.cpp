// Runs of commands whose work has not been built yet. Each one is removed
// from here when its real implementation lands in its own file.
#include <string>

#include "cmd/exit.h"
#include "cmd/runs.h"

namespace coralvane::cmd {
namespace {

// Ends through the exit rules, so the hooks registered so far still run.
[[noreturn]] void notAvailable(const std::string& command) {
  exitWithError("error: The " + command + " command is not available yet");
}

}  // namespace

void runDockerize(types::Options& options) { notAvailable(options.DockerizeCmd); }

}  // namespace coralvane::cmd
