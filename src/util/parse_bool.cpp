#include "util/parse_bool.h"

#include "util/strings.h"

namespace coralvane::util {

bool ParseBool(std::string_view text, bool fallback) {
  std::string value = ToLower(TrimSpace(text));
  if (value.empty()) return fallback;
  return value == "1" || value == "yes" || value == "true";
}

}  // namespace coralvane::util
