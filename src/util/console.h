// Console conventions shared by every command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace coralvane::util {

// Carriage return and erase the whole line.
inline constexpr std::string_view kEraseLine = "\r\033[2K";
// Carriage return, cursor one line up and erase that line.
inline constexpr std::string_view kEraseLineAbove = "\r\033[F\033[2K";

// Switches the console to interpret control sequences where that needs a
// switch; elsewhere a no-op.
Result<void> EnableVirtualTerminalProcessing();

// Whether quiet mode is on: CRLVNCLI_QUIET is "1" (after trimming).
bool IsQuietEnabled();

// What an output stream takes.
struct ConsoleMode {
  // A terminal that understands control sequences: progress is redrawn in
  // place and the spinner turns. False for a pipe, a file and TERM=dumb.
  bool terminal = false;
  // Errors and warnings in colour: a terminal, and NO_COLOR unset or empty.
  bool colour = false;
  bool operator==(const ConsoleMode&) const = default;
};

// The mode of a stream from whether it is a terminal and the values of the
// variables TERM and NO_COLOR (nullopt: unset).
ConsoleMode ConsoleModeOf(bool isTerminal, const std::optional<std::string>& term,
                          const std::optional<std::string>& noColor);
// The mode of this process's standard output, detected on first use.
ConsoleMode StandardOutputMode();

enum class Tone { error, warning };
// The text between the tone's colour (red, yellow) and the reset.
std::string Painted(Tone tone, std::string_view text);
// Every line that is an error or a warning painted in its tone: a line
// whose text, after the erase sequences that start it and an optional
// one-word prefix ("Restore: "), begins with "error: ", "Error: " or
// "Warning: ". Other text is returned as it is.
std::string PaintNotices(std::string_view text);
// The text without control sequences and without control bytes other
// than line feed and tab: what a pipe or a file gets.
std::string PlainText(std::string_view text);

// Writes the text to standard output and flushes it, as one write as far
// as the C library allows, so lines from different threads do not mix. On
// a terminal with colour, errors and warnings are painted (PaintNotices);
// elsewhere only the PlainText of it is written.
void WriteOut(std::string_view text);
// Writes the text and a line feed to standard output.
void PrintLine(std::string_view text);
// PrintLine, the whole text painted in the tone when standard output takes
// colour.
void PrintLine(std::string_view text, Tone tone);

}  // namespace coralvane::util
