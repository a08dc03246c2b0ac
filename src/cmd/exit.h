// How a command ends: messages, exit codes and the clean-up hooks.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace coralvane::cmd {

// Appends a clean-up action run by Exit; hooks run last-added first.
void AddExitHook(std::function<void()> hook);

// Runs the exit hooks once, flushes the standard streams and ends the
// process with the code. When two threads call it, the first one runs the
// hooks and chooses the code; the second waits for the end. A hook that
// calls Exit itself ends the process at once with the new code.
[[noreturn]] void Exit(int code);

// Runs the exit hooks (once, as Exit does) without ending the process, for
// a process that is about to be replaced by another program. Later calls
// to Exit do not run them again.
void RunExitHooks();

// Prints the trimmed message (in red on a terminal that takes colour) and a
// newline on standard output, then Exit(1).
[[noreturn]] void exitWithError(std::string_view message);

// exitWithError with prefix + ": " + the error's text.
[[noreturn]] void exitOnError(const Error& error, std::string_view prefix = "error");

// Does nothing for a success; otherwise exitOnError with its error.
template <typename T>
void exitOnError(const Result<T>& result, std::string_view prefix = "error") {
  if (!result) exitOnError(result.error(), prefix);
}

// Prints the trimmed message and a newline on standard output, then Exit(0).
[[noreturn]] void exitWithSuccess(std::string_view message);

}  // namespace coralvane::cmd
