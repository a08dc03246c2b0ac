/*
 * Decodes little-endian hexadecimal fields and renders text with non-printable characters escaped.
 * HexToIntArray checks the whole format and text, then cuts the hex into consecutive slices and
 * hands each to HexToInt; ReplaceNonPrintableToHex walks the text one UTF-8 character at a time
 * and uses isPrintable to keep or escape each.
 */
#include "util/hex.h"

#include <fmt/printf.h>

#include "util/utf8.h"

namespace coralvane::util {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHexText(std::string_view hex) {
  for (char c : hex) {
    if (hexValue(c) < 0) return false;
  }
  return true;
}

// Printable means a letter, mark, number, punctuation, symbol or the ASCII
// blank. Outside ASCII this rejects the control, separator and format
// characters and the non-characters; everything else counts as printable.
bool isPrintable(uint32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  if (cp <= 0x9F || cp == 0xA0 || cp == 0xAD) return false;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F)) {
    return false;
  }
  if ((cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF) return false;
  // (cp & 0xFFFE) == 0xFFFE matches the last two code points of every plane, such as 0x1FFFE and
  // 0x1FFFF.
  if ((cp >= 0xFFF9 && cp <= 0xFFFB) || (cp & 0xFFFE) == 0xFFFE) return false;
  if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp >= 0xE000 && cp <= 0xF8FF)) return false;
  if (cp >= 0xF0000) return false;  // private use planes
  return true;
}

}  // namespace

Result<uint64_t> HexToInt(std::string_view hex, int bytes) {
  if (bytes < 1 || bytes > 8) return fail("number of bytes must be between 1 and 8");
  if (hex.size() % 2 != 0) return fail("hex string must have an even length");
  if (!isHexText(hex)) return fail("hex string contains invalid characters");
  size_t count = hex.size() / 2;
  if (count > static_cast<size_t>(bytes)) {
    return fail("hex string is longer than the given number of bytes");
  }
  std::array<uint8_t, 8> buffer{};
  // Text bytes go into the high places: "3412" with bytes 4 fills places 2 and 3 and yields
  // 0x12340000; with bytes 2 it yields 0x1234.
  size_t offset = static_cast<size_t>(bytes) - count;
  for (size_t i = 0; i < count; ++i) {
    buffer[offset + i] = static_cast<uint8_t>(hexValue(hex[2 * i]) * 16 + hexValue(hex[2 * i + 1]));
  }
  uint64_t value = 0;
  // The loop runs from the highest place down, so place 0 ends as the least significant byte.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | buffer[i];
  return value;
}

Result<std::array<uint64_t, 9>> HexToIntArray(std::string_view format, std::string_view hex) {
  for (char c : format) {
    if (c < '1' || c > '8') {
      return fail(
          "format string contains invalid characters; should only contain digits from 1 to 8");
    }
  }
  if (format.size() > 9) return fail("format string has more than nine fields");
  if (hex.size() % 2 != 0) return fail("hex string must have an even length");
  if (!isHexText(hex)) return fail("hex string contains invalid characters");
  std::array<uint64_t, 9> values{};
  size_t pos = 0;
  // Format "24" with hex "010078563412" gives values[0] = 1 and values[1] = 0x12345678.
  for (size_t i = 0; i < format.size(); ++i) {
    int width = format[i] - '0';
    size_t digits = static_cast<size_t>(width) * 2;
    // pos never passes the text size, so the subtraction cannot wrap; digits left after the last
    // field are ignored.
    if (hex.size() - pos < digits) return fail("hex string is shorter than required by the format");
    auto value = HexToInt(hex.substr(pos, digits), width);
    if (!value) return tl::unexpected(value.error());
    values[i] = *value;
    pos += digits;
  }
  return values;
}

std::string ReplaceNonPrintableToHex(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    auto [len, cp] = DecodeUtf8(text.substr(pos));
    // An invalid byte is escaped alone and decoding restarts at the next byte, so one bad byte
    // does not swallow those after it.
    if (len == 0) {
      out += fmt::sprintf("\\x%02X", static_cast<unsigned char>(text[pos]));
      ++pos;
      continue;
    }
    if (isPrintable(cp)) {
      out.append(text, pos, len);
    } else {
      out += fmt::sprintf("\\x%02X", static_cast<uint32_t>(cp));
    }
    pos += len;
  }
  return out;
}

}  // namespace coralvane::util
