// Yes/no texts of flags and settings files.
#pragma once

#include <string_view>

namespace coralvane::util {

// Empty (after trimming) gives `fallback`; "1", "yes" and "true" in any
// letter case mean yes; anything else means no.
bool ParseBool(std::string_view text, bool fallback = false);

}  // namespace coralvane::util
