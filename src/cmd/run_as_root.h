// The root guard and the elevated re-run of the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "types/options.h"
#include "base/result.h"

namespace coralvane::cmd {

// Whether the guard refuses to run: never on Windows; elsewhere when the
// process is elevated, --allow-root is not set and CRLVNCLI_ALLOW_ROOT
// (trimmed) is neither "1" nor "true".
bool rootGuardRefuses(bool isWindows, bool elevated, bool allowRootFlag,
                      const std::optional<std::string>& allowRootEnv);

// Ends the run with "This application cannot be run as root. To continue,
// run it with --allow-root." when the guard refuses. An error asking for
// the rights counts as not elevated.
void applyRootGuard(const types::Options& options);

// The arguments (program path excluded) the elevated copy gets: `args`
// plus, when absent (an argument exactly "--name" or "-name"), the
// Docker options of a Docker run, then --workingdir, --allow-root and, when
// `debug`, --debug.
std::vector<std::string> elevatedArgs(std::vector<std::string> args, const types::Options& options,
                                      bool debug);

// Returns at once when the process is elevated. Otherwise runs the exit
// hooks and replaces this process with an elevated copy of the program
// given elevatedArgs(args, ...); so it returns only on failure, with
// "failed to elevate: ...".
Result<void> runAsRoot(const types::Options& options, const std::vector<std::string>& args);

}  // namespace coralvane::cmd
