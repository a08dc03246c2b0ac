// Decoding of single UTF-8 characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace coralvane::util {

// One decoded character: its length in bytes and its code point.
struct Utf8Char {
  size_t length = 0;
  char32_t codePoint = 0;
};

// Decodes the character at the start of `text`. Length 0 when `text` is
// empty or does not start with a complete, shortest-form encoding of a
// Unicode scalar value (no surrogates, nothing above U+10FFFF).
Utf8Char DecodeUtf8(std::string_view text);

}  // namespace coralvane::util
