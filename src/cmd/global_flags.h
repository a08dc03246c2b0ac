// The build identity, the working directory and the options every command
// inherits.
#pragma once

#include <string>
#include <string_view>

#include "types/app_info.h"
#include "types/options.h"

namespace coralvane::cmd {

// A name usable as a directory name: characters other than ASCII letters,
// digits, "-" and "_" become "_", the result is trimmed, and a leading "-"
// becomes "_".
std::string sanitizeDirName(std::string_view name);

// Applies the defaults of the build identity (name, version, default output
// directory) in place; `now` is the Unix time used for a development version.
void completeAppInfo(types::AppInfo& info, long long now);

// completeAppInfo with the current time, then publishes the identity; ends
// the program when publishing fails.
void registerAppInfo(types::AppInfo& info);

// APPDATA joined with the name, else the home directory joined with
// AppData/Roaming and the name, normalised; empty when the home directory
// is unknown.
std::string getDefaultWorkingDir(const std::string& name, const std::string& home,
                                 const std::string& appData);

// The working directory for a --workingdir value: the name is appended
// unless the last element already is the name or "." + name; an empty value
// gives the default. The result is normalised (empty when unknown).
std::string resolveWorkingDir(const std::string& flagValue, const std::string& name,
                              const std::string& home, const std::string& appData);

// Resolves, stores and publishes the working directory; ends the program
// when the home directory is unknown or publishing fails.
void initWorkingDir(types::Options& options);

// The prompt time-out for a --prompt-timeout value: 180 unless the value is
// neither 0 nor 180.
int promptTimeoutFrom(int flagValue);

// Moves the global flags into the options, publishes debug and quiet, and
// applies the root guard last.
void applyGlobalFlags(types::Options& options);

}  // namespace coralvane::cmd
