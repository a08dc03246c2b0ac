/*
 * Decodes one UTF-8 character: the lead byte sets the length, each continuation byte adds six
 * bits, and any failed check returns a zero-length result.
 */
#include "util/utf8.h"

namespace coralvane::util {

Utf8Char DecodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {1, lead};
  size_t length = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return {};
  }
  // A truncated sequence counts as invalid.
  if (text.size() < length) return {};
  for (size_t i = 1; i < length; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  // The smallest code point for each length; for example, C0 80 decodes to 0, which is below 0x80,
  // so it is rejected as overlong.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {length, cp};
}

}  // namespace coralvane::util
