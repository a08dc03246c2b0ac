/*
 * Checks NormalizeDbFile, which streams a dump from one file to another. It replaces the two
 * prefix placeholders, rewrites single-row INSERTs of quoted values through the URL search-replace
 * (turning the NULL and BINARY tokens into SQL), and drops blank lines, DEFINER clauses and the
 * PAGE_COMPRESSED option. It reports progress and skipped rows through a Reporter and returns
 * either the leftover-URL counts or an error naming the failed step. The fixture gives each test a
 * fresh temporary directory with fixed input and output paths, and it clears the debug variable
 * after each test.
 */
#include "handler/normalize_db.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/testutil.h"

namespace coralvane::handler {
namespace {

using coralvane::testing::ReadFile;
using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;
namespace fs = std::filesystem;

// These are the metadata of the backup being restored. Its URLs are the old ones to search for,
// and its DbPrefix is what {CRLVN_FINAL_PREFIX} becomes.
types::Metadata backup() {
  types::Metadata m;
  m.SiteUrl = "https://old.example.com";
  m.HomeUrl = "https://old.example.com";
  m.DbPrefix = "wp_";
  return m;
}

// SiteUrl and DbPrefix carry surrounding blanks, and the expected output shows they are trimmed:
// the tables become site_ and the URL is written without spaces.
NormalizeSettings settings() {
  return {.SiteUrl = " https://shop.example.net/blog ",
          .HomeUrl = "https://shop.example.net/blog",
          .DbPrefix = "  site_ "};
}

// A reporter that collects what it is given.
struct Collected {
  std::string text;
  // The reporter appends to text through a lambda that captures this, so the Collected must
  // outlive every use of the reporter.
  Reporter reporter(bool quiet = true) {
    return {.prefix = "Extract",
            .quiet = quiet,
            .write = [this](std::string_view t) { text += t; },
            .terminal = true};
  }
};

class NormalizeDb : public ::testing::Test {
 protected:
  // Tests set CRLVNCLI_DEBUG with setenv, and without this the variable would stay set for the
  // tests that follow in the same process.
  void TearDown() override { unsetenv("CRLVNCLI_DEBUG"); }

