// Files built into the program from src/dockerize/resources/ (see
// cmake/embed_resources.cmake); the build fails when one cannot be read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace coralvane::dockerize {

struct EmbeddedFile {
  std::string_view name;  // path below resources/, e.g. "nginx/nginx.conf"
  std::string_view data;
};

// Every embedded file (generated source).
const std::vector<EmbeddedFile>& EmbeddedFiles();

// The content of one embedded file; fails with "no such embedded file"
// (kind NotFound) for an unknown name.
Result<std::string> ReadEmbeddedFile(std::string_view name);

// The embedded file with every "{{KEY}}" of the map replaced by its value.
Result<std::string> RenderTemplate(std::string_view name,
                                   const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace coralvane::dockerize
