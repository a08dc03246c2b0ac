/*
 * Pairs a stop handshake with a redraw loop. The worker calls Stop and blocks until the spinner
 * thread, polling Taken every 100 ms, has seen the request and erased its line.
 */
#include "cmd/spinner.h"

#include <chrono>

#include "cmd/state.h"
#include "util/console.h"

namespace coralvane::cmd {

void SpinnerStop::Stop() {
  std::unique_lock lock(mutex_);
  requested_ = true;
  // Waiting for Taken means the caller's next output cannot be overwritten by a late spinner
  // redraw.
  changed_.wait(lock, [&] { return taken_; });
}

bool SpinnerStop::Taken() {
  std::lock_guard lock(mutex_);
  if (!requested_) return false;
  taken_ = true;
  changed_.notify_all();
  return true;
}

void startSpinner(SpinnerStop& stop, const std::string& message) {
  static const char frames[] = {'|', '/', '-', '\\'};
  size_t frame = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (stop.Taken()) {
      util::WriteOut(util::kEraseLine);
      return;
    }
    std::string text(util::kEraseLine);
    if (!GetOptions().IsQuiet) {
      text += message;
      text += frames[frame];
    }
    util::WriteOut(text);
    frame = (frame + 1) % 4;
  }
}

}  // namespace coralvane::cmd
