// Settings published through this process's environment, so packages below
// the command level can read them without a reference to Options. Values are
// trimmed when written and when read.
#pragma once

#include <map>
#include <string>

#include "base/result.h"
#include "types/app_info.h"

namespace coralvane::env {

inline constexpr const char* kAppInfoVar = "CRLVNCLI_APPINFO";
inline constexpr const char* kWorkingPathVar = "CRLVNCLI_WORKING_PATH";
inline constexpr const char* kDebugVar = "CRLVNCLI_DEBUG";
inline constexpr const char* kQuietVar = "CRLVNCLI_QUIET";
inline constexpr const char* kAllowRootVar = "CRLVNCLI_ALLOW_ROOT";
inline constexpr const char* kCachePathVar = "CRLVNCLI_CACHE_PATH";
// The cache folder handed by a run to its elevated copy.
inline constexpr const char* kElevatedCachePathVar = "CRLVNCLI_ELEVATED_CACHE_PATH";

// The trimmed value of any variable; empty when unset.
std::string Get(const std::string& name);

// Sets the variable to the trimmed value; fails when the environment
// refuses it.
Result<void> Set(const std::string& name, const std::string& value);

// Publishes Name, Version, BuildTime and URL, each trimmed, joined with
// single spaces.
Result<void> SetAppInfo(const types::AppInfo& info);

// The published identity as a map with the keys "Name", "Version",
// "BuildTime" and "URL" (missing parts are empty). A blank variable is an
// internal error that ends the program with "failed to get value for ...".
std::map<std::string, std::string> GetAppInfo();

// Publishes the resolved working directory.
Result<void> SetWorkingDir(const std::string& dir);

// The published working directory; ends the program like GetAppInfo when
// it is blank.
std::string GetWorkingDir();

// Publishes the resolved cache folder.
Result<void> SetCacheDir(const std::string& dir);

// Publishes the debug switch as "1" or "0".
Result<void> EnableDebug(bool enabled);

// Publishes the quiet switch as "1" or "0".
Result<void> EnableQuiet(bool enabled);

// Whether CRLVNCLI_ALLOW_ROOT is exactly "1" or "true".
bool GetAllowRoot();

}  // namespace coralvane::env
