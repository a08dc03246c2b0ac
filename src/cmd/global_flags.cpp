/*
 * Fills in the build identity, works out the settings and cache folders of a run and moves the
 * root flags into the options. registerAppInfo, initWorkingDir and applyGlobalFlags publish their
 * results through env, and the first two end the program when publishing fails. defaultFolders and
 * resolveWorkingDir depend only on the FolderEnv they are given, which currentFolderEnv reads from
 * the process, so the folder rules can be tested without the real environment. initWorkingDir and
 * applyGlobalFlags take the name from GetAppInfo and the flags from the process-wide flag storage.
 */
#include "cmd/global_flags.h"

#include <fmt/printf.h>

#include <charconv>
#include <ctime>

#include "cmd/exit.h"
#include "cmd/flag_values.h"
#include "cmd/run_as_root.h"
#include "cmd/state.h"
#include "env/env.h"
#include "platform/system.h"
#include "util/debug.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::cmd {
namespace {

// A positive id from SUDO_UID / SUDO_GID, else -1.
int sudoId(const char* variable) {
  // The whole text must parse: "12a", an empty value, "0" and "-5" all give -1.
  std::string text = env::Get(variable);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return -1;
  return value;
}

// Backslashes count as separators and trailing slashes are dropped: "C:\\sites\\.coralvane\\"
// gives ".coralvane", while "/" gives an empty text.
std::string lastElement(std::string path) {
  path = util::ReplaceAll(path, "\\", "/");
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// "my app!" becomes "my_app_" and "-x" becomes "_x".
std::string sanitizeDirName(std::string_view name) {
  std::string result;
  for (char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    result += keep ? c : '_';
  }
  result = util::TrimSpace(result);
  if (!result.empty() && result[0] == '-') result[0] = '_';
  return result;
}

// The name is sanitised after the default is applied, so the default output directory uses the
// sanitised form: "my app" gives "my_app-output". With now = 42 a blank or "0.0.0-dev" version
// becomes "0.0.0-dev.42".
void completeAppInfo(types::AppInfo& info, long long now) {
  if (util::TrimSpace(info.Name).empty()) info.Name = "coralvane";
  info.Name = sanitizeDirName(info.Name);
  std::string version = util::TrimSpace(info.Version);
  if (version.empty() || version == "0.0.0-dev") info.Version = fmt::sprintf("0.0.0-dev.%d", now);
  std::string output = util::TrimSpace(info.DefaultOutputDir);
  if (output.empty() || output == "./") info.DefaultOutputDir = info.Name + "-output";
}

void registerAppInfo(types::AppInfo& info) {
  completeAppInfo(info, static_cast<long long>(std::time(nullptr)));
  if (auto published = env::SetAppInfo(info); !published) {
    exitOnError(published.error(), "error: Failed to register app info");
  }
}

FolderEnv currentFolderEnv() {
  return {platform::HomeDir(), env::Get("APPDATA"), env::Get("XDG_CONFIG_HOME"),
          env::Get("XDG_CACHE_HOME"), platform::IsWindows()};
}

AppFolders defaultFolders(const std::string& name, const FolderEnv& env) {
  if (env.home.empty()) return {};
  auto withCache = [](const std::string& settings) {
    return AppFolders{settings, util::NormalizePath(settings + "/cache"), false};
  };
  // APPDATA is tested before the Windows flag, so it wins on every platform where it is set.
  if (!env.appData.empty()) return withCache(util::NormalizePath(env.appData + "/" + name));
  // Computed on every platform, because the legacy check below looks there too.
  const std::string roaming = util::NormalizePath(env.home + "/AppData/Roaming/" + name);
  if (env.windows) return withCache(roaming);
  // XDG base directories ignore a relative value.
  auto base = [&](const std::string& variable, const char* fallback) {
    return util::NormalizePath((variable.starts_with('/') ? variable : env.home + "/" + fallback) +
                               "/" + name);
  };
  AppFolders folders{base(env.xdgConfigHome, ".config"), base(env.xdgCacheHome, ".cache"), false};
  const std::string file = "/" + name + ".conf";
  // The cache stays in the XDG cache folder even when the settings fall back to the legacy folder.
  if (!util::IsFileExists(folders.settings + file) && util::IsFileExists(roaming + file)) {
    folders.settings = roaming;
    folders.legacySettings = true;
  }
  return folders;
}

std::string getDefaultWorkingDir(const std::string& name, const FolderEnv& env) {
  return defaultFolders(name, env).settings;
}

// "/data" with the name "coralvane" gives "/data/coralvane" and cache "/data/coralvane/cache";
// "/data/.coralvane" is kept as it is. env is only used when the value is empty.
AppFolders resolveWorkingDir(const std::string& flagValue, const std::string& name,
                             const FolderEnv& env) {
  if (flagValue.empty()) return defaultFolders(name, env);
  std::string last = lastElement(flagValue);
  std::string dir =
      util::NormalizePath(last == name || last == "." + name ? flagValue : flagValue + "/" + name);
  return {dir, util::NormalizePath(dir + "/cache"), false};
}

void initWorkingDir(types::Options& options) {
  const std::string& name = GetAppInfo().Name;
  std::string flagValue = GetFlagValues().WorkingDir;
  util::Debugf("cmd.initWorkingDir: Initial workingDir flag value: %s", util::Quote(flagValue));
  const FolderEnv folderEnv = currentFolderEnv();
  if (!flagValue.empty()) {
    std::string last = lastElement(flagValue);
    if (last != name && last != "." + name) {
      util::Debugf("cmd.initWorkingDir: Appending appName to workingDir: %s",
                   util::Quote(flagValue + "/" + name));
    }
  }
  AppFolders folders = resolveWorkingDir(flagValue, name, folderEnv);
  // Only the default path can fail for want of a home directory, so the check is limited to it.
  if (flagValue.empty()) {
    if (folders.settings.empty()) exitWithError("error: Failed to get user home directory");
    util::Debugf("cmd.initWorkingDir: Using default workingDir: %s", util::Quote(folders.settings));
    if (folders.legacySettings) {
      util::Debugf("cmd.initWorkingDir: Settings kept in the folder of earlier versions: %s",
                   util::Quote(folders.settings));
    }
  }
  // The copy started with administrator rights keeps its starter's cache,
  // never one of its own below the settings folder it was handed.
  if (std::optional<std::string> handed = platform::GetEnv(env::kElevatedCachePathVar)) {
    // The variable is removed whether or not it is used, so programs started later do not inherit
    // it; it is honoured only when the elevation check succeeds and reports true, and the handed
    // value is not blank.
    platform::UnsetEnv(env::kElevatedCachePathVar);
    auto elevated = platform::IsElevated();
    if (elevated && *elevated && !util::TrimSpace(*handed).empty()) folders.cache = *handed;
  }
  options.WorkingDir = util::NormalizePath(folders.settings);
  if (auto published = env::SetWorkingDir(options.WorkingDir); !published) {
    exitOnError(published.error(), "error: Failed to register working dir");
  }
  if (auto published = env::SetCacheDir(util::NormalizePath(folders.cache)); !published) {
    exitOnError(published.error(), "error: Failed to register working dir");
  }
  util::Debugf("cmd.initWorkingDir: Final options.WorkingDir: %s", util::Quote(options.WorkingDir));
  util::Debugf("cmd.initWorkingDir: Cache folder: %s", util::Quote(folders.cache));
}

// 0 and 180 give 180; any other value, such as 30 or -5, is kept.
int promptTimeoutFrom(int flagValue) {
  return (flagValue != 0 && flagValue != 180) ? flagValue : 180;
}

// Windows gets fixed ids 1000; elsewhere the ids come from SUDO_UID and SUDO_GID, or -1 when those
// are absent or not positive.
void applyGlobalFlags(types::Options& options) {
  const FlagValues& flags = GetFlagValues();
  if (platform::IsWindows()) {
    options.RunUserId = 1000;
    options.RunGroupId = 1000;
  } else {
    options.RunUserId = sudoId("SUDO_UID");
    options.RunGroupId = sudoId("SUDO_GID");
  }
  // An output directory already in the options is replaced only when the flag was given.
  if (!flags.OutputDir.empty()) options.OutputDir = flags.OutputDir;
  options.IsConfirmYes = flags.Yes;
  // The environment switch turns debugging on only for exactly "1".
  options.IsDebug = flags.Debug || env::Get(env::kDebugVar) == "1";
  options.IsDumpOptions = flags.Options;
  options.IsQuiet = flags.Quiet;
  options.IsAllowRoot = flags.AllowRoot;
  options.PromptTimeout = promptTimeoutFrom(flags.PromptTimeout);
  // Publishing can only fail for a malformed variable name, which these
  // fixed names are not.
  (void)env::EnableDebug(options.IsDebug);
  (void)env::EnableQuiet(options.IsQuiet);
  // Normalised after the default is applied, so both a flag value and "./name-output" reach the
  // options in normalised form.
  if (options.OutputDir.empty()) options.OutputDir = "./" + GetAppInfo().Name + "-output";
  options.OutputDir = util::NormalizePath(options.OutputDir);
  // Last, because it needs the run ids and IsAllowRoot set above.
  applyRootGuard(options);
}

}  // namespace coralvane::cmd
