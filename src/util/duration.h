// Duration texts such as "15s", "1m30s" or "250ms".
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace coralvane::util {

// Reads a duration: an optional sign, then one or more decimal numbers
// (fractions allowed) each followed by a unit ns, us, µs, ms, s, m or h; "0"
// alone is zero. Returns nothing for any other text or on overflow.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace coralvane::util
