/*
 * Reads and writes this process's environment variables, trimming values in both directions. The
 * setters publish resolved settings during start-up. GetAppInfo and GetWorkingDir go through
 * mustGet, which ends the program when the variable is blank, so they must be called only after
 * SetAppInfo and SetWorkingDir.
 */
#include "env/env.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/system.h"
#include "util/strings.h"

namespace coralvane::env {
namespace {

// Both required variables are set during start-up before any reader runs,
// so a blank one is a fault of the program itself, not of the user.
[[noreturn]] void failedToGet(const std::string& name) {
  // stdout is flushed first so that earlier output appears before the error message. std::exit
  // never returns, which matches [[noreturn]].
  std::fflush(stdout);
  std::fprintf(stderr, "failed to get value for %s\n", name.c_str());
  std::exit(1);
}

std::string mustGet(const std::string& name) {
  std::string value = Get(name);
  if (value.empty()) failedToGet(name);
  return value;
}

}  // namespace

std::string Get(const std::string& name) {
  return util::TrimSpace(platform::GetEnv(name).value_or(""));
}

Result<void> Set(const std::string& name, const std::string& value) {
  return platform::SetEnv(name, util::TrimSpace(value));
}

Result<void> SetAppInfo(const types::AppInfo& info) {
  return Set(kAppInfoVar, util::TrimSpace(info.Name) + " " + util::TrimSpace(info.Version) + " " +
                              util::TrimSpace(info.BuildTime) + " " + util::TrimSpace(info.URL));
}

std::map<std::string, std::string> GetAppInfo() {
  std::vector<std::string> parts = util::Split(mustGet(kAppInfoVar), " ");
  // Pads to four parts so the indexing below stays in range: "tool 2.1" gives Name tool, Version
  // 2.1, and an empty BuildTime and URL.
  parts.resize(std::max<size_t>(parts.size(), 4));
  return {{"Name", parts[0]}, {"Version", parts[1]}, {"BuildTime", parts[2]}, {"URL", parts[3]}};
}

Result<void> SetWorkingDir(const std::string& dir) { return Set(kWorkingPathVar, dir); }

std::string GetWorkingDir() { return mustGet(kWorkingPathVar); }

Result<void> SetCacheDir(const std::string& dir) { return Set(kCachePathVar, dir); }

Result<void> EnableDebug(bool enabled) { return Set(kDebugVar, enabled ? "1" : "0"); }

Result<void> EnableQuiet(bool enabled) { return Set(kQuietVar, enabled ? "1" : "0"); }

bool GetAllowRoot() {
  std::string value = Get(kAllowRootVar);
  // Only these two exact strings count; "TRUE" or "yes" gives false.
  return value == "1" || value == "true";
}

}  // namespace coralvane::env
