#include "wpcore/wp_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "wpcore/installation.h"

namespace coralvane::wpcore {
namespace {

using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;

WpConfig parseText(const std::string& text) {
  TempDir dir;
  WriteFile(dir / "wp-config.php", text);
  auto parsed = ParseConfig((dir / "wp-config.php").string());
  EXPECT_FALSE(parsed.error) << parsed.error->message;
  return parsed.values;
}

TEST(ParseConfig, ReadsDefinesAndVariablesLikeWordPressWritesThem) {
  const WpConfig config = parseText(
      "<?php\r\n"
      "define( 'DB_NAME', 'wordpress' );\r\n"
      "define(\"DB_USER\",\"admin\");\n"
      "define('DB_PASSWORD', '  s3cret  ');\n"
      "define('MULTISITE', true );\n"
      "define( 'WP_DEBUG', false );\n"
      "// define('DB_HOST', 'commented.example');\n"
      "define('DB_HOST', 'localhost:/run/mysqld/mysqld.sock');\n"
      "$table_prefix = 'wp_';\n"
      "$table_prefix  = \"site_\";\n"
      "define('DB_CHARSET', 'utf8mb4'); $other = 'x';\n"
      "define('BROKEN', 'it's');\n");
  EXPECT_EQ(config.at("DB_NAME"), "wordpress");
  EXPECT_EQ(config.at("DB_USER"), "admin");
  EXPECT_EQ(config.at("DB_PASSWORD"), "s3cret");
  EXPECT_EQ(config.at("MULTISITE"), "true");
  EXPECT_EQ(config.at("WP_DEBUG"), "false");
  // Not executed, so a commented definition counts; the last one wins.
  EXPECT_EQ(config.at("DB_HOST"), "localhost:/run/mysqld/mysqld.sock");
  EXPECT_EQ(config.at("table_prefix"), "site_");
  EXPECT_EQ(config.at("DB_CHARSET"), "utf8mb4");
  EXPECT_EQ(config.at("other"), "x");
  // A value holding a quote does not match at all.
  EXPECT_FALSE(config.contains("BROKEN"));
}

TEST(ParseConfig, DerivesTlsSettingsFromTheClientFlags) {
  const struct {
    const char* line;
    bool ssl;
    bool skipVerify;
  } cases[] = {
      {"define('MYSQL_CLIENT_FLAGS', MYSQLI_CLIENT_SSL | "
       "MYSQLI_CLIENT_SSL_DONT_VERIFY_SERVER_CERT);",
       true, true},
      {"define('MYSQL_CLIENT_FLAGS', MYSQLI_CLIENT_SSL);", true, false},
      {"define('MYSQL_CLIENT_FLAGS', MYSQLI_CLIENT_COMPRESS);", false, false},
  };
  for (const auto& c : cases) {
    WpConfig config;
    ParseConfigLine(c.line, config);
    EXPECT_EQ(config.contains("MYSQLI_CLIENT_SSL"), c.ssl) << c.line;
    EXPECT_EQ(config.contains("MYSQLI_CLIENT_SSL_VERIFY_MODE"), c.skipVerify) << c.line;
    if (c.skipVerify) {
      EXPECT_EQ(config.at("MYSQLI_CLIENT_SSL_VERIFY_MODE"), "skip-verify");
    }
  }
}

TEST(ParseConfig, FailsOnAMissingFileAndAnOverlongLineKeepingWhatCameBefore) {
  TempDir dir;
  auto missing = ParseConfig((dir / "nope.php").string());
  ASSERT_TRUE(missing.error);
  EXPECT_TRUE(missing.values.empty());

  WriteFile(dir / "long.php", "define('DB_NAME', 'kept');\n$x = '" + std::string(70000, 'a') +
                                  "';\ndefine('DB_USER', 'lost');\n");
  auto parsed = ParseConfig((dir / "long.php").string());
  ASSERT_TRUE(parsed.error);
  EXPECT_EQ(parsed.values.at("DB_NAME"), "kept");
  EXPECT_FALSE(parsed.values.contains("DB_USER"));
}

TEST(LocateWpConfig, UsesTheParentsFileOnlyWhenTheParentIsNoInstallation) {
  TempDir dir;
  const std::string site = (dir / "public/site").generic_string();
  std::filesystem::create_directories(site);
  EXPECT_EQ(LocateWpConfig(site), site + "/wp-config.php");
  WriteFile(dir / "public/wp-config.php", "");
  EXPECT_EQ(LocateWpConfig(site), dir.str() + "/public/wp-config.php");
  WriteFile(dir / "public/wp-settings.php", "");
  EXPECT_EQ(LocateWpConfig(site), site + "/wp-config.php");
}

TEST(ParseWpBool, AcceptsOnlyTheBooleanTexts) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseWpBool(yes));
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseWpBool(no));
  for (const char* bad : {"yes", "", "tRuE", "2", " true"}) {
    auto parsed = ParseWpBool(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message, std::string("invalid boolean value \"") + bad + "\"");
  }
}

