// Small text helpers shared by every package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace coralvane::util {

// The text without leading and trailing ASCII white space.
std::string TrimSpace(std::string_view text);
// The text with ASCII letters lowered; other bytes unchanged.
std::string ToLower(std::string_view text);
// The text with ASCII letters raised; other bytes unchanged.
std::string ToUpper(std::string_view text);
// The parts between separators; an empty text gives one empty part, an
// empty separator gives the text as its only part.
std::vector<std::string> Split(std::string_view text, std::string_view separator);
// The parts joined with the separator.
std::string Join(const std::vector<std::string>& parts, std::string_view separator);
// Every non-overlapping occurrence of `from` (non-empty), left to right,
// replaced by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// Whether `text` contains `part`.
inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace coralvane::util
