// A program the test starts without waiting for it (a server), stopped
// when the object goes away, also when the test fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace coralvane::testing {

enum class ProcessGroup { Inherit, Own };

class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  ~BackgroundProcess() { Stop(); }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Starts args[0] (looked up on PATH) with both outputs going to logFile,
  // in a process group of its own when asked (as a shell runs a job).
  // False when it cannot be started.
  bool Start(const std::vector<std::string>& args, const std::string& logFile,
             ProcessGroup group = ProcessGroup::Inherit);
  // Whether it still runs.
  bool Running();
  // Waits until it has ended, at most timeout; false when it still runs.
  bool Wait(std::chrono::seconds timeout);
  // Sends it a signal while it runs: with a group of its own, to the whole
  // group, as a terminal's Ctrl-C does.
  void Signal(int signal);
  pid_t pid() const { return pid_; }
  // Asks it to end (SIGTERM), then kills it after ten seconds; waits.
  void Stop();

 private:
  pid_t pid_ = -1;
  pid_t group_ = -1;  // its own process group
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

}  // namespace coralvane::testing
