#include "handler/normalize_db.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/testutil.h"

namespace coralvane::handler {
namespace {

using coralvane::testing::ReadFile;
using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;

types::Metadata backup() {
  types::Metadata m;
  m.SiteUrl = "https://old.example.com";
  m.HomeUrl = "https://old.example.com";
  m.DbPrefix = "wp_";
  return m;
}

NormalizeSettings settings(bool quiet = true) {
  return {.SiteUrl = " https://shop.example.net/blog ",
          .HomeUrl = "https://shop.example.net/blog",
          .DbPrefix = "  site_ ",
          .IsQuiet = quiet};
}

class NormalizeDb : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("CRLVNCLI_DEBUG"); }

  TempDir dir_;
  std::string in_ = (dir_ / "crlvndb.sql").string();
  std::string out_ = (dir_ / "normalized.sql").string();
};

// A small dump as a backup writes it; the last line has no line feed.
const char* const kDump =
    "-- Table structure for {CRLVN_TMP_PREFIX}options\n"
    "/*!40101 SET NAMES utf8mb4 */;\n"
    "\n"
    "DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}options`;\n"
    "CREATE TABLE `{CRLVN_TMP_PREFIX}options` (`option_id` bigint(20) unsigned NOT NULL, "
    "`option_name` varchar(191) NOT NULL, PRIMARY KEY (`option_id`)) ENGINE=InnoDB DEFAULT "
    "CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_520_ci `PAGE_COMPRESSED`='ON';\n"
    "   \t \n"
    "START TRANSACTION;\r\n"
    "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES "
    "('1','siteurl','https://old.example.com','yes');\n"
    "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES ('2','{CRLVN_FINAL_PREFIX}user_roles',"
    "'a:1:{s:4:\\\"home\\\";s:23:\\\"https://old.example.com\\\";}','{CRLVN_NULL}');\n"
    "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES (3,4);\n"
    "COMMIT;\n"
    "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW "
    "`{CRLVN_TMP_PREFIX}recent` AS select `o`.`option_id` AS `id` from "
    "`{CRLVN_TMP_PREFIX}options` `o`;\n"
    "INSERT INTO `{CRLVN_TMP_PREFIX}postmeta` VALUES ('5','{CRLVN_BINARY}ff00',"
    "'<a href=\\\"https://old.example.com/x\\\">x</a>');";

const char* const kNormalized =
    "-- Table structure for site_options\n"
    "/*!40101 SET NAMES utf8mb4 */;\n"
    "DROP TABLE IF EXISTS `site_options`;\n"
    "CREATE TABLE `site_options` (`option_id` bigint(20) unsigned NOT NULL, "
    "`option_name` varchar(191) NOT NULL, PRIMARY KEY (`option_id`)) ENGINE=InnoDB DEFAULT "
    "CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_520_ci ;\n"
    "START TRANSACTION;\n"
    "INSERT INTO `site_options` VALUES "
    "('1', 'siteurl', 'https://shop.example.net/blog', 'yes');\n"
    "INSERT INTO `site_options` VALUES ('2', 'wp_user_roles', "
    "'a:1:{s:4:\\\"home\\\";s:29:\\\"https://shop.example.net/blog\\\";}', NULL);\n"
    "INSERT INTO `site_options` VALUES (3,4);\n"
    "COMMIT;\n"
    "CREATE VIEW `site_recent` AS select `o`.`option_id` AS `id` from `site_options` `o`;\n"
    "INSERT INTO `site_postmeta` VALUES ('5', UNHEX('ff00'), "
    "'<a href=\\\"https://shop.example.net/blog/x\\\">x</a>');\n";

TEST_F(NormalizeDb, RewritesARealisticDump) {
  WriteFile(in_, kDump);
  setenv("CRLVNCLI_DEBUG", "1", 1);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto result = NormalizeDbFile(in_, out_, backup(), settings());
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(ReadFile(out_), kNormalized);
  // Quiet: no status lines, and no skip message even when debugging.
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.find("Skipping"), std::string::npos) << err;
}

TEST_F(NormalizeDb, WithoutAPrefixOptionUsesTheBackupsPrefix) {
  WriteFile(
      in_,
      "DROP TABLE `{CRLVN_TMP_PREFIX}posts`;\n"
      "INSERT INTO `{CRLVN_TMP_PREFIX}usermeta` VALUES ('{CRLVN_FINAL_PREFIX}capabilities');\n");
  NormalizeSettings s = settings();
  s.DbPrefix = " ";
  ASSERT_TRUE(NormalizeDbFile(in_, out_, backup(), s));
  EXPECT_EQ(ReadFile(out_),
            "DROP TABLE `wp_posts`;\n"
            "INSERT INTO `wp_usermeta` VALUES ('wp_capabilities');\n");
}

