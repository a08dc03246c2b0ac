#include "cmd/signal.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "cmd/exit.h"
#include "platform/system.h"
#include "util/console.h"

namespace coralvane::cmd {

Result<void> captureSignal() {
  static std::mutex mutex;
  static bool started = false;
  std::lock_guard lock(mutex);
  if (started) return {};
  CV_TRY(platform::CatchInterrupts());
  std::thread([] {
    platform::WaitForInterrupt();
    // The work goes on meanwhile; later requests stay unread.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    util::PrintLine("\nProcess cancelled");
    Exit(1);
  }).detach();
  started = true;
  return {};
}

}  // namespace coralvane::cmd
