// The cheap test for PHP-serialized text that runs before any decoding.
#pragma once

#include <string_view>

namespace coralvane::serialize {

// Whether the text looks like a serialized PHP value: "N;", or a b/d/i/s/a/O/E
// form with a plausible head and a final ";" or "}" (surrounding white space
// ignored). A heuristic only: text that passes may still fail to decode.
bool IsSerialized(std::string_view text);

}  // namespace coralvane::serialize
