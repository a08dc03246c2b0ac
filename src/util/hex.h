// Decoding of the little-endian hexadecimal fields of archive index lines,
// and a printable rendering of arbitrary bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace coralvane::util {

// Decodes consecutive little-endian fields whose byte widths are the digits
// of `format` (1 to 8 each, at most nine fields) from `hex`. Fails on a bad
// format, odd length, non-hex characters or too few digits; unused places
// stay 0.
Result<std::array<uint64_t, 9>> HexToIntArray(std::string_view format, std::string_view hex);

// Decodes one little-endian field of `bytes` bytes (1 to 8); a shorter text
// fills the high end of the field. Fails on a bad width, odd length, non-hex
// characters or more than `bytes` bytes.
Result<uint64_t> HexToInt(std::string_view hex, int bytes);

// The text with every character that is not printable (control characters,
// white space other than the ASCII blank, invalid UTF-8 bytes) written as
// "\xNN" with its code point or byte value.
std::string ReplaceNonPrintableToHex(std::string_view text);

}  // namespace coralvane::util
