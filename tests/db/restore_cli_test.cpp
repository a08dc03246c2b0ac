// The restore command run as a program against the private database:
// bad input ends with its message and exit code 1, before anything is
// changed; a failed import leaves the live tables alone and a state that a
// second run with --skip-extract completes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/test_database.h"
#include "support/testutil.h"
#include "util/strings.h"

namespace coralvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOldUrl = "https://old.example.com";
constexpr const char* kSiteUrl = "https://site.example.org";

const std::string kGoodDump =
    "DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}options`;\n"
    "CREATE TABLE `{CRLVN_TMP_PREFIX}options` (`option_id` bigint NOT NULL, `option_name` "
    "varchar(191) NOT NULL, `option_value` longtext NOT NULL, PRIMARY KEY (`option_id`));\n"
    "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES ('1','siteurl','https://old.example.com');\n"
    "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES ('2','home','https://old.example.com');\n"
    "DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}marker`;\n"
    "CREATE TABLE `{CRLVN_TMP_PREFIX}marker` (`v` varchar(50) NOT NULL);\n"
    "INSERT INTO `{CRLVN_TMP_PREFIX}marker` VALUES ('restored');\n";

// Fails half-way: the last row names a table the dump never made.
const std::string kBrokenDump =
    kGoodDump + "INSERT INTO `{CRLVN_TMP_PREFIX}nothere` VALUES ('x');\n";

class RestoreCli : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Exec(
        "CREATE TABLE wp_options (option_id bigint NOT NULL, option_name varchar(191) NOT NULL, "
        "option_value longtext NOT NULL, PRIMARY KEY (option_id))");
    db_.Exec(
        "INSERT INTO wp_options VALUES (1,'siteurl','https://site.example.org'),"
        "(2,'home','https://site.example.org')");
    db_.Exec("CREATE TABLE wp_marker (v varchar(50) NOT NULL)");
    db_.Exec("INSERT INTO wp_marker VALUES ('live')");
    WriteFile(site() / "wp-config.php", config());
    WriteFile(site() / "wp-settings.php", "<?php // core\n");
    WriteFile(site() / "index.php", "<?php // site index\n");
    WriteFile(site() / "wp-content/themes/old/style.css", "old theme");
    writeArchive(kGoodDump);
  }

  fs::path site() const { return sandbox_.workDir() / "site"; }
  fs::path out() const { return sandbox_.workDir() / "coralvane-output"; }
  fs::path archive() const { return sandbox_.workDir() / "backup.crlvn"; }

  std::string config(const std::map<std::string, std::string>& changes = {}) const {
    const types::Options tcp = db_.TcpOptions();
    std::map<std::string, std::string> defines = {{"DB_NAME", tcp.DbName},
                                                  {"DB_USER", tcp.DbUser},
                                                  {"DB_PASSWORD", tcp.DbPassword},
                                                  {"DB_HOST", tcp.DbHost}};
    for (const auto& [key, value] : changes) defines[key] = value;
    std::string text = "<?php\n";
    for (const auto& [key, value] : defines) {
      if (!value.empty()) text += "define( '" + key + "', '" + value + "' );\n";
    }
    return text + "$table_prefix = 'wp_';\n";
  }

  void writeArchive(const std::string& dump,
                    const std::function<void(ArchiveWriter&)>& more = {}) const {
    ArchiveWriter writer;
    writer.Blog()["siteUrl"] = kOldUrl;
    writer.Blog()["homeUrl"] = kOldUrl;
    writer.Blog()["prefix"] = "wp_";
    writer.AddFile("crlvn_a_wp-config.php", "<?php define('DB_NAME', 'backup');\n");
    writer.AddFile("crlvn_t_new/style.css", "new theme", true);
    writer.AddFile("crlvn_a_robots.txt", "robots");
    if (more) more(writer);
    writer.AddDatabase(dump, true, "crlvn_a_crlvndb.sql");
    writer.WriteTo(archive());
  }

  RunResult restore(std::vector<std::string> args, const std::optional<std::string>& input = {}) {
    std::vector<std::string> all = {"restore", "--path", site().string(), "--outputdir",
                                    out().string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(archive().string());
    return sandbox_.Run(all, input);
  }

  // Every file of the site with its content.
  std::map<std::string, std::string> siteFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(site())) {
      if (entry.is_regular_file()) {
        files[fs::relative(entry.path(), site()).string()] = ReadFile(entry.path());
      }
    }
    return files;
  }

  std::string marker() { return db_.Column("SELECT v FROM wp_marker").at(0); }

  CliSandbox sandbox_;
  TestDatabase db_;
};

