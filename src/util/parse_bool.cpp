/*
 * Turns a yes/no word into a bool after trimming and lower-casing, so " YES " gives true.
 */
#include "util/parse_bool.h"

#include "util/strings.h"

namespace coralvane::util {

std::optional<bool> ParseBool(std::string_view text, bool fallback) {
  std::string value = ToLower(TrimSpace(text));
  if (value.empty()) return fallback;
  if (value == "1" || value == "yes" || value == "true") return true;
  if (value == "0" || value == "no" || value == "false") return false;
  return std::nullopt;
}

}  // namespace coralvane::util
