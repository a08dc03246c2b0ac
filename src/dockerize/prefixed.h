// The prefix of every message of the Docker environment commands.
#pragma once

#include <string>
#include <string_view>

#include "util/format.h"

namespace coralvane::dockerize {

// The text with "Dockerize" put before each of its lines.
inline std::string Prefixed(std::string_view text) {
  return util::StringWithPrefix("Dockerize", text);
}

}  // namespace coralvane::dockerize
