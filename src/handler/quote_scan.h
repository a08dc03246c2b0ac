// The scan at the heart of every reader of the dump's string literals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace coralvane::handler {

// Position of the first quote or backslash at or after i, or n. Looks at eight
// bytes at a time: this scan runs over every byte of every row.
inline size_t FindQuoteOrBackslash(const char* base, size_t i, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  constexpr uint64_t kQuotes = kOnes * static_cast<unsigned char>('\'');
  constexpr uint64_t kSlashes = kOnes * static_cast<unsigned char>('\\');
  while (i + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, base + i, 8);
    uint64_t q = word ^ kQuotes;
    uint64_t b = word ^ kSlashes;
    if ((((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighs) break;
    i += 8;
  }
  while (i < n && base[i] != '\'' && base[i] != '\\') ++i;
  return i;
}

}  // namespace coralvane::handler
