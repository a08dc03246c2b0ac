/*
 * Draws a progress line, or a two-line block, through a Reporter, limited by the interval and
 * silenced by the Reporter's quiet mode. Update draws through draw, Finish draws the finished
 * state once more and ends the line, and Erase clears what draw left. drawn_ records whether a
 * block is on screen, so the next redraw or Erase removes it first.
 */
#include "util/progress.h"

#include <fmt/printf.h>

#include "util/console.h"
#include "util/format.h"

namespace coralvane::util {
namespace {

// Erases the two-line block above the cursor.
const std::string kEraseBlock = std::string(kEraseLineAbove) + std::string(kEraseLine) +
                                std::string(kEraseLineAbove) + std::string(kEraseLine);

}  // namespace

ProgressPrinter::ProgressPrinter(const Reporter& reporter, Settings settings, int64_t total)
    : reporter_(reporter),
      settings_(std::move(settings)),
      total_(total),
      started_(std::chrono::system_clock::now()),
      lastDrawn_(std::chrono::steady_clock::now()) {}

std::string ProgressPrinter::Figures(int64_t done, double fraction) const {
  const double percent = fraction * 100;
  // A finished piece reads "100%", never "100.00%"; with 2 decimals, 0.5 reads "50.00%".
  const std::string shown = percent == 100 || settings_.decimals <= 0
                                ? fmt::sprintf("%.0f%%", percent)
                                : fmt::sprintf("%.*f%%", settings_.decimals, percent);
  return fmt::sprintf("%d (%s), %s of %s - Elapsed time: %s", done, FormatBytes(done), shown,
                      FormatBytes(total_), ElapsedTime(started_));
}

void ProgressPrinter::Update(int64_t done, double fraction) {
  if (reporter_.quiet || !reporter_.terminal) return;
  if (settings_.interval.count() > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDrawn_ < settings_.interval) return;
    lastDrawn_ = now;
  }
  draw(done, fraction);
}

void ProgressPrinter::Update(int64_t done) {
  // Example: 512 of 2048 gives 0.25; with a total of 0 the work counts as done.
  Update(done, total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1.0);
}

void ProgressPrinter::Finish() {
  if (!reporter_.terminal) {
    // One plain line for the finished piece, nothing redrawn before it.
    if (!reporter_.quiet && reporter_.write) {
      reporter_.write(settings_.label + ": " + Figures(total_, 1.0) + "\n");
    }
    return;
  }
  // Finish skips Update's interval, so the finished state is drawn even right after a redraw.
  draw(total_, 1.0);
  reporter_.EndProgress();
}

void ProgressPrinter::Erase() {
  if (!reporter_.terminal) return;
  if (drawn_) {
    reporter_.Progress(kEraseBlock);
  } else {
    reporter_.EndProgress();
  }
  drawn_ = false;
}

void ProgressPrinter::draw(int64_t done, double fraction) {
  const std::string lead = settings_.label + ": ";
  if (settings_.title.empty()) {
    reporter_.Progress(lead + Figures(done, fraction));
  } else {
    // One write per redraw, so the erase and the new block arrive together.
    std::string block = drawn_ ? kEraseBlock : std::string();
    block += lead + settings_.title + "\n" + lead + Figures(done, fraction) + "\n";
    reporter_.Progress(block);
  }
  // In quiet mode nothing counts as drawn, so a later Erase ends the line instead of erasing.
  drawn_ = !reporter_.quiet;
}

}  // namespace coralvane::util
