// The storage places of all flags. Flags of different commands that bind
// the same setting share one place; its initial content is the default.
#pragma once

#include <string>

#include "types/options.h"

namespace coralvane::cmd {

// The filter flags write straight into records of the option types; the
// pre-run copies them whole.
struct FilterFlagValues {
  types::FilterIsOnlyOptions Only;
  types::FilterIsSkipOptions Skip;
};

// One slot per Docker setting; every alias of a setting writes its slot.
struct DockerizeFlagValues {
  std::string WpSiteUrl;
  std::string WorkingDir = types::dockerize_defaults::WorkingDir;
  std::string ComposeFile = types::dockerize_defaults::ComposeFile;
  std::string ContainerIP = types::dockerize_defaults::ContainerIP;
  bool SkipMacOSAutoIP = false;
  std::string VersionPHP = types::dockerize_defaults::VersionPHP;
  int HttpPort = types::dockerize_defaults::HttpPort;
  int HttpsPort = types::dockerize_defaults::HttpsPort;
  int MariadbPort = types::dockerize_defaults::MariadbPort;
  std::string MysqlRootPass = types::dockerize_defaults::MysqlRootPass;
  int MailpitHttpPort = types::dockerize_defaults::MailpitHttpPort;
  std::string VersionWP = types::dockerize_defaults::VersionWP;
  bool DisableMailpit = false;
  bool ExternalDB = false;
  std::string WpDbHost = types::dockerize_defaults::WpDbHost;
  std::string WpDbName = types::dockerize_defaults::WpDbName;
  std::string WpDbUser = types::dockerize_defaults::WpDbUser;
  std::string WpDbPass = types::dockerize_defaults::WpDbPass;
  std::string WpDbPrefix = types::dockerize_defaults::WpDbPrefix;
  bool WpDbUseSSL = false;
  std::string WpAdminUser = types::dockerize_defaults::WpAdminUser;
  std::string WpAdminPass = types::dockerize_defaults::WpAdminPass;
  std::string WpAdminEmail = types::dockerize_defaults::WpAdminEmail;
  bool WpMultisite = false;
  bool SkipUpdateHostsFile = false;
  bool SecureCredentials = false;
  bool ReinstallCA = false;
  // No flag writes it; kept so the transfer has a source for the site name.
  std::string WpSiteName;
};

struct FlagValues {
  // Root (persistent) flags.
  std::string WorkingDir;
  bool SkipConfig = false;
  std::string Config;
  bool Yes = false;
  int PromptTimeout = 180;
  bool Debug = false;
  bool Options = false;
  bool Quiet = false;
  bool AllowRoot = false;
  bool About = false;
  bool ShowAll = false;
  bool Version = false;

  // Backup commands.
  std::string OutputDir;
  bool NormalizeDb = false;
  std::string Overwrite = "yes";
  bool Verify = false;
  std::string SiteUrl;
  std::string DbPrefix;
  bool UrlForms = false;
  bool Data = false;
  // --json of the dump commands, list and status; --no-pager of dump-index.
  bool Json = false;
  bool NoPager = false;

  // restore.
  std::string Path;
  std::string OverwriteDb = "yes";
  std::string OverwriteWpRoot = "no";
  bool DbInnodbStrictMode = false;
  std::string DbFile;
  int DbBatchSize = 1000;
  bool DbInsertSingle = false;
  bool Strict = false;
  std::string DbTimeout = "15s";
  bool SkipExtract = false;
  std::string DbHost;
  std::string DbName;
  std::string DbUser;
  std::string DbPassword;
  std::string DbSocket;
  std::string DbCharset;
  std::string DbCollate;
  std::string DbSSLCaCert;
  std::string DbSSLCert;
  std::string DbSSLKey;
  std::string DbSSLMode;

  FilterFlagValues Filters;

  // dump-all-help.
  bool Markdown = false;
  bool Html = false;

  DockerizeFlagValues Dockerize;
};

// The process-wide flag storage.
FlagValues& GetFlagValues();

}  // namespace coralvane::cmd
