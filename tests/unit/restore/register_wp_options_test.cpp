/*
 * Tests for applyWpConfig, which merges the constants read from wp-config.php into the restore
 * Options, and for registerWpOptions, which finds and parses that file under SitePath first.
 * String fields that are already set, for example from flags, are kept, and only empty ones are
 * filled from the configuration. Boolean constants are parsed strictly and always overwrite.
 * Multisite needs both of its constants, and a network subsite gets its blog's table prefix.
 */
#include "restore/register_wp_options.h"

#include <gtest/gtest.h>

#include "support/testutil.h"

namespace coralvane::restore {
namespace {

using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;

TEST(RegisterWpOptions, FlagsAndMetadataWinOverTheConfigurationButBooleansAlwaysApply) {
  wpcore::WpConfig config = {
      {"DB_NAME", "cfgdb"},
      {"DB_USER", "cfguser"},
      {"DB_PASSWORD", "pw"},
      {"DB_HOST", "127.0.0.1"},
      {"WP_SITEURL", "https://cfg.example"},
      {"table_prefix", "cfg_"},
      {"MYSQLI_CLIENT_SSL", "true"},
      {"CORALVANE_DEV_SITE", "1"},
      {"WP_CONTENT_DIR", "/x/wp-content"},
  };
  types::Options options;
  options.DbName = "flagdb";
  options.DbPrefix = "backup_";
  // DbName and DbPrefix were set beforehand and keep their values. The other strings are copied
  // from the configuration, and HomeUrl stays empty because no constant supplies it.
  ASSERT_TRUE(applyWpConfig(config, options));
  EXPECT_EQ(options.DbName, "flagdb");
  EXPECT_EQ(options.DbUser, "cfguser");
  EXPECT_EQ(options.DbHost, "127.0.0.1");
  EXPECT_EQ(options.SiteUrl, "https://cfg.example");
  EXPECT_EQ(options.HomeUrl, "");
  EXPECT_EQ(options.DbPrefix, "backup_");
  EXPECT_EQ(options.WpContentPath, "/x/wp-content");
  // Both "true" and "1" count as true: MYSQLI_CLIENT_SSL sets IsDbUseSSL and CORALVANE_DEV_SITE
  // sets IsStagingDevSite.
  EXPECT_TRUE(options.IsDbUseSSL);
  EXPECT_TRUE(options.IsStagingDevSite);
  EXPECT_FALSE(options.IsWpMultisite);

  // Unlike strings, a boolean that was already set is overwritten on the next apply, so "false"
  // clears IsDbUseSSL again.
  config["MYSQLI_CLIENT_SSL"] = "false";
  ASSERT_TRUE(applyWpConfig(config, options));
  EXPECT_FALSE(options.IsDbUseSSL);
}

TEST(RegisterWpOptions, MultisiteNeedsBothConstantsAndRejectsNonBooleans) {
  const struct {
    wpcore::WpConfig config;
    bool multisite;
    const char* error;
  } cases[] = {
      {{{"MULTISITE", "true"}}, false, nullptr},
      {{{"MULTISITE", "true"}, {"WP_ALLOW_MULTISITE", "true"}}, true, nullptr},
      {{{"MULTISITE", "true"}, {"WP_ALLOW_MULTISITE", "0"}}, false, nullptr},
      {{{"MULTISITE", "yes"}, {"WP_ALLOW_MULTISITE", "true"}},
       false,
       "parseWpConfig: invalid boolean value \"yes\""},
      {{{"CORALVANE_DEV_SITE", "yes"}}, false, "parseWpConfig: invalid boolean value \"yes\""},
  };
  for (const auto& c : cases) {
    types::Options options;
    auto result = applyWpConfig(c.config, options);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(options.IsWpMultisite, c.multisite);
  }
}

TEST(RegisterWpOptions, NetworkSubsiteGetsTheBlogsPrefix) {
  // With BlogId 3, a missing underscore is added ("wp" gives "wp_3_"), and a prefix that already
  // carries the blog number ("wp_3" or "wp_3_") is left as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"wp_", "wp_3_"}, {"wp", "wp_3_"}, {"wp_3", "wp_3"}, {"wp_3_", "wp_3_"}};
  const wpcore::WpConfig network = {{"MULTISITE", "1"}, {"WP_ALLOW_MULTISITE", "1"}};
  for (const auto& [prefix, want] : cases) {
    types::Options options;
    options.DbPrefix = prefix;
    options.BlogId = 3;
    options.BackupType = "network-subsite";
    ASSERT_TRUE(applyWpConfig(network, options));
    EXPECT_EQ(options.DbPrefix, want) << prefix;
  }
  // Blog 1 is the main site, so its prefix stays unchanged even for a network-subsite backup.
  types::Options main;
  main.DbPrefix = "wp_";
  main.BlogId = 1;
  main.BackupType = "network-subsite";
  ASSERT_TRUE(applyWpConfig(network, main));
  EXPECT_EQ(main.DbPrefix, "wp_");
}

TEST(RegisterWpOptions, NamesTheSiteWhenItHasNoConfiguration) {
  TempDir dir;
  types::Options options;
  options.SitePath = dir.str();
  auto result = registerWpOptions(options);
  ASSERT_FALSE(result);
  // With no wp-config.php, the error names the directory that was searched.
  EXPECT_EQ(result.error().message, "parseWpConfig: wp-config.php file not found in " + dir.str());

  // A define of DB_NAME and a $table_prefix assignment are enough for the file to parse.
  WriteFile(dir / "wp-config.php", "<?php define('DB_NAME', 'site');\n$table_prefix = 'x_';\n");
  ASSERT_TRUE(registerWpOptions(options));
  EXPECT_EQ(options.DbName, "site");
  EXPECT_EQ(options.DbPrefix, "x_");
}

}  // namespace
}  // namespace coralvane::restore
