// The program's entry into the command tree.
#pragma once

#include <string>

namespace coralvane::cmd {

// Builds the command tree and runs the command named by the arguments.
// Returns the exit code when the framework itself ends the run (help,
// version); commands end the process themselves.
int Execute(int argc, char** argv, const std::string& name, const std::string& version,
            const std::string& buildTime, const std::string& url,
            const std::string& defaultOutputDir);

}  // namespace coralvane::cmd
