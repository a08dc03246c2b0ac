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

// What the default folders depend on, read from the process by
// currentFolderEnv.
struct FolderEnv {
  std::string home;
  std::string appData;
  std::string xdgConfigHome;
  std::string xdgCacheHome;
  bool windows = false;
};
FolderEnv currentFolderEnv();

// The settings folder (options file) and the cache folder (cache entries
// and lock files) of a run.
struct AppFolders {
  std::string settings;
  std::string cache;
  // Settings kept in the folder of earlier versions, see defaultFolders.
  bool legacySettings = false;
};

// The default folders, normalised; both empty when the home directory is
// unknown. APPDATA joined with the name wins wherever it is set; on Windows
// the home directory's AppData/Roaming follows. Elsewhere the settings are
// in $XDG_CONFIG_HOME/name (default ~/.config/name) and the cache in
// $XDG_CACHE_HOME/name (default ~/.cache/name); a variable that is not an
// absolute path counts as unset. Settings written by earlier versions to
// ~/AppData/Roaming/name stay in use while that folder holds the options
// file and the new settings folder holds none. Without XDG folders the
// cache is the settings folder's "cache".
AppFolders defaultFolders(const std::string& name, const FolderEnv& env);

// The default settings folder (defaultFolders' settings).
std::string getDefaultWorkingDir(const std::string& name, const FolderEnv& env);

// The folders for a --workingdir value: the name is appended unless the
// last element already is the name or "." + name, and the cache is its
// "cache"; an empty value gives the defaults.
AppFolders resolveWorkingDir(const std::string& flagValue, const std::string& name,
                             const FolderEnv& env);

// Resolves, stores and publishes the working directory and the cache
// folder; ends the program when the home directory is unknown or
// publishing fails. An elevated copy takes the cache folder of the run
// that started it.
void initWorkingDir(types::Options& options);

// The prompt time-out for a --prompt-timeout value: 180 unless the value is
// neither 0 nor 180.
int promptTimeoutFrom(int flagValue);

// Moves the global flags into the options, publishes debug and quiet, and
// applies the root guard last.
void applyGlobalFlags(types::Options& options);

}  // namespace coralvane::cmd
