#include "cmd/root.h"

#include <cstdio>

namespace coralvane::cmd {

int Execute(int argc, char** argv, const std::string& name, const std::string& version,
            const std::string& buildTime, const std::string& url,
            const std::string& defaultOutputDir) {
  std::printf("%s version %s\n", name.c_str(), version.c_str());
  return 0;
}

}  // namespace coralvane::cmd