// The time WordPress reads from the maintenance file, in seconds; -1 when
// the file does not hold the form it understands.
long long upgradingTime(const std::string& file) {
  const std::string text = coralvane::testing::ReadFile(file);
  long long seconds = -1;
  if (std::sscanf(text.c_str(), "<?php $upgrading = %lld; ?>", &seconds) != 1) return -1;
  return text == MaintenanceContent(
                     std::chrono::system_clock::time_point(std::chrono::seconds(seconds)))
             ? seconds
             : -1;
}

long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(MaintenanceMode, OnWritesTheTimeRefreshWritesItAnewOffRemovesIt) {
  TempDir dir;
  const std::string file = MaintenanceFilePath(dir.str());
  RefreshMaintenanceMode(dir.str());
  EXPECT_FALSE(std::filesystem::exists(file)) << "a refresh never switches it on";

  // WordPress ends maintenance ten minutes after the time in the file; a
  // call to time() there would be read afresh on every request and never
  // end it.
  const long long before = nowSeconds();
  SwitchOnOffMaintenanceMode(dir.str(), MaintenanceMode::on);
  const long long written = upgradingTime(file);
  EXPECT_GE(written, before) << coralvane::testing::ReadFile(file);
  EXPECT_LE(written, nowSeconds());
  // Windows has no permission bits for others.
  if (!platform::IsWindows()) {
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_write,
              std::filesystem::perms::none);
  }

  coralvane::testing::WriteFile(
      file, MaintenanceContent(std::chrono::system_clock::now() - std::chrono::hours(1)));
  RefreshMaintenanceMode(dir.str());
  EXPECT_GE(upgradingTime(file), before);

  SwitchOnOffMaintenanceMode(dir.str(), MaintenanceMode::off);
  EXPECT_FALSE(std::filesystem::exists(file));
  SwitchOnOffMaintenanceMode("", MaintenanceMode::on);  // nothing to do
}

TEST(MaintenanceMode, ALinkPlantedAtTheFileIsReplacedNotWrittenThrough) {
  if (platform::IsWindows()) {
    GTEST_SKIP() << "symbolic links need administrator rights on Windows";
  }
  TempDir dir;
  const auto victim = dir / "victim.txt";
  coralvane::testing::WriteFile(victim, "keep me");
  std::filesystem::create_directory(dir / "site");
  const std::string file = MaintenanceFilePath((dir / "site").string());
  std::filesystem::create_symlink(victim, file);
  SwitchOnOffMaintenanceMode((dir / "site").string(), MaintenanceMode::on);
  EXPECT_EQ(coralvane::testing::ReadFile(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_GT(upgradingTime(file), 0);
}

TEST(MissingCoreParts, NamesWhatTheSiteLacks) {
  TempDir dir;
  EXPECT_EQ(MissingCoreParts(dir.str()),
            (std::vector<std::string>{"wp-settings.php", "wp-includes/"}));
  WriteFile(dir / "wp-settings.php", "");
  EXPECT_EQ(MissingCoreParts(dir.str()), std::vector<std::string>{"wp-includes/"});
  // A file is no folder.
  WriteFile(dir / "wp-includes", "");
  EXPECT_EQ(MissingCoreParts(dir.str()), std::vector<std::string>{"wp-includes/"});
  std::filesystem::remove(dir / "wp-includes");
  std::filesystem::create_directory(dir / "wp-includes");
  EXPECT_TRUE(MissingCoreParts(dir.str()).empty());
}

TEST(IsAvailable, NeedsEveryCoreFileAndWpContent) {
  TempDir dir;
  const char* files[] = {"wp-config.php",   "wp-load.php",          "wp-blog-header.php",
                         "wp-settings.php", "wp-includes/load.php", "wp-admin/admin.php"};
  for (const char* f : files) WriteFile(dir / f, "");
  EXPECT_FALSE(IsAvailable(dir.str()));
  std::filesystem::create_directory(dir / "wp-content");
  EXPECT_TRUE(IsAvailable(dir.str()));
  std::filesystem::remove(dir / "wp-includes/load.php");
  EXPECT_FALSE(IsAvailable(dir.str()));
  EXPECT_FALSE(IsAvailable((dir / "missing").string()));
}

}  // namespace
}  // namespace coralvane::wpcore