  TempDir dir_;
  // Members are initialised in declaration order, so dir_ exists before these paths are built from
  // it.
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

// This is what kDump must become. Blank and whitespace-only lines are gone, the CRLF ending is LF,
// and the DEFINER clauses and PAGE_COMPRESSED option are removed. Quoted rows are rebuilt with ",
// " between values, {CRLVN_NULL} becomes NULL, {CRLVN_BINARY}ff00 becomes UNHEX('ff00'), and the
// last line gets a line feed. In user_roles the serialized length goes from 23 to 29 because the
// new URL is six bytes longer. The (3,4) row only has its prefix replaced.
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
  // Debug is on, so the skip message for the unquoted row would be written if quiet did not hold
  // it back.
  setenv("CRLVNCLI_DEBUG", "1", 1);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Collected reported;
  auto result = NormalizeDbFile(in_, out_, backup(), settings(), reported.reporter());
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  // ASSERT so that a failed call prints its message and the output file is not read.
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(ReadFile(out_), kNormalized);
  // Quiet: no status lines, and no skip message even when debugging.
  EXPECT_EQ(out, "");
  EXPECT_EQ(reported.text, "");
  EXPECT_EQ(err.find("Skipping"), std::string::npos) << err;
}

TEST_F(NormalizeDb, CountsWhatIsLeftOfTheOldHostAndReplacesTheFormsWhenAsked) {
  // The old URL as a page builder, a share link and a theme keep it.
  WriteFile(in_,
            "INSERT INTO `{CRLVN_TMP_PREFIX}postmeta` VALUES ('1','_elementor_data',"
            R"('[{\"url\":\"https:\\/\\/old.example.com\\/a.jpg\"}]');)"
            "\n"
            "INSERT INTO `{CRLVN_TMP_PREFIX}posts` VALUES ('2',"
            "'<a href=\\\"?u=https%3A%2F%2Fold.example.com\\\">share</a> <img "
            "src=\\\"//old.example.com/i.png\\\">');\n");
  // Without url forms only the exact URL is replaced. Each remaining spelling of the old host is
  // counted in its own UrlForm slot, and the output keeps it.
  auto kept = NormalizeDbFile(in_, out_, backup(), settings(), {});
  ASSERT_TRUE(kept) << kept.error().message;
  const std::string unchanged = ReadFile(out_);
  EXPECT_NE(unchanged.find(R"(https:\\/\\/old.example.com\\/a.jpg)"), std::string::npos);
  // There are kUrlFormCount slots, one per form. Each of the three leftover spellings appears in
  // one value of one row, so the value and row counts are equal.
  EXPECT_EQ(kept->values, (std::array<int64_t, kUrlFormCount>{0, 1, 1, 1, 0, 0}));
  EXPECT_EQ(kept->rows, (std::array<int64_t, kUrlFormCount>{0, 1, 1, 1, 0, 0}));
  EXPECT_FALSE(kept->formsReplaced);

  NormalizeSettings forms = settings();
  // With IsUrlForms each spelling is paired with the same spelling of the new URL. Nothing is left
  // over, and the result says the forms were replaced.
  forms.IsUrlForms = true;
  auto replaced = NormalizeDbFile(in_, out_, backup(), forms, {});
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_FALSE(replaced->Any());
  EXPECT_TRUE(replaced->formsReplaced);
  EXPECT_EQ(ReadFile(out_),
            "INSERT INTO `site_postmeta` VALUES ('1', '_elementor_data', "
            R"('[{\"url\":\"https:\\/\\/shop.example.net\\/blog\\/a.jpg\"}]');)"
            "\n"
            "INSERT INTO `site_posts` VALUES ('2', "
            "'<a href=\\\"?u=https%3A%2F%2Fshop.example.net%2Fblog\\\">share</a> <img "
            "src=\\\"//shop.example.net/blog/i.png\\\">');\n");
}

TEST_F(NormalizeDb, WithoutAPrefixOptionUsesTheBackupsPrefix) {
  WriteFile(
      in_,
      "DROP TABLE `{CRLVN_TMP_PREFIX}posts`;\n"
      "INSERT INTO `{CRLVN_TMP_PREFIX}usermeta` VALUES ('{CRLVN_FINAL_PREFIX}capabilities');\n");
  NormalizeSettings s = settings();
  // A prefix that is only blanks counts as none after trimming. The temporary placeholder then
  // falls back to the backup's wp_, the value the final placeholder takes anyway.
  s.DbPrefix = " ";
  ASSERT_TRUE(NormalizeDbFile(in_, out_, backup(), s, {}));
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
  // Distinct prefixes show which placeholder takes which. {CRLVN_TMP_PREFIX} becomes the option
  // prefix and {CRLVN_FINAL_PREFIX} the backup's, in comments, table names and values alike, and
  // also in the unquoted row that is otherwise kept as it is.
  types::Metadata m = backup();
  m.DbPrefix = "backup_prefix_that_is_long_";
  NormalizeSettings s = settings();
  s.DbPrefix = "option_prefix_that_is_long_";
  ASSERT_TRUE(NormalizeDbFile(in_, out_, m, s, {}));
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
  Collected reported;
  ASSERT_TRUE(NormalizeDbFile(in_, out_, backup(), settings(), reported.reporter(false)));
  // Only the reporter is expected to carry the progress and completion text.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // all through the reporter
  std::string err = ::testing::internal::GetCapturedStderr();
  const std::string& out = reported.text;
  EXPECT_EQ(ReadFile(out_), kNormalized);

  // The skipped row is reported with the byte count read through its end.
  const std::string skipped = "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES (3,4);\n";
  // The position counts input bytes through the line feed of the skipped row, including the blank
  // lines and the CRLF before it that never reach the output.
  const size_t position = std::string(kDump).find(skipped) + skipped.size();
  EXPECT_NE(err.find("[DEBUG] Skipping non-standard INSERT query at position " +
                     std::to_string(position) + "\n"),
            std::string::npos)
      << err;
  // Progress lines begin with a carriage return and the erase-line escape so that each one
  // overwrites the last. They show the input size in bytes, and the last one reaches 100%.
  const std::string size = std::to_string(std::string(kDump).size());
  EXPECT_NE(out.find("\r\033[2KNormalize Db File: " + size + " ("), std::string::npos) << out;
  EXPECT_NE(out.find("), 100% of "), std::string::npos) << out;
  // The completion line uses the reporter's prefix and starts after a line feed that ends the
  // progress output.
  EXPECT_TRUE(out.ends_with("\nExtract: Database normalization completed successfully\n")) << out;
}

TEST_F(NormalizeDb, LinesLongerThanTheReadBuffer) {
  // Rows of several megabytes, with the URL falling on every possible
  // buffer boundary offset, come out whole and rewritten.
  std::string value;
  while (value.size() < (3u << 20))
    value += "<p>https://old.example.com/p/" + std::to_string(value.size()) + "</p>";
  std::string row = "INSERT INTO `{CRLVN_TMP_PREFIX}posts` VALUES ('1','" + value + "');";
  // The last row has no line feed. The expected output gives it one and keeps the comment line
  // between the first two rows.
  std::string dump = row + "\n-- between\n" + row + "\n" + row;

  std::string want = "INSERT INTO `site_posts` VALUES ('1', '";
  // The expected value is built by hand: each occurrence of the old URL is replaced left to right,
  // and the text between occurrences is copied.
  for (size_t pos = 0;;) {
    size_t hit = value.find("https://old.example.com", pos);
    want.append(value, pos, hit == std::string::npos ? std::string::npos : hit - pos);
    if (hit == std::string::npos) break;
    want += "https://shop.example.net/blog";
    pos = hit + 23;
  }
  want += "');\n";
  WriteFile(in_, dump);
  ASSERT_TRUE(NormalizeDbFile(in_, out_, backup(), settings(), {}));
  EXPECT_EQ(ReadFile(out_), want + "-- between\n" + want + want);
}

TEST_F(NormalizeDb, ReportsOpenFailures) {
  // Only the start of each error message is checked, since the rest depends on the system's error
  // text.
  auto missing = NormalizeDbFile((dir_ / "none.sql").string(), out_, backup(), settings(), {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("failed to open input file: "))
      << missing.error().message;

  WriteFile(in_, kDump);
  auto noDir =
      NormalizeDbFile(in_, (dir_ / "no" / "such" / "out.sql").string(), backup(), settings(), {});
  ASSERT_FALSE(noDir);
  EXPECT_TRUE(noDir.error().message.starts_with("failed to create output file: "))
      << noDir.error().message;
}

TEST_F(NormalizeDb, RowsThatAreNotOneRowOfQuotedValuesStayAsTheyAre) {
  // Rewriting these would drop the unquoted values or merge the rows into
  // one; only the table prefix changes.
  const std::string unquoted =
      "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES "
      "(1,'siteurl','https://old.example.com','yes');";
  const std::string rows =
      "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES "
      "('1','siteurl','https://old.example.com','yes'),('2','home','https://old.example.com',"
      "'yes');";
  // Both lines end in a line feed. The skip positions below are therefore the first line's size
  // plus one, then both sizes plus two.
  WriteFile(in_, unquoted + "\n" + rows + "\n");
  setenv("CRLVNCLI_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  Collected reported;
  ASSERT_TRUE(NormalizeDbFile(in_, out_, backup(), settings(), reported.reporter(false)));
  std::string err = ::testing::internal::GetCapturedStderr();
  // 18 is the length of {CRLVN_TMP_PREFIX}. Only its first occurrence is replaced, and each line
  // has just one.
  auto prefixed = [](std::string line) {
    return line.replace(line.find("{CRLVN_TMP_PREFIX}"), 18, "site_") + "\n";
  };
  EXPECT_EQ(ReadFile(out_), prefixed(unquoted) + prefixed(rows));
  for (size_t position : {unquoted.size() + 1, unquoted.size() + rows.size() + 2}) {
    EXPECT_NE(err.find("Skipping non-standard INSERT query at position " +
                       std::to_string(position) + "\n"),
              std::string::npos)
        << err;
  }
}

// Runs the normaliser with file writes limited to limit bytes and ends the
// process with 0 when it returned the write error.
[[noreturn]] void normalizeWithFileSizeLimit(const std::string& in, const std::string& out,
                                             rlim_t limit) {
  std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  // RLIMIT_FSIZE caps the size, in bytes, of any file this process writes. Both the soft and the
  // hard value are set to the limit.
  struct rlimit size {
    limit, limit
  };
  ::setrlimit(RLIMIT_FSIZE, &size);
  auto result = NormalizeDbFile(in, out, backup(), settings(), {});
  // A success exits with 1 so the test fails. The message goes to stderr for EXPECT_EXIT to match.
  if (result) std::_Exit(1);
  std::fprintf(stderr, "%s\n", result.error().message.c_str());
  std::_Exit(0);
}

TEST_F(NormalizeDb, AFailedWriteIsAnErrorAndTheOldOutputStays) {
  // The write of a full buffer fails, or only the final one when the
  // output is closed; either way the rest left in the buffer must not end
  // the process when the file is let go. (The limit also applies to the
  // file that collects the child's error output, so it stays above the
  // message's length.)
  const std::string line = "-- a comment line that fills the output buffer\n";
  struct Case {
    size_t dumpBytes;
    rlim_t limit;
  } cases[] = {{3u << 20, 64u << 10}, {3u << 20, 2u << 20}, {1000, 256}};
  // The old output is written once before the loop and checked after each case, so no failed run
  // may replace or truncate it.
  WriteFile(out_, "old output\n");
  for (const auto& c : cases) {
    std::string dump;
    while (dump.size() < c.dumpBytes) dump += line;
    WriteFile(in_, dump);
    // EXPECT_EXIT runs the call in a child process, so the size limit and the ignored signal never
    // reach the test process. The expected text is matched against the child's stderr.
    EXPECT_EXIT(normalizeWithFileSizeLimit(in_, out_, c.limit), ::testing::ExitedWithCode(0),
                "failed to write to output file: File too large")
        << c.limit;
    EXPECT_EQ(ReadFile(out_), "old output\n");
    // Only the input and the old output are there: no temporary file left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
  }
}

TEST_F(NormalizeDb, AnEmptyDumpGivesAnEmptyFile) {
  WriteFile(in_, "");
  // An empty input still yields an output file, and no line feed is added to it.
  ASSERT_TRUE(NormalizeDbFile(in_, out_, backup(), settings(), {}));
  EXPECT_EQ(ReadFile(out_), "");
}

}  // namespace
}  // namespace coralvane::handler
