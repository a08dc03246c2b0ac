// The identity of the build, filled once at start-up.
#pragma once

#include <string>

namespace coralvane::types {

// Name, version and addresses of this build (cmd::GetAppInfo holds the one
// process-wide instance).
struct AppInfo {
  std::string Name;
  std::string Version;
  std::string BuildTime;
  std::string URL;
  std::string DefaultOutputDir;
};

}  // namespace coralvane::types
