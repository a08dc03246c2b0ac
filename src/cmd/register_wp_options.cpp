/*
 * Fills the restore options from the site's wp-config.php. readWpConfig locates and parses the
 * file. applyWpConfig copies the multisite flag, the boolean keys and the still-empty text fields
 * through tables of member pointers. Then, for a network subsite, it appends the blog id to the
 * table prefix.
 */
#include "cmd/register_wp_options.h"

#include <fmt/format.h>

#include "util/path.h"
#include "util/strings.h"

namespace coralvane::cmd {

namespace {

// Pairs a wp-config key with the Options field it fills, so one loop serves every entry of the
// table.
struct TextKey {
  const char* key;
  std::string types::Options::*field;
};

struct BoolKey {
  const char* key;
  bool types::Options::*field;
};

const TextKey kTextKeys[] = {
    {"DB_NAME", &types::Options::DbName},
    {"DB_USER", &types::Options::DbUser},
    {"DB_PASSWORD", &types::Options::DbPassword},
    {"DB_HOST", &types::Options::DbHost},
    {"DB_CHARSET", &types::Options::DbCharset},
    {"DB_COLLATE", &types::Options::DbCollate},
    {"MYSQLI_CLIENT_SSL_VERIFY_MODE", &types::Options::DbSSLMode},
    {"WP_SITEURL", &types::Options::SiteUrl},
    {"WP_HOME", &types::Options::HomeUrl},
    {"WP_PLUGIN_DIR", &types::Options::PluginPath},
    {"WPMU_PLUGIN_DIR", &types::Options::MuPluginPath},
    {"WP_CONTENT_DIR", &types::Options::WpContentPath},
    {"WP_LANG_DIR", &types::Options::LangPath},
    {"UPLOADS", &types::Options::UploadPath},
    {"table_prefix", &types::Options::DbPrefix},
};

const BoolKey kBoolKeys[] = {
    {"MYSQLI_CLIENT_SSL", &types::Options::IsDbUseSSL},
    {"CORALVANE_DEV_SITE", &types::Options::IsStagingDevSite},
};

// Whitespace around the value is trimmed before parsing; a value that does not parse fails the
// whole apply.
Result<bool> configBool(const wpcore::WpConfig& config, const char* key) {
  auto parsed = wpcore::ParseWpBool(util::TrimSpace(config.at(key)));
  if (!parsed) return wrap("parseWpConfig: ", parsed.error());
  return *parsed;
}

}  // namespace

Result<void> applyWpConfig(const wpcore::WpConfig& config, types::Options& options) {
  // Both keys must be present; if either is missing, multisite stays false without parsing the
  // other.
  bool multisite = config.contains("WP_ALLOW_MULTISITE") && config.contains("MULTISITE");
  if (multisite) {
    CV_ASSIGN(const bool allow, configBool(config, "WP_ALLOW_MULTISITE"));
    CV_ASSIGN(const bool network, configBool(config, "MULTISITE"));
    multisite = allow && network;
  }
  options.IsWpMultisite = multisite;

  // Boolean keys overwrite the option whenever they are present, unlike the text keys below.
  for (const BoolKey& k : kBoolKeys) {
    if (!config.contains(k.key)) continue;
    CV_ASSIGN(options.*k.field, configBool(config, k.key));
  }
  for (const TextKey& k : kTextKeys) {
    auto found = config.find(k.key);
    // Only empty fields are filled, so a value already set by flags or metadata is kept.
    if (found != config.end() && (options.*k.field).empty()) options.*k.field = found->second;
  }

  // Only a multisite network-subsite restore with BlogId 2 or above rewrites the prefix.
  if (!options.IsWpMultisite || options.BackupType != "network-subsite" || options.BlogId < 2) {
    return {};
  }
  const std::string blog = std::to_string(options.BlogId);
  // Already the subsite's prefix, with or without its final "_".
  if (options.DbPrefix.ends_with("_" + blog) || options.DbPrefix.ends_with("_" + blog + "_")) {
    return {};
  }
  std::string prefix = options.DbPrefix;
  if (prefix.ends_with('_')) prefix.pop_back();
  // "wp_" or "wp" with BlogId 3 both become "wp_3_", while "wp_3" and "wp_3_" were left as they
  // are above.
  options.DbPrefix = fmt::format("{}_{}_", prefix, blog);
  return {};
}

Result<wpcore::WpConfig> readWpConfig(const std::string& sitePath, std::string& path) {
  // path is assigned before the existence check, so the caller sees the located path even when
  // this fails.
  path = wpcore::LocateWpConfig(sitePath);
  if (!util::IsFileExists(path)) {
    return fail(fmt::format("parseWpConfig: wp-config.php file not found in {}", sitePath),
                ErrorKind::NotFound);
  }
  auto parsed = wpcore::ParseConfig(path);
  if (parsed.error) return wrap("parseWpConfig: ", *parsed.error);
  return std::move(parsed.values);
}

Result<void> registerWpOptions(types::Options& options) {
  std::string path;
  CV_ASSIGN(const wpcore::WpConfig config, readWpConfig(options.SitePath, path));
  return applyWpConfig(config, options);
}

}  // namespace coralvane::cmd
