// Dotted version texts such as "8.0.35" or "10.6.12".
#pragma once

#include <string_view>

namespace coralvane::util {

// Compares two dotted versions part by part as decimal integers; a missing
// part or one that is not a number counts as 0. Returns 1 when a is higher,
// -1 when lower, 0 when equal. Never fails.
int VersionCompare(std::string_view a, std::string_view b);

}  // namespace coralvane::util
