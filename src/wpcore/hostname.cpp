#include "wpcore/hostname.h"

namespace coralvane::wpcore {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSchemeChar(char c) {
  return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string ParseHostnameFromUrl(std::string_view url) {
  const std::string unchanged(url);
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return unchanged;
  }
  // A scheme is a letter followed by letters, digits, "+", "-" or "."
  // up to the first colon; a colon before any of that is no URL at all.
  size_t colon = url.find(':');
  size_t schemeEnd = 0;
  while (schemeEnd < url.size() && isSchemeChar(url[schemeEnd])) ++schemeEnd;
  if (colon == 0) return unchanged;
  if (colon == std::string_view::npos || colon != schemeEnd || !isAlpha(url[0])) return "";
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return "";
  rest.remove_prefix(2);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return unchanged;
    return std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace coralvane::wpcore
