/*
 * The root guard and the elevated re-run of the program, split across two processes that share
 * state only through the environment. Before elevating, runAsRoot strips password options out of
 * the arguments with elevatedRun, puts each value in a per-option variable, runs the exit hooks
 * and replaces itself with an elevated copy. That copy first calls takeElevatedHandover to load
 * the accepted variables from the handover file, then takeElevatedPasswords to turn the password
 * variables back into arguments. The handover must come first, since it may set the password
 * variables.
 */
#include "cmd/run_as_root.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "cmd/exit.h"
#include "env/env.h"
#include "platform/elevated_handover.h"
#include "platform/system.h"
#include "types/option_dump.h"
#include "util/debug.h"
#include "util/strings.h"

namespace coralvane::cmd {

namespace {

// Only the bare spellings count, so an argument such as "--workingdir=/x" does not hide the option
// from ensureOption.
bool hasOption(const std::vector<std::string>& args, const std::string& name) {
  return std::any_of(args.begin(), args.end(),
                     [&](const std::string& a) { return a == "--" + name || a == "-" + name; });
}

// Appends --name=value, or a bare --name when value is empty (bareWhenEmpty)
// or nothing at all (otherwise), unless the option is present.
void ensureOption(std::vector<std::string>& args, const std::string& name, const std::string& value,
                  bool bareWhenEmpty) {
  if (hasOption(args, name)) return;
  // An empty value with bareWhenEmpty false appends nothing: an empty container IP leaves the
  // arguments as they are.
  if (!value.empty()) {
    args.push_back("--" + name + "=" + value);
  } else if (bareWhenEmpty) {
    args.push_back("--" + name);
  }
}

// Only "1" after trimming counts; "true" or "yes" leaves debug off.
bool isDebugOn() { return util::TrimSpace(platform::GetEnv("CRLVNCLI_DEBUG").value_or("")) == "1"; }

}  // namespace

std::string elevatedPasswordVariable(std::string_view option) {
  std::string name = "CRLVNCLI_ELEVATED_";
  // For example, "my-opt" becomes "CRLVNCLI_ELEVATED_MY_OPT".
  for (char c : option) name += c == '-' ? '_' : static_cast<char>(std::toupper(c));
  return name;
}

ElevatedRun elevatedRun(const std::vector<std::string>& args, const types::Options& options,
                        bool debug) {
  ElevatedRun run;
  std::vector<std::string> kept;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "--" and every word after it are kept verbatim, so a password option written after it is not
    // stripped.
    if (arg == "--") {
      kept.insert(kept.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    const std::string option(types::OptionNameOf(arg));
    if (!types::IsPasswordOption(option)) {
      kept.push_back(arg);
    } else if (size_t eq = arg.find('='); eq != std::string::npos) {
      run.environment[elevatedPasswordVariable(option)] = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The following word is taken as the value, and ++i keeps it out of the kept arguments.
      run.environment[elevatedPasswordVariable(option)] = args[++i];
    } else {
      kept.push_back(arg);  // no value: nothing to hide
    }
  }
  run.args = elevatedArgs(std::move(kept), options, debug);
  return run;
}

Result<void> takeElevatedHandover(bool elevated) {
  std::optional<std::string> path = platform::GetEnv(platform::kElevatedHandoverVar);
  if (!path) return {};
  // The variable is removed before the rights are checked, so no child process inherits it,
  // whether or not the file is read.
  platform::UnsetEnv(platform::kElevatedHandoverVar);
  // Without the rights the variable came from somewhere else than the
  // starter of an elevated copy: nothing there is this run's.
  if (!elevated) return {};
  std::set<std::string> accepted = {env::kElevatedCachePathVar};
  for (const std::string& option : types::PasswordOptions()) {
    accepted.insert(elevatedPasswordVariable(option));
  }
  auto variables = platform::TakeHandoverFile(*path, accepted);
  if (!variables) return wrap("read the settings handed over: ", variables.error());
  // The first failing SetEnv ends the loop with its error, and variables set before it stay set.
  for (const auto& [name, value] : *variables) CV_TRY(platform::SetEnv(name, value));
  return {};
}

void takeElevatedPasswords(std::vector<std::string>& args, bool elevated) {
  for (const std::string& option : types::PasswordOptions()) {
    const std::string variable = elevatedPasswordVariable(option);
    std::optional<std::string> value = platform::GetEnv(variable);
    if (!value) continue;
    platform::UnsetEnv(variable);
    // Only the elevated copy was handed passwords; anywhere else the
    // variable is a leftover, not the user's choice.
    if (elevated) args.push_back("--" + option + "=" + *value);
  }
}

bool rootGuardRefuses(bool isWindows, bool elevated, bool allowRootFlag,
                      const std::optional<std::string>& allowRootEnv) {
  // The environment variable is consulted only when none of these three lets the run through.
  if (isWindows || !elevated || allowRootFlag) return false;
  std::string env = util::TrimSpace(allowRootEnv.value_or(""));
  return env != "1" && env != "true";
}

void applyRootGuard(const types::Options& options) {
  auto elevated = platform::IsElevated();
  if (rootGuardRefuses(platform::IsWindows(), elevated && *elevated, options.IsAllowRoot,
                       platform::GetEnv("CRLVNCLI_ALLOW_ROOT"))) {
    exitWithError(
        "This application cannot be run as root. To continue, run it with --allow-root.\n"
        "(Or set CRLVNCLI_ALLOW_ROOT=1 in its environment.)");
  }
}

std::vector<std::string> elevatedArgs(std::vector<std::string> args, const types::Options& options,
                                      bool debug) {
  if (options.IsDockerizeRun) {
    // The Docker path and compose file are passed even when empty, as bare flags; IP and site URL
    // only when set.
    ensureOption(args, "dockerize-path", options.DockerizeWorkingDir, true);
    ensureOption(args, "compose-file", options.DockerizeComposeFile, true);
    ensureOption(args, "container-ip", options.DockerizeContainerIP, false);
    ensureOption(args, "wp-site-url", options.DockerizeWpSiteUrl, false);
  }
  ensureOption(args, "workingdir", options.WorkingDir, true);
  // The elevated copy would otherwise be refused by its own root guard.
  ensureOption(args, "allow-root", "", true);
  if (debug) ensureOption(args, "debug", "", true);
  return args;
}

Result<void> runAsRoot(const types::Options& options, const std::vector<std::string>& args) {
  auto elevated = platform::IsElevated();
  if (!elevated) return tl::unexpected(elevated.error());
  // Already elevated: returns success so the caller carries on in this process.
  if (*elevated) return {};
  auto executable = platform::ExecutablePath();
  if (!executable) return tl::unexpected(executable.error());

  // Debug comes from CRLVNCLI_DEBUG here, not from the parsed --debug option.
  ElevatedRun run = elevatedRun(args, options, isDebugOn());
  std::vector<std::string> handedOver;
  // Each password variable is set in this process's environment so the replacement inherits it,
  // and handedOver lists the names for ExecElevated.
  for (const auto& [variable, value] : run.environment) {
    CV_TRY_WRAP("failed to elevate: ", platform::SetEnv(variable, value));
    handedOver.push_back(variable);
  }
  // The elevated copy is handed the settings folder as --workingdir; its
  // cache stays where this run keeps it.
  if (std::string cache = env::Get(env::kCachePathVar); !cache.empty()) {
    // The cache path is passed under the elevated name because the copy gets a different
    // --workingdir.
    CV_TRY_WRAP("failed to elevate: ", platform::SetEnv(env::kElevatedCachePathVar, cache));
    handedOver.push_back(env::kElevatedCachePathVar);
  }
  util::Debugf("cmd.runAsRoot: %s %s", util::Quote(*executable),
               util::Quote(util::Join(run.args, " ")));
  // This process ends here as it would through Exit: the lock goes and the
  // archive closes before the elevated copy starts.
  RunExitHooks();
  auto replaced = platform::ExecElevated(*executable, run.args, handedOver);
  // Reached only when ExecElevated returns.
  return wrap("failed to elevate: ", replaced.error());
}

}  // namespace coralvane::cmd
