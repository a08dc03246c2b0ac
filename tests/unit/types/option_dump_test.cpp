/*
 * Tests the text dump of all options and the masking of password arguments. formatOptions writes
 * an Options section followed by the other sections in a fixed order, with one "Name: value" line
 * per field in declaration order and each set password replaced by one mask. MaskPasswordArgs
 * hides the value of every password flag in an argument list.
 */
#include "types/option_dump.h"

#include <gtest/gtest.h>

namespace coralvane::types {
namespace {

TEST(FormatOptions, RecordsInDeclarationOrderAndPasswordsMasked) {
  types::Options options;
  options.BackupFile = "site.crlvn";
  options.PromptTimeout = 7;
  options.DbPassword = "db-secret";
  options.DockerizeWpDbPass = "";
  options.DockerizeWpAdminPass = "admin-secret";
  std::string text = formatOptions(options);

  // rfind at position 0 checks a prefix: the header is followed first by IsAllowRoot and then by
  // BackupFile.
  EXPECT_EQ(text.rfind("=== Options ===\nIsAllowRoot: false\nBackupFile: site.crlvn\n", 0), 0u);
  EXPECT_NE(text.find("PromptTimeout: 7\n"), std::string::npos);
  std::vector<std::string> headers = {
      "\n=== RuntimeOptions ===\n",      "\n=== ExtractOptions ===\n",
      "\n=== RestoreOptions ===\n",      "\n=== RestoreDbOptions ===\n",
      "\n=== FilterIsOnlyOptions ===\n", "\n=== FilterIsSkipOptions ===\n",
      "\n=== DockerizeOptions ===\n"};
  // Each header is searched from the previous hit, so a section out of order is not found.
  size_t at = text.find("IsSkipConfigFile: false\n");
  ASSERT_NE(at, std::string::npos);
  for (const auto& header : headers) {
    size_t found = text.find(header, at);
    ASSERT_NE(found, std::string::npos) << header;
    at = found;
  }
  // The root password is not set by this test, yet its value must not appear either; its line is
  // checked for the mask below.
  for (const char* secret : {"db-secret", "admin-secret", "480917"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // A set password shows the mask; an empty one shows nothing, and the mask
  // does not depend on the value's length.
  std::string mask = text.substr(text.find("DbPassword: ") + 12);
  mask = mask.substr(0, mask.find('\n'));
  EXPECT_FALSE(mask.empty());
  EXPECT_NE(text.find("DockerizeWpAdminPass: " + mask + "\n"), std::string::npos);
  EXPECT_NE(text.find("DockerizeMysqlRootPass: " + mask + "\n"), std::string::npos);
  // Empty fields print as name, colon and space only; numeric defaults print as plain numbers.
  EXPECT_NE(text.find("DockerizeWpDbPass: \n"), std::string::npos);
  EXPECT_NE(text.find("ExtractDir: \n"), std::string::npos);
  EXPECT_NE(text.find("DbInsertQueryBatchSize: 1000\n"), std::string::npos);
  EXPECT_NE(text.find("OnlyFile: \n"), std::string::npos);
}

TEST(MaskPasswordArgs, EverySpellingOfEveryPasswordOption) {
  using Args = std::vector<std::string>;
  // Masking covers one- and two-dash spellings, in separate and = forms. A separate value is
  // masked even when it starts with a dash, and an = with nothing after it still gets the mask.
  struct Case {
    Args args;
    Args want;
  } cases[] = {
      {{"prog", "restore", "--db-password", "s3cret", "--db-name", "shop"},
       {"prog", "restore", "--db-password", "********", "--db-name", "shop"}},
      {{"add", "--db-pass=a b", "-admin-pass=x=y", "--db-root", "-leading-dash"},
       {"add", "--db-pass=********", "-admin-pass=********", "--db-root", "********"}},
      {{"add", "--mariadb-root", "r", "-mysql-root", "m", "--db-password="},
       {"add", "--mariadb-root", "********", "-mysql-root", "********", "--db-password=********"}},
      // A flag at the end has no value to hide; past "--" nothing is a flag.
      {{"add", "--admin-pass"}, {"add", "--admin-pass"}},
      {{"add", "--", "--db-pass", "file"}, {"add", "--", "--db-pass", "file"}},
      // Look-alikes are not passwords.
      {{"--db-passes", "v", "--db-user=root", "db-pass"},
       {"--db-passes", "v", "--db-user=root", "db-pass"}},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskPasswordArgs(c.args), c.want);
}

TEST(FormatOptions, RepeatedFlagTextsInTheOrderGiven) {
  types::Options options;
  options.OnlyFile = {"akismet"};
  // Repeated values are joined by comma and space, in the order given.
  options.SkipFile = {"cache", "uploads/2024"};
  std::string text = formatOptions(options);
  EXPECT_NE(text.find("\nOnlyFile: akismet\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nSkipFile: cache, uploads/2024\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace coralvane::types
