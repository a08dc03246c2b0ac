/*
 * Tests that run single steps of RestoreDatabaseExecutor without a database: sizing inserts from
 * the packet limit, deciding whether to skip the dump, picking the prefix, finding the dump file,
 * rewriting view definitions, and failing on a missing dump before connecting. The executor reads
 * the Options and Metadata it was built with at each call, so the tests change options between
 * calls and observe the effect. registerDbOptions is checked for the order in which it reports
 * missing settings, and for a host that names a socket path.
 */
#include <gtest/gtest.h>

#include <string>

#include "restore/register_db_options.h"
#include "restore/restore_database_executor.h"
#include "support/testutil.h"

namespace coralvane::restore {
namespace {

using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;

// The expected values follow from 90% of the packet, truncated and kept within [16384, 2097152].
// For example, 1048576 gives 943718; 18204 gives 16383, raised to 16384; 18206 gives 16385;
// 2330170 gives 2097153, capped at 2097152.
TEST(GetMaxInsertLength, NinetyPercentOfThePacketWithinLimits) {
  const std::pair<int64_t, int64_t> cases[] = {
      {1048576, 943718}, {8192, 16384},  {67108864, 2097152}, {0, 16384},
      {18204, 16384},    {18206, 16385}, {2330000, 2097000},  {2330170, 2097152},
  };
  types::Options options;
  types::Metadata metadata;
  for (const auto& [packet, want] : cases) {
    RestoreDatabaseExecutor executor(options, metadata);
    // The packet size is set directly on dbHandler, so no connection is needed. A fresh executor
    // per case keeps each result independent of the one before.
    executor.dbHandler.MaxAllowedPacket = packet;
    EXPECT_EQ(executor.getMaxInsertLength(), want) << packet;
  }
}

TEST(RestoreDatabaseSteps, SkipsPrefixAndDumpPath) {
  TempDir dir;
  types::Metadata metadata;
  metadata.DbPrefix = "wp_";
  metadata.DbFile = "crlvn_c_coralvane/crlvndb.sql";

  types::Options options;
  RestoreDatabaseExecutor executor(options, metadata);
  // The order of precedence: IsOnlyThemes skips the dump, IsOnlyDbFile overrides that, and
  // IsSkipDbFile wins over both.
  EXPECT_FALSE(executor.shouldSkipDbFile());
  options.IsOnlyThemes = true;
  EXPECT_TRUE(executor.shouldSkipDbFile());
  options.IsOnlyDbFile = true;
  EXPECT_FALSE(executor.shouldSkipDbFile());
  options.IsSkipDbFile = true;
  EXPECT_TRUE(executor.shouldSkipDbFile());

  // With no prefix in options, the metadata's prefix is used. A prefix given in options wins, with
  // surrounding blanks trimmed.
  EXPECT_EQ(executor.effectivePrefix(), "wp_");
  options.DbPrefix = "  site_ ";
  EXPECT_EQ(executor.effectivePrefix(), "site_");

  // The dump moved into the site with wp-content, else (when only the
  // database is restored) it is still in the output directory.
  options = types::Options();
  // The crlvn_c_ tag maps to wp-content/, so crlvn_c_coralvane/crlvndb.sql becomes
  // SitePath/wp-content/coralvane/crlvndb.sql.
  options.SitePath = (dir / "site").string();
  options.OutputDir = (dir / "out").string();
  executor.resolveDbFilePath();
  EXPECT_EQ(options.DbFile, dir.str() + "/site/wp-content/coralvane/crlvndb.sql");
  options.IsOnlyDbFile = true;
  // DbFile is cleared so that the path is worked out again, now below OutputDir. A path that was
  // given explicitly and exists is kept unchanged.
  options.DbFile.clear();
  executor.resolveDbFilePath();
  EXPECT_EQ(options.DbFile, dir.str() + "/out/wp-content/coralvane/crlvndb.sql");
  WriteFile(dir / "given.sql", "");
  options.DbFile = (dir / "given.sql").string();
  executor.resolveDbFilePath();
  EXPECT_EQ(options.DbFile, (dir / "given.sql").string());
}

TEST(ReplaceViewStatement, ReplacesUnderTheSameNameWithoutTheDefiner) {
  // The rewrite puts OR REPLACE after CREATE and drops the DEFINER clause, whether it is quoted
  // with backticks, single quotes or not at all. A non-view statement, one that already says OR
  // REPLACE, or empty input gives an empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"CREATE ALGORITHM=UNDEFINED DEFINER=`u`@`%` SQL SECURITY DEFINER VIEW `wp_v` AS select 1 "
       "AS `1`",
       "CREATE OR REPLACE ALGORITHM=UNDEFINED SQL SECURITY DEFINER VIEW `wp_v` AS select 1 AS `1`"},
      // Quoted parts may hold blanks, "@" and doubled backticks; the body
      // is never touched, DEFINER in it included.
      {"CREATE ALGORITHM=MERGE DEFINER=`we ``b``@x`@`host name` SQL SECURITY INVOKER VIEW `v w` "
       "AS select 'DEFINER=`x`@`y` ' AS `a`",
       "CREATE OR REPLACE ALGORITHM=MERGE SQL SECURITY INVOKER VIEW `v w` AS select "
       "'DEFINER=`x`@`y` "
       "' AS `a`"},
      {"CREATE DEFINER='u'@'localhost' VIEW `v` AS\nselect 1",
       "CREATE OR REPLACE VIEW `v` AS\nselect 1"},
      {"CREATE DEFINER=root@localhost SQL SECURITY DEFINER VIEW `v` AS select 1",
       "CREATE OR REPLACE SQL SECURITY DEFINER VIEW `v` AS select 1"},
      {"CREATE VIEW `v` AS select 1", "CREATE OR REPLACE VIEW `v` AS select 1"},
      {"CREATE TABLE `v` (a int)", ""},
      {"create or replace VIEW `v` AS select 1", ""},
      {"", ""},
  };
  for (const auto& [definition, want] : cases) {
    EXPECT_EQ(replaceViewStatement(definition), want) << definition;
  }
}

