/*
 * Starts, at most once, a detached thread that blocks until the platform reports an interrupt. It
 * then sets the shared flag that long steps poll and, after one second, ends the run with status
 * 1.
 */
#include "cmd/signal.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "cmd/exit.h"
#include "platform/system.h"
#include "util/console.h"

namespace coralvane::cmd {

namespace {
std::atomic<bool> interruptRequested{false};
}  // namespace

bool isInterruptRequested() { return interruptRequested.load(); }

Result<void> captureSignal() {
  static std::mutex mutex;
  static bool started = false;
  std::lock_guard lock(mutex);
  // The static mutex and flag make repeated or concurrent calls return success without starting a
  // second watcher thread.
  if (started) return {};
  CV_TRY(platform::CatchInterrupts());
  std::thread([] {
    platform::WaitForInterrupt();
    interruptRequested = true;
    // The work goes on meanwhile; later requests stay unread.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    util::PrintLine("\nProcess cancelled");
    Exit(1);
  }).detach();
  started = true;
  return {};
}

}  // namespace coralvane::cmd
