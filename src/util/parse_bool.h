// Yes/no texts of flags and settings files.
#pragma once

#include <optional>
#include <string_view>

namespace coralvane::util {

// Empty (after trimming) gives `fallback`; "1", "yes" and "true" in any
// letter case mean yes, "0", "no" and "false" no; any other text is not a
// yes/no word and gives nothing.
std::optional<bool> ParseBool(std::string_view text, bool fallback = false);

}  // namespace coralvane::util
