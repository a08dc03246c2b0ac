// The settings of the running command, gathered from flags, the options
// file and stored values. One process-wide instance exists (cmd::GetOptions).
#pragma once

#include <string>

#include "types/section_filters.h"

namespace coralvane::types {

// Values computed while the command runs.
struct RuntimeOptions {
  int RunUserId = -1;
  int RunGroupId = -1;
  std::string RunArgs;
  bool IsHasOnly = false;
  bool IsWpMultisite = false;
  bool IsStagingDevSite = false;
  bool IsExtraction = false;
  bool IsRestoration = false;
  std::string PluginPath;
  std::string ThemePath;
  std::string UploadPath;
  std::string LangPath;
  std::string WpContentPath;
  std::string MuPluginPath;
};

// Extraction and inspection switches.
struct ExtractOptions {
  bool IsSKipExtraction = false;
  bool IsVerifyExtractedFile = false;
  bool IsDumpMetadata = false;
  bool IsDumpBackupHeader = false;
  bool IsDumpBackupIndex = false;
  bool IsDumpDataBackupIndex = false;
  bool IsDumpOptions = false;
};

// Restore settings of the target installation.
struct RestoreOptions {
  std::string SitePath;
  bool IsOverwriteWpRoot = false;
  bool IsOverwriteDb = true;
  bool IsDbInnodbStrictMode = false;
  std::string DbFile;
  int DbInsertQueryBatchSize = 1000;
  bool IsDbInsertSingleRow = false;
  // Any dump statement the server refuses fails the restore before the
  // site changes, instead of being skipped.
  bool IsStrict = false;
};

// Connection settings of the restore's database.
struct RestoreDbOptions {
  std::string DbHost;
  std::string DbName;
  std::string DbUser;
  std::string DbPassword;
  std::string DbCharset;
  std::string DbCollate;
  std::string DbTimeout = "15s";
  bool IsDbUseSSL = false;
  std::string DbSSLMode;
  std::string DbSSLCaCertFile;
  std::string DbSSLClientCertFile;
  std::string DbSSLClientKeyFile;
  std::string DbSocketPath;
};

// Built-in values of the Docker command settings; flag defaults use the
// same values so a value can be compared against its default.
namespace dockerize_defaults {
inline constexpr const char* WorkingDir = "";
inline constexpr const char* ComposeFile = "";
inline constexpr const char* VersionPHP = "8.1";
inline constexpr const char* VersionNginx = "stable-alpine-slim";
inline constexpr const char* VersionMariadb = "latest";
inline constexpr const char* VersionMailpit = "latest";
inline constexpr const char* VersionWP = "latest";
inline constexpr const char* ContainerIP = "127.3.2.1";
inline constexpr const char* MysqlRootPass = "480917";
inline constexpr const char* WpDbHost = "localhost";
inline constexpr const char* WpDbUser = "";
inline constexpr const char* WpDbPass = "";
inline constexpr const char* WpDbName = "";
inline constexpr const char* WpDbPrefix = "wp_";
// The database password of a site made without --secure-credentials.
inline constexpr const char* WpDbPassFallback = "lanterns";
inline constexpr const char* WpAdminUser = "admin";
inline constexpr const char* WpAdminPass = "qwilt";
inline constexpr const char* WpAdminEmail = "admin@example.com";
inline constexpr int HttpPort = 80;
inline constexpr int HttpsPort = 443;
inline constexpr int MariadbPort = 3306;
inline constexpr int MailpitHttpPort = 8025;
}  // namespace dockerize_defaults

// Settings of the Docker and site commands.
struct DockerizeOptions {
  bool IsDockerizeRun = false;
  std::string DockerizeWorkingDir = dockerize_defaults::WorkingDir;
  std::string DockerizeComposeFile = dockerize_defaults::ComposeFile;
  std::string DockerizeCmd;
  std::string DockerizeSubCmd;
  std::string DockerizeVersionPHP = dockerize_defaults::VersionPHP;
  std::string DockerizeVersionNginx = dockerize_defaults::VersionNginx;
  std::string DockerizeVersionMariadb = dockerize_defaults::VersionMariadb;
  std::string DockerizeVersionMailpit = dockerize_defaults::VersionMailpit;
  std::string DockerizeVersionWP = dockerize_defaults::VersionWP;
  std::string DockerizeContainerIP = dockerize_defaults::ContainerIP;
  std::string DockerizeMysqlRootPass = dockerize_defaults::MysqlRootPass;
  std::string DockerizeWpDbHost = dockerize_defaults::WpDbHost;
  std::string DockerizeWpDbUser = dockerize_defaults::WpDbUser;
  std::string DockerizeWpDbPass = dockerize_defaults::WpDbPass;
  std::string DockerizeWpDbName = dockerize_defaults::WpDbName;
  std::string DockerizeWpDbPrefix = dockerize_defaults::WpDbPrefix;
  std::string DockerizeWpAdminUser = dockerize_defaults::WpAdminUser;
  std::string DockerizeWpAdminPass = dockerize_defaults::WpAdminPass;
  std::string DockerizeWpAdminEmail = dockerize_defaults::WpAdminEmail;
  std::string DockerizeWpHostname;
  std::string DockerizeWpSiteUrl;
  std::string DockerizeWpSiteName;
  int DockerizeHttpPort = dockerize_defaults::HttpPort;
  int DockerizeHttpsPort = dockerize_defaults::HttpsPort;
  int DockerizeMariadbPort = dockerize_defaults::MariadbPort;
  int DockerizeMailpitHttpPort = dockerize_defaults::MailpitHttpPort;
  bool IsDockerizeWpDbUseSSL = false;
  bool IsDockerizeWpMultisite = false;
  bool IsDockerizeExternalDB = false;
  bool IsDockerizeDisableMailpit = false;
  bool DockerizeSkipUpdateHostsFile = false;
  bool IsDockerizeSecureCredentials = false;
  bool IsDockerizeContainerIPFlagSet = false;
  bool IsDockerizeSkipMacOSAutoIP = false;
  bool IsDockerizeReinstallCA = false;
};

// All settings of the running command. The embedded records are base
// classes so their fields read as fields of Options itself.
struct Options : RuntimeOptions,
                 ExtractOptions,
                 RestoreOptions,
                 RestoreDbOptions,
                 FilterIsOnlyOptions,
                 FilterIsSkipOptions,
                 DockerizeOptions {
  bool IsAllowRoot = false;
  std::string BackupFile;
  std::string WorkingDir;
  std::string OutputDir = "./coralvane-output";
  std::string ExtractDir;
  std::string SiteUrl;
  std::string HomeUrl;
  std::string DbPrefix;
  int BlogId = 0;
  std::string BackupType;
  bool IsNormalizeDb = false;
  // Also replace the old URLs in their other forms (--url-forms).
  bool IsUrlForms = false;
  bool IsOverwrite = false;
  bool IsCleanupCache = false;
  bool IsSlowdownCPU = false;
  bool IsQuiet = false;
  bool IsDebug = false;
  bool IsConfirmYes = false;
  int PromptTimeout = 180;
  std::string ConfigFile;
  bool IsSkipConfigFile = false;
};

}  // namespace coralvane::types
