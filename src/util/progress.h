// The progress display of one piece of work of known size, shared by
// extraction and dump normalisation, drawn through the caller's Reporter:
//   "LABEL: 1024 (1.00 KB), 50% of 2.00 KB - Elapsed time: 00:00:01"
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/reporter.h"

namespace coralvane::util {

class ProgressPrinter {
 public:
  struct Settings {
    // Starts every line: "LABEL: ...".
    std::string label;
    // Empty: one line redrawn in place. Otherwise a block of two lines,
    // "LABEL: TITLE" over the figures, each ended by a line feed and
    // erased before the next redraw.
    std::string title;
    // Decimals of the percentage; a finished piece always reads "100%".
    int decimals = 0;
    // Least time between two redraws, also before the first one.
    std::chrono::milliseconds interval{0};
  };

  // Draws nothing yet. The reporter must outlive the printer; its quiet
  // mode silences every redraw. When its output is no terminal nothing is
  // redrawn: Finish writes one plain line and Erase nothing.
  ProgressPrinter(const Reporter& reporter, Settings settings, int64_t total);

  // Redraws with `done` of the total finished and `fraction` (0 to 1) of
  // the work done, unless the last redraw is more recent than the interval.
  void Update(int64_t done, double fraction);
  // Update with the fraction done / total (1 for a total of 0).
  void Update(int64_t done);
  // One line: draws the finished state (the total, 100%) and ends the line.
  void Finish();
  // Two lines: erases the block drawn last, or ends the line when nothing
  // was drawn.
  void Erase();

  // The figures part of a line, without the label.
  std::string Figures(int64_t done, double fraction) const;

 private:
  void draw(int64_t done, double fraction);

  const Reporter& reporter_;
  Settings settings_;
  int64_t total_;
  std::chrono::system_clock::time_point started_;
  std::chrono::steady_clock::time_point lastDrawn_;
  bool drawn_ = false;
};

}  // namespace coralvane::util
