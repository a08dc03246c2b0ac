/*
 * Finds the number after a leading "Error" and white space with RE2, then converts its digits with
 * from_chars. "Error 1071 Specified key..." gives 1071; no match or an overflowing number gives 0.
 */
#include "handler/db_error.h"

#include <re2/re2.h>

#include <charconv>

namespace coralvane::handler {

int ParseDbErrNo(std::string_view message) {
  static const RE2 re("^Error\\s+(\\d+)\\s?");
  re2::StringPiece digits;
  if (!RE2::PartialMatch(re2::StringPiece(message.data(), message.size()), re, &digits)) return 0;
  int number = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc()) return 0;
  return number;
}

}  // namespace coralvane::handler