TEST_F(NormalizeDb, PrefixesLongerThanTheirPlaceholders) {
  // Replacements longer than the tokens, in short lines and in a line
  // longer than the read buffer.
  const std::string filler(3u << 20, 'x');
  WriteFile(in_,
            "-- {CRLVN_TMP_PREFIX}a {CRLVN_TMP_PREFIX}b\n"
            "INSERT INTO `{CRLVN_TMP_PREFIX}t` VALUES ({CRLVN_FINAL_PREFIX}, 1);\n"
            "INSERT INTO `{CRLVN_TMP_PREFIX}t` VALUES ('{CRLVN_FINAL_PREFIX}" +
                filler + "{CRLVN_FINAL_PREFIX}');\n");
  types::Metadata m = backup();
  m.DbPrefix = "backup_prefix_that_is_long_";
  NormalizeSettings s = settings();
  s.DbPrefix = "option_prefix_that_is_long_";
  ASSERT_TRUE(NormalizeDbFile(in_, out_, m, s));
  EXPECT_EQ(ReadFile(out_),
            "-- option_prefix_that_is_long_a option_prefix_that_is_long_b\n"
            "INSERT INTO `option_prefix_that_is_long_t` VALUES (backup_prefix_that_is_long_, 1);\n"
            "INSERT INTO `option_prefix_that_is_long_t` VALUES ('backup_prefix_that_is_long_" +
                filler + "backup_prefix_that_is_long_');\n");
}

TEST_F(NormalizeDb, ReportsProgressSkippedRowsAndCompletionUnlessQuiet) {
  WriteFile(in_, kDump);
  setenv("CRLVNCLI_DEBUG", "1", 1);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(NormalizeDbFile(in_, out_, backup(), settings(false)));
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile(out_), kNormalized);

  // The skipped row is reported with the byte count read through its end.
  const std::string skipped = "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES (3,4);\n";
  const size_t position = std::string(kDump).find(skipped) + skipped.size();
  EXPECT_NE(err.find("[DEBUG] Skipping non-standard INSERT query at position " +
                     std::to_string(position) + "\n"),
            std::string::npos)
      << err;
  const std::string size = std::to_string(std::string(kDump).size());
  EXPECT_NE(out.find("\r\033[2KNormalize Db File: " + size + " ("), std::string::npos) << out;
  EXPECT_NE(out.find("), 100% of "), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\nExtract: Database normalization completed successfully\n")) << out;
}

TEST_F(NormalizeDb, LinesLongerThanTheReadBuffer) {
  // Rows of several megabytes, with the URL falling on every possible
  // buffer boundary offset, come out whole and rewritten.
  std::string value;
  while (value.size() < (3u << 20))
    value += "<p>https://old.example.com/p/" + std::to_string(value.size()) + "</p>";
  std::string row = "INSERT INTO `{CRLVN_TMP_PREFIX}posts` VALUES ('1','" + value + "');";
  std::string dump = row + "\n-- between\n" + row + "\n" + row;

  std::string want = "INSERT INTO `site_posts` VALUES ('1', '";
  for (size_t pos = 0;;) {
    size_t hit = value.find("https://old.example.com", pos);
    want.append(value, pos, hit == std::string::npos ? std::string::npos : hit - pos);
    if (hit == std::string::npos) break;
    want += "https://shop.example.net/blog";
    pos = hit + 23;
  }
  want += "');\n";
  WriteFile(in_, dump);
  ASSERT_TRUE(NormalizeDbFile(in_, out_, backup(), settings()));
  EXPECT_EQ(ReadFile(out_), want + "-- between\n" + want + want);
}

TEST_F(NormalizeDb, ReportsOpenFailures) {
  auto missing = NormalizeDbFile((dir_ / "none.sql").string(), out_, backup(), settings());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("failed to open input file: "))
      << missing.error().message;

  WriteFile(in_, kDump);
  auto noDir =
      NormalizeDbFile(in_, (dir_ / "no" / "such" / "out.sql").string(), backup(), settings());
  ASSERT_FALSE(noDir);
  EXPECT_TRUE(noDir.error().message.starts_with("failed to create output file: "))
      << noDir.error().message;
}

TEST_F(NormalizeDb, AnEmptyDumpGivesAnEmptyFile) {
  WriteFile(in_, "");
  ASSERT_TRUE(NormalizeDbFile(in_, out_, backup(), settings()));
  EXPECT_EQ(ReadFile(out_), "");
}

}  // namespace
}  // namespace coralvane::handler
