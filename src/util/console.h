// Console conventions shared by every command.
#pragma once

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

// Writes the text to standard output and flushes it, as one write as far
// as the C library allows, so lines from different threads do not mix.
void WriteOut(std::string_view text);
// Writes the text and a line feed to standard output.
void PrintLine(std::string_view text);

}  // namespace coralvane::util