TEST_F(RestoreCli, RestoresFilesAndDatabaseAndKeepsTheSitesConfiguration) {
  const std::string ownConfig = ReadFile(site() / "wp-config.php");
  auto r = restore({"--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Restore: Restoration completed successfully"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(site() / "wp-config.php"), ownConfig);
  EXPECT_EQ(ReadFile(site() / "wp-content/themes/new/style.css"), "new theme");
  EXPECT_FALSE(fs::exists(site() / "wp-content/themes/old"));
  EXPECT_EQ(ReadFile(site() / "robots.txt"), "robots");
  EXPECT_FALSE(fs::exists(site() / "crlvndb.sql"));
  EXPECT_FALSE(fs::exists(site() / ".maintenance"));
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_EQ(marker(), "restored");
  EXPECT_EQ(db_.Column("SELECT option_value FROM wp_options WHERE option_name='siteurl'"),
            std::vector<std::string>{kSiteUrl});
}

TEST_F(RestoreCli, BadInputEndsBeforeAnythingChanges) {
  const fs::path home = sandbox_.home();
  WriteFile(home / "wp-config.php", config());
  const struct {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string message;  // the output's last line begins with it
  } cases[] = {
      {"no wp-config.php",
       [&] { fs::remove(site() / "wp-config.php"); },
       {"--yes"},
       {},
       "parseWpConfig: wp-config.php file not found in " + site().string()},
      {"not a boolean",
       [&] {
         WriteFile(site() / "wp-config.php", config({{"CORALVANE_DEV_SITE", "yes"}}));
       },
       {"--yes"},
       {},
       "parseWpConfig: invalid boolean value \"yes\""},
      {"no password",
       [&] {
         WriteFile(site() / "wp-config.php", config({{"DB_PASSWORD", ""}}));
       },
       {"--yes"},
       {},
       "parseWpConfig: failed to parse Database Password"},
      {"wrong password",
       [&] {
         WriteFile(site() / "wp-config.php", config({{"DB_PASSWORD", "wrong"}}));
       },
       {"--yes"},
       {},
       "parseWpConfig: "},
      {"declined", [] {}, {}, "n\n", "Cancelled."},
      {"no archive",
       [&] { fs::remove(archive()); },
       {"--yes"},
       {},
       "error: Backup file does not exist"},
      {"missing CA file",
       [] {},
       {"--yes", "--db-ssl-ca-cert", "/nonexistent/ca.pem"},
       {},
       "error: CA Cert file not found"},
      {"protected site",
       [] {},
       {"--yes", "--path", home.string()},
       {},
       "error: The WordPress installation path is a protected location: " + home.string()},
      {"output holds the site",
       [] {},
       {"--yes", "--outputdir", sandbox_.workDir().string()},
       {},
       "error: The output directory must not contain the WordPress installation: " +
           sandbox_.workDir().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string savedConfig = ReadFile(site() / "wp-config.php");
    c.setup();
    const auto before = siteFiles();
    const auto homeBefore = ReadFile(home / "wp-config.php");
    auto r = restore(c.args, c.input);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // The last line, without the sequences that redrew it.
    std::string text = r.out.substr(0, r.out.find_last_not_of('\n') + 1);
    text = util::ReplaceAll(util::ReplaceAll(text, "\033[2K", ""), "\r", "");
    const std::string last = text.substr(text.find_last_of('\n') + 1);
    EXPECT_NE(last.find(c.message), std::string::npos) << "last line: " << last;
    EXPECT_EQ(siteFiles(), before);
    EXPECT_EQ(ReadFile(home / "wp-config.php"), homeBefore);
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(marker(), "live");
    WriteFile(site() / "wp-config.php", savedConfig);
    if (!fs::exists(archive())) writeArchive(kGoodDump);
  }
}

TEST_F(RestoreCli, AnArchiveThatFailsHalfWayChangesNeitherSiteNorDatabase) {
  const struct {
    const char* name;
    std::function<void(ArchiveWriter&)> add;
    std::string message;
  } cases[] = {
      {"corrupt data",
       [](ArchiveWriter& w) {
         StoredFile bad;
         bad.path = "crlvn_u_2024/bad.jpg";
         bad.content = std::string(5000, 'x');
         bad.compressed = true;
         bad.stored = std::string(200, '\x07');
         w.Add(bad);
       },
       "runExtract: Failed to extract file: "},
      {"path out of the output directory",
       [](ArchiveWriter& w) { w.AddFile("crlvn_a_../../escaped.txt", "x"); },
       "runExtract: Failed to extract file: refusing entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeArchive(kGoodDump, c.add);
    const auto before = siteFiles();
    auto r = restore({"--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(siteFiles(), before);
    EXPECT_FALSE(fs::exists(site() / ".maintenance"));
    EXPECT_FALSE(fs::exists(sandbox_.workDir() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(sandbox_.workDir().parent_path() / "escaped.txt"));
    EXPECT_EQ(marker(), "live");
  }
}

TEST_F(RestoreCli, AFailedImportKeepsTheLiveTablesAndASecondRunCompletesTheRestore) {
  writeArchive(kBrokenDump);
  auto r = restore({"--yes"});
  ASSERT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("Error 1146"), std::string::npos) << r.out;
  EXPECT_EQ(marker(), "live");
  // In maintenance mode, the first sections restored, the rest waiting in
  // the output directory.
  EXPECT_TRUE(fs::exists(site() / ".maintenance"));
  EXPECT_TRUE(fs::exists(site() / "wp-content/themes/new/style.css"));
  EXPECT_FALSE(fs::exists(site() / "robots.txt"));
  EXPECT_TRUE(fs::exists(out() / "crlvndb.sql"));
  EXPECT_TRUE(fs::exists(out() / "robots.txt"));

  // The dump is fixed and the restore resumed from the output directory.
  WriteFile(out() / "crlvndb.sql", kGoodDump);
  r = restore({"--yes", "--skip-extract"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(marker(), "restored");
  EXPECT_EQ(ReadFile(site() / "robots.txt"), "robots");
  EXPECT_EQ(ReadFile(site() / "wp-content/themes/new/style.css"), "new theme");
  EXPECT_FALSE(fs::exists(site() / ".maintenance"));
  EXPECT_FALSE(fs::exists(out()));
}

}  // namespace
}  // namespace coralvane::testing
