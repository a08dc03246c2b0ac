// The root guard and the elevated re-run of the program.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "types/options.h"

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

// What the elevated copy starts with: its arguments, and the passwords
// taken out of them, by the variable of its environment that carries each
// (every local user can read a process's arguments, not its environment).
struct ElevatedRun {
  std::vector<std::string> args;
  std::map<std::string, std::string> environment;
};

// "CRLVNCLI_ELEVATED_" and the option's name in capitals, "_" for "-".
std::string elevatedPasswordVariable(std::string_view option);

// elevatedArgs of the arguments without their password options (in every
// spelling: "--name value", "--name=value", single dash), each value handed
// over in elevatedPasswordVariable(name) instead.
ElevatedRun elevatedRun(const std::vector<std::string>& args, const types::Options& options,
                        bool debug);

// Where the program starts, before anything reads those variables: the
// file named by the handover variable (platform/elevated_handover.h) is
// read and removed at once by an elevated process, which then sets the
// variables it holds; only the password variables and the cache folder's
// are accepted, any other name fails the whole file. A process without the
// rights leaves the file alone. Either way the handover variable goes.
Result<void> takeElevatedHandover(bool elevated);

// Where the program starts: an elevated process appends "--name=value" to
// its arguments for every password handed over in its environment; every
// process removes those variables, so no child inherits them.
void takeElevatedPasswords(std::vector<std::string>& args, bool elevated);

// Returns at once when the process is elevated. Otherwise runs the exit
// hooks and replaces this process with an elevated copy of the program
// given elevatedRun(args, ...); so it returns only on failure, with
// "failed to elevate: ...".
Result<void> runAsRoot(const types::Options& options, const std::vector<std::string>& args);

}  // namespace coralvane::cmd
