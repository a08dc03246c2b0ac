/*
 * These tests cover ProgressPrinter, which draws through a Reporter whose write callback collects
 * the output in out_. A piece with an empty title is one line, redrawn in place after "\r\033[2K"
 * clears it. A piece with a title is a block of a title line and a progress line, and the block is
 * erased before each redraw. Quiet mode, a redraw interval, and output that is not a terminal each
 * hold output back.
 */
#include "util/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace coralvane::util {
namespace {

class ProgressTest : public ::testing::Test {
 protected:
  Reporter reporter_{
      .prefix = "Extract", .write = [this](std::string_view t) { out_ += t; }, .terminal = true};
  std::string out_;
};

TEST_F(ProgressTest, OneLineIsRedrawnInPlaceAndFinishedAtTheTotal) {
  // 1024 of 2048 is 50%, and sizes are shown as FormatBytes gives them. With no decimals set, no
  // fraction is shown. Finish draws the total and ends the line.
  ProgressPrinter progress(reporter_, {.label = "Normalize Db File", .title = ""}, 2048);
  progress.Update(1024);
  EXPECT_EQ(out_,
            "\r\033[2KNormalize Db File: 1024 (1.00 KB), 50% of 2.00 KB - Elapsed time: 00:00:00");
  out_.clear();
  progress.Finish();
  EXPECT_EQ(out_,
            "\r\033[2KNormalize Db File: 2048 (2.00 KB), 100% of 2.00 KB - Elapsed time: "
            "00:00:00\n");
}

TEST_F(ProgressTest, BlockIsErasedBeforeEachRedrawAndAtTheEnd) {
  // The erase sequence moves up and clears each of the block's two lines.
  const std::string erase = "\r\033[F\033[2K\r\033[2K\r\033[F\033[2K\r\033[2K";
  // With two decimals, 1 of 3 is 33.33%, but 100% is shown without decimals. Each Update erases
  // the previous block before drawing the new one.
  ProgressPrinter progress(reporter_, {.label = "Extracting", .title = "crlvn_a_x", .decimals = 2},
                           3);
  progress.Update(1);
  progress.Update(3);
  progress.Erase();
  EXPECT_EQ(out_,
            "\r\033[2KExtracting: crlvn_a_x\nExtracting: 1 (1 B), 33.33% of 3 B - Elapsed time: "
            "00:00:00\n"
            "\r\033[2K" +
                erase +
                "Extracting: crlvn_a_x\nExtracting: 3 (3 B), 100% of 3 B - Elapsed time: "
                "00:00:00\n"
                "\r\033[2K" +
                erase);

  // Nothing drawn: the line is ended instead.
  out_.clear();
  ProgressPrinter unused(reporter_, {.label = "Extracting", .title = "t"}, 3);
  unused.Erase();
  EXPECT_EQ(out_, "\n");
}

TEST_F(ProgressTest, QuietAndTheIntervalHoldRedrawsBack) {
  reporter_.quiet = true;
  ProgressPrinter quiet(reporter_, {.label = "Extracting", .title = "t"}, 10);
  // A quiet reporter writes nothing, not even on Erase.
  quiet.Update(5);
  quiet.Erase();
  EXPECT_EQ(out_, "");

  reporter_.quiet = false;
  ProgressPrinter slow(
      reporter_, {.label = "L", .title = "", .decimals = 0, .interval = std::chrono::hours(1)}, 10);
  slow.Update(5);
  EXPECT_EQ(out_, "") << "the first redraw waits for the interval too";
}

// A pipe or a file: no redraws and no control sequences, only the finished
// state of a one-line piece as a plain line; a block is never drawn.
TEST_F(ProgressTest, WithoutATerminalOnlyTheFinishedLineIsWritten) {
  reporter_.terminal = false;
  ProgressPrinter line(reporter_, {.label = "Normalize Db File", .title = ""}, 2048);
  line.Update(1024);
  EXPECT_EQ(out_, "");
  line.Finish();
  EXPECT_EQ(out_, "Normalize Db File: 2048 (2.00 KB), 100% of 2.00 KB - Elapsed time: 00:00:00\n");

  out_.clear();
  // A block is never drawn without a terminal, not even on Erase.
  ProgressPrinter block(reporter_, {.label = "Extracting", .title = "crlvn_a_x"}, 3);
  block.Update(1);
  block.Update(3);
  block.Erase();
  EXPECT_EQ(out_, "");

  reporter_.quiet = true;
  // Quiet wins over Finish: even the finished line is not written.
  ProgressPrinter quiet(reporter_, {.label = "L", .title = ""}, 10);
  quiet.Finish();
  EXPECT_EQ(out_, "");
}

}  // namespace
}  // namespace coralvane::util
