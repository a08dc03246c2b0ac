// Where a site folder keeps its compose file, enabled or disabled.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "util/path.h"

namespace coralvane::dockerize {

// A disabled site keeps its compose file under this name, beside where the
// live one would be, so that compose no longer finds it.
inline constexpr std::string_view DisabledComposeFileName = ".docker-compose.yml.disabled";

// The disabled counterpart of a compose file path.
inline std::string DisabledComposeFile(const std::string& composeFile) {
  return util::NormalizePath(platform::PathString(platform::FsPath(composeFile).parent_path()) +
                             "/" + std::string(DisabledComposeFileName));
}

// The disabled compose file inside a site folder.
inline std::string DisabledComposeFileIn(const std::string& siteDir) {
  return siteDir + "/" + std::string(DisabledComposeFileName);
}

}  // namespace coralvane::dockerize