TEST(RestoreDatabaseExecutor, AMissingDumpEndsTheImportBeforeConnecting) {
  TempDir dir;
  types::Metadata metadata;
  metadata.DbFile = "crlvn_c_coralvane/crlvndb.sql";
  types::Options options;
  options.SitePath = dir.str();
  RestoreDatabaseExecutor executor(options, metadata);
  // Execute resolves the dump below SitePath and stops with an error naming the full path, before
  // dbHandler ever connects.
  auto result = executor.Execute();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "restoreDatabase: Db File does not exist: " + dir.str() +
                                        "/wp-content/coralvane/crlvndb.sql");
  EXPECT_FALSE(executor.dbHandler.IsConnected);
}

TEST(RegisterDbOptions, NamesTheFirstMissingSettingInOrder) {
  const std::pair<int, const char*> cases[] = {
      {0, "error: DB_NAME is not set in /s/wp-config.php; give it with --db-name"},
      {1, "error: DB_USER is not set in /s/wp-config.php; give it with --db-user"},
      {2, "error: DB_PASSWORD is not set in /s/wp-config.php; give it with --db-password"},
      {3, "error: DB_HOST is not set in /s/wp-config.php; give it with --db-host"},
  };
  // Case i leaves exactly the first i settings set, and DbHost is never set, so each case reports
  // the first empty setting in the order name, user, password, host.
  for (const auto& [missing, want] : cases) {
    types::Options options;
    options.DbName = missing > 0 ? "wp" : "";
    options.DbUser = missing > 1 ? "u" : "";
    options.DbPassword = missing > 2 ? "p" : "";
    auto result = registerDbOptions(options, "/s/wp-config.php");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, want);
    EXPECT_EQ(result.error().code, kMissingDbSetting);
  }
}

TEST(RegisterDbOptions, HostWithASocketPath) {
  if (platform::IsWindows()) GTEST_SKIP() << "a Unix socket path: the Windows client has none";
  TempDir dir;
  types::Options options;
  options.DbName = "wp";
  options.DbUser = "u";
  options.DbPassword = "p";
  options.SiteUrl = "https://example.com";
  options.HomeUrl = "https://example.com";
  // Nothing exists at the path: the host is kept without it, TCP is used.
  options.DbHost = "localhost:" + dir.str() + "/mysqld.sock";
  ASSERT_TRUE(registerDbOptions(options, dir.str() + "/wp-config.php"));
  EXPECT_EQ(options.DbHost, "localhost");
  EXPECT_EQ(options.DbSocketPath, "");
}

}  // namespace
}  // namespace coralvane::restore
