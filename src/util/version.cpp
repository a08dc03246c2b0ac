#include "util/version.h"

#include <charconv>
#include <cstdint>

namespace coralvane::util {

namespace {

// The next "."-separated part of text starting at pos, as a number; a part
// that is not wholly a decimal integer (or overflows) counts as 0.
int64_t nextPart(std::string_view text, size_t& pos) {
  size_t end = text.find('.', pos);
  if (end == std::string_view::npos) end = text.size();
  std::string_view part = text.substr(pos, end - pos);
  pos = end + 1;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || ptr != part.data() + part.size()) return 0;
  return value;
}

}  // namespace

int VersionCompare(std::string_view a, std::string_view b) {
  size_t pa = 0;
  size_t pb = 0;
  // pos runs one past the text once its last part has been read.
  while (pa <= a.size() || pb <= b.size()) {
    int64_t x = pa <= a.size() ? nextPart(a, pa) : 0;
    int64_t y = pb <= b.size() ? nextPart(b, pb) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace coralvane::util
