// Finding one fixed text in dump values, the scan every row's URL search
// rests on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace coralvane::handler {

// One needle, found by jumping with memchr between occurrences of its
// rarest byte (by the byte frequencies of web text) and comparing the whole
// needle there: on dump rows this looks at far fewer bytes than a skip
// table does. Exact and byte for byte.
class TextFinder {
 public:
  explicit TextFinder(std::string needle);

  // Position of the first occurrence at or after from, or npos; an empty
  // needle is never found.
  size_t Find(std::string_view text, size_t from = 0) const;
  const std::string& Needle() const { return needle_; }

 private:
  std::string needle_;
  size_t rare_ = 0;  // where the rarest byte sits in the needle
};

}  // namespace coralvane::handler
