/*
 * Small ASCII-only text helpers that give the same result under every locale; bytes of 0x80 and
 * above are always copied unchanged.
 */
#include "util/strings.h"

namespace coralvane::util {

namespace {

// These are the six C-locale white-space bytes; no UTF-8 byte counts as space.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string TrimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  // An empty separator would match at the same spot forever.
  if (separator.empty()) return {std::string(text)};
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    // Adjacent separators give an empty part: "a,,b" on "," yields "a", "", "b".
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  // The final part is always added, so "" gives {""} and "a," gives {"a", ""}.
  parts.emplace_back(text.substr(start));
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at the same spot forever.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    // The search resumes after the match, so inserted text is never rescanned: "aaa" with "aa" to
    // "b" gives "ba".
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace coralvane::util
