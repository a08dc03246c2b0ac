// The site's environment file SITE/.env: the user-editable settings of one
// site, written at creation and read back by every later command.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "types/options.h"

namespace coralvane::dockerize {

struct EnvConfig {
  std::string DBName;
  std::string DBUser;
  std::string DBPassword;
  std::string DBRootPassword;
  std::string DBHost;
  std::string DBPrefix;
  std::string WPAdminUser;
  std::string WPAdminPassword;
  std::string WPAdminEmail;
  std::string Hostname;
  std::string SiteURL;
  std::string ContainerIP;
  int HTTPPort = 0;
  int HTTPSPort = 0;
  int DbPort = 0;
  int MailpitHttpPort = 0;
  std::string PHPVersion;
  bool DisableMailpit = false;
  bool ExternalDB = false;
  // The file says EXTERNAL_DB with a false value (not just leaves it out).
  bool ExternalDBisFalse = false;
};

// SITE/.env of a site directory, normalised.
std::string EnvFilePath(const std::string& siteDir);

// The file text of a record: the header (application name, generation
// time, host name) and one KEY=value line per written field.
std::string RenderEnvFile(const EnvConfig& config, const std::string& appName,
                          const std::string& generatedAt);

// Reads the fields out of a file's text. Never fails: malformed lines are
// skipped, unreadable numbers leave their field unchanged.
EnvConfig ParseEnvFile(std::string_view text);

// Reads SITE/.env. Fails with ".env file not found at PATH" (kind NotFound)
// or "failed to read .env file: ...".
Result<EnvConfig> LoadEnvFile(const std::string& siteDir);

// What a site was created with wins over the options: every non-empty
// WordPress admin and database field of the record (user, password, e-mail;
// name, user, password) replaces the option's value.
void TakeStoredCredentials(types::Options& options, const EnvConfig& stored);

// Replaces the first SITE_URL line; other lines stay byte for byte.
Result<void> UpdateSiteUrlInEnvFile(const std::string& siteDir, const std::string& url);
// Replaces every SITE_URL, HTTP_PORT, HTTPS_PORT, MARIADB_PORT, DB_PORT and
// MAILPIT_HTTP_PORT line; other lines stay byte for byte.
Result<void> UpdateSiteUrlAndPortsInEnvFile(const std::string& siteDir, const std::string& url,
                                            int httpPort, int httpsPort, int dbPort,
                                            int mailpitPort);

// A random URL-safe base64 text of at least 16 characters.
Result<std::string> GenerateSecurePassword(int length);

// A database name made of letters, digits and "_", starting with a letter
// ("wp_" prefixed otherwise), at most 60 characters.
std::string sanitizeDBName(const std::string& name);

// The decimal integer at the start of the text (optional sign); fails when
// no digit can be read or the number does not fit.
Result<int> parseInt(std::string_view text);

// The current time in UTC as "YYYY-MM-DD hh:mm:ss UTC".
std::string CurrentTimeUTC();

}  // namespace coralvane::dockerize
