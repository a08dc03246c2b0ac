#include "handler/text_finder.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace coralvane::handler {

namespace {

// Bytes of HTML, JSON, URLs and escaped SQL text from the most common to
// the least; bytes not listed are rarer than all of them.
constexpr std::string_view kByCommonness =
    " etaoinsrlhdcup\"m/>.<=-gf,ywb:_v01k2'\\3\n9854x67;jqzTSACIPMBRDEWNLOHFGUKJVYXQZ"
    "#%&()*+?@[]{}|~!$^`";

constexpr std::array<uint8_t, 256> makeRarity() {
  std::array<uint8_t, 256> rarity{};
  for (auto& r : rarity) r = 255;
  for (size_t i = 0; i < kByCommonness.size(); ++i) {
    rarity[static_cast<unsigned char>(kByCommonness[i])] = static_cast<uint8_t>(i);
  }
  return rarity;
}
constexpr auto kRarity = makeRarity();

}  // namespace

TextFinder::TextFinder(std::string needle) : needle_(std::move(needle)) {
  for (size_t i = 1; i < needle_.size(); ++i) {
    if (kRarity[static_cast<unsigned char>(needle_[i])] >
        kRarity[static_cast<unsigned char>(needle_[rare_])]) {
      rare_ = i;
    }
  }
}

size_t TextFinder::Find(std::string_view text, size_t from) const {
  const size_t m = needle_.size();
  if (m == 0 || from > text.size() || text.size() - from < m) return std::string_view::npos;
  const char* base = text.data();
  const char rareByte = needle_[rare_];
  // Where the rare byte stands for a match at from, and for the last
  // possible match.
  size_t at = from + rare_;
  const size_t last = text.size() - m + rare_;
  while (at <= last) {
    const void* hit = std::memchr(base + at, rareByte, last - at + 1);
    if (!hit) break;
    at = static_cast<size_t>(static_cast<const char*>(hit) - base);
    if (std::memcmp(base + at - rare_, needle_.data(), m) == 0) return at - rare_;
    ++at;
  }
  return std::string_view::npos;
}

}  // namespace coralvane::handler
