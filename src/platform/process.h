// Child processes: always an argument vector, never a shell.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace coralvane::platform {

enum class Stream { null, inherit, capture };

struct ProcessOptions {
  // args[0] is the program; a name without a slash is looked up on PATH.
  std::vector<std::string> args;
  // Text written to the child's standard input; when unset, standard input
  // is /dev/null unless stdinMode says inherit.
  std::optional<std::string> input;
  Stream stdinMode = Stream::null;
  Stream stdoutMode = Stream::capture;
  Stream stderrMode = Stream::capture;
  std::string workingDir;
  // Variables set (or, with an empty optional, removed) in the child's
  // environment on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  // Zero means no limit; past it the child is killed.
  std::chrono::milliseconds timeout{0};
};

struct ProcessResult {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs the program and waits for it. Fails when it cannot be started ("P:
// executable file not found in $PATH", "P: working directory D: reason",
// "P: failed to start: reason") or when waiting for its outputs fails ("P:
// poll: reason"; the child is killed); a non-zero exit code is a result, not
// an error (see CheckExit).
Result<ProcessResult> RunProcess(const ProcessOptions& options);

// The result of a run of program as an error unless it exited with status
// 0, all of kind ErrorKind::Process: "P: exit status N" (code N), "P: killed
// by signal N" (code 128 + N, as shells report it) or "P: timed out".
Result<void> CheckExit(std::string_view program, const ProcessResult& result);

// Looks a program up on PATH; empty when not found.
std::string FindExecutable(const std::string& name);

}  // namespace coralvane::platform
