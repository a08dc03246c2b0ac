// A program the test starts without waiting for it (a server), stopped
// when the object goes away, also when the test fails.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace coralvane::testing {

class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  ~BackgroundProcess() { Stop(); }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Starts args[0] (looked up on PATH) with both outputs going to logFile.
  // False when it cannot be started.
  bool Start(const std::vector<std::string>& args, const std::string& logFile);
  // Whether it still runs.
  bool Running();
  // Asks it to end (SIGTERM), then kills it after ten seconds; waits.
  void Stop();

 private:
  pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

}  // namespace coralvane::testing
