/*
 * Tests the console helpers. ConsoleModeOf derives two flags from whether the stream is a terminal
 * and from the term and no-color values. PlainText strips control output for plain logs.
 * PaintNotices colours notice lines.
 */
#include "util/console.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace coralvane::util {
namespace {

using namespace std::string_literals;

TEST(ConsoleMode, FollowsTheStreamTermAndNoColor) {
  const std::optional<std::string> unset;
  // The first flag is set only for a terminal whose term is not dumb, and an unset term counts as
  // not dumb. The second flag also needs the no-color value to be unset or empty.
  struct Case {
    bool isTerminal;
    std::optional<std::string> term;
    std::optional<std::string> noColor;
    ConsoleMode want;
  } cases[] = {
      {false, "xterm", unset, {false, false}}, {true, "xterm", unset, {true, true}},
      {true, unset, unset, {true, true}},      {true, "xterm", "1", {true, false}},
      {true, "xterm", "no", {true, false}},  // any value that is not empty
      {true, "xterm", "", {true, true}},       {true, "dumb", unset, {false, false}},
      {false, "dumb", "1", {false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConsoleModeOf(c.isTerminal, c.term, c.noColor), c.want)
        << c.isTerminal << " " << c.term.value_or("(unset)") << " "
        << c.noColor.value_or("(unset)");
  }
}

// Escape sequences, carriage returns and other control bytes are removed, while tab, newline and
// UTF-8 bytes stay. An escape sequence cut off at the end of input is dropped whole.
TEST(PlainText, DropsControlSequencesAndBytes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"\r\033[2KExtracting..\r\033[2KExtracted: a\n", "Extracting..Extracted: a\n"},
      {"\r\033[F\033[2K\r\033[2Kline\n", "line\n"},
      {"\033[31merror: x\033[0m\n", "error: x\n"},
      {"tab\tstays\n", "tab\tstays\n"},
      {"bell\a, nul\0, del\x7f, esc\033"s, "bell, nul, del, esc"},
      {"utf-8 \xc3\xa9 stays", "utf-8 \xc3\xa9 stays"},
      {"\033[", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainText(c.in), c.want) << c.in;
}

// A line starting with error: or Error: turns red and one starting with Warning: turns yellow,
// either at the line start or after one leading word and colon. Leading control sequences stay
// outside the colour, and text already painted is left alone.
TEST(PaintNotices, PaintsErrorAndWarningLinesOnly) {
  const std::string red = "\033[31m", yellow = "\033[33m", reset = "\033[0m";
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"error: no file\n", red + "error: no file" + reset + "\n"},
      {"Error: no file", red + "Error: no file" + reset},
      {"Restore: Warning: refused rows\n",
       yellow + "Restore: Warning: refused rows" + reset + "\n"},
      {"\r\033[2KWarning: x\n", "\r\033[2K" + yellow + "Warning: x" + reset + "\n"},
      {"ok\nerror: bad\nok\n", "ok\n" + red + "error: bad" + reset + "\nok\n"},
      // Not a notice: two words before it, or the word inside a sentence.
      {"Restoring Database : error: x\n", "Restoring Database : error: x\n"},
      {"Extract: no error: here\n", "Extract: no error: here\n"},
      {"Extracted: error.log\n", "Extracted: error.log\n"},
      // Painted once only.
      {red + "error: x" + reset + "\n", red + "error: x" + reset + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(PaintNotices(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace coralvane::util
