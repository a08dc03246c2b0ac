/*
 * Checks the shape of PHP-serialized text without decoding it: white space is trimmed from both
 * ends, "N;" passes, and anything else needs at least four characters, a colon second, a final ";"
 * or "}", and a known type letter whose head fits.
 */
#include "serialize/is_serialized.h"

namespace coralvane::serialize {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "^X:[0-9.E+-]+;" with X already checked: one or more number characters
// from index 2 on, then ";".
bool hasNumberHead(std::string_view s) {
  size_t i = 2;
  while (i < s.size() &&
         (isDigit(s[i]) || s[i] == '.' || s[i] == 'E' || s[i] == '+' || s[i] == '-'))
    ++i;
  // At least one number character is required: "i:5;" stops at index 3 on ";" and passes, while
  // "i:;" stops at 2 and fails. Only an upper-case "E" counts.
  return i > 2 && i < s.size() && s[i] == ';';
}

// "^X:[0-9]+:" with X already checked.
bool hasLengthHead(std::string_view s) {
  size_t i = 2;
  while (i < s.size() && isDigit(s[i])) ++i;
  return i > 2 && i < s.size() && s[i] == ':';
}

}  // namespace

bool IsSerialized(std::string_view text) {
  if (text.empty()) return false;
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text == "N;") return true;
  if (text.size() < 4 || text[1] != ':') return false;
  char last = text.back();
  if (last != ';' && last != '}') return false;
  switch (text[0]) {
    case 'b':
    case 'd':
    case 'i':
      return hasNumberHead(text);
    case 's':
      // For strings the character before the last must be the closing quote, as in s:1:"a";.
      return text[text.size() - 2] == '"' && hasLengthHead(text);
    case 'a':
    case 'O':
    case 'E':
      return hasLengthHead(text);
    default:
      return false;
  }
}

}  // namespace coralvane::serialize
