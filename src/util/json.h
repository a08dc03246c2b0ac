// The program's JSON text form.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"

namespace coralvane::util {

// The value as JSON: two-blank indent, object keys sorted, "<", ">" and "&"
// in strings written as \u003c, \u003e and \u0026, invalid UTF-8 replaced by
// U+FFFD, and a newline at the end. Fails only when the value cannot be
// encoded.
Result<std::string> PrettyJson(const nlohmann::json& value);

}  // namespace coralvane::util
