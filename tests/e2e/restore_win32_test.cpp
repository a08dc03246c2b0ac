// A restore by the Windows program under wine into a WordPress folder with
// a non-ASCII name, against the private MariaDB server on Linux that the
// ctest fixture started (tests/support/win32-mariadb-fixture.sh): over TCP
// on the loopback address, encrypted, the server checked against the CA
// file. Its login works only over TLS.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "handler/db_connection.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "support/archive_writer.h"
#include "support/testutil.h"
#include "util/strings.h"

namespace coralvane::testing {
namespace {

using platform::FsPath;
using platform::PathString;
using namespace std::chrono_literals;

// The address the archive carries. The restore is expected to replace it with kSiteUrl, which the
// live site's wp_options already holds.
constexpr const char* kOldUrl = "https://old.example.com";
constexpr const char* kSiteUrl = "https://seite.example.org";

// What the fixture wrote: HOST, PORT, USER, PASSWORD, CA (Unix paths).
std::map<std::string, std::string> serverFacts() {
  // Each line of the facts file is KEY=VALUE. The value is everything after the first "=", so a
  // password containing "=" survives; lines without "=" are dropped, and a repeated key keeps its
  // last value. An unset variable yields an empty map, which SetUp takes to mean there is no
  // server.
  std::map<std::string, std::string> facts;
  const std::optional<std::string> state = platform::GetEnv("CORALVANE_WIN32_MARIADB");
  if (!state) return facts;
  std::ifstream in(FsPath(BuildPath(*state)), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

class WindowsRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    facts_ = serverFacts();
    if (facts_.empty()) {
      GTEST_SKIP() << "no server: run through ctest, whose fixture starts it "
                      "(CORALVANE_WIN32_MARIADB names its facts)";
    }
    // This path is handed to the Windows program on its command line and used for this test's own
    // connections, so it is written with backslashes.
    caFile_ = util::ReplaceAll(BuildPath(facts_["CA"]), "/", "\\");
    std::random_device random;
    // The random name keeps runs that share the server apart, and TearDown drops the database
    // again.
    database_ = "crlvn_win_" + std::to_string(random() % 1000000000);
    // No database is named because the test's own database does not exist yet; this connection
    // creates it and then becomes db_.
    auto admin = connect("");
    ASSERT_TRUE(admin) << admin.error().message;
    ASSERT_TRUE((*admin)->Exec("CREATE DATABASE `" + database_ + "` CHARACTER SET utf8mb4"));
    db_ = std::move(*admin);
    ASSERT_TRUE(db_->Exec("USE `" + database_ + "`"));
    // The live tables hold the site's own address and a single post, so each test can tell
    // replaced tables from untouched ones.
    for (const char* statement :
         {"CREATE TABLE wp_options (option_id bigint NOT NULL, option_name varchar(191) NOT NULL, "
          "option_value longtext NOT NULL, PRIMARY KEY (option_id))",
          "INSERT INTO wp_options VALUES (1,'siteurl','https://seite.example.org'),"
          "(2,'home','https://seite.example.org')",
          "CREATE TABLE wp_posts (ID bigint NOT NULL, post_content longtext NOT NULL)",
          "INSERT INTO wp_posts VALUES (1,'live')"}) {
      ASSERT_TRUE(db_->Exec(statement)) << statement;
    }
  }
  void TearDown() override {
    // db_ is still null when SetUp skipped or failed before setting it. The result of the drop is
    // ignored.
    if (db_) (void)db_->Exec("DROP DATABASE IF EXISTS `" + database_ + "`");
  }

  Result<std::unique_ptr<handler::DbConnection>> connect(const std::string& database) {
    handler::DbConnectSettings settings;
    settings.Host = facts_["HOST"];
    settings.Port = std::stoi(facts_["PORT"]);
    settings.User = facts_["USER"];
    settings.Password = facts_["PASSWORD"];
    settings.Database = database;
    settings.Timeout = 10s;
    // The connection checks the server against the same CA file that the first test hands to the
    // program.
    settings.Tls = handler::DbTlsSettings{caFile_, "", "", true};
    return handler::DbConnection::Open(settings);
  }

  std::vector<std::string> column(const std::string& query) {
    std::vector<std::string> values;
    auto rows = db_->Query(query);
    // A failed query records a non-fatal failure and yields an empty list, so the comparison that
    // follows fails as well. NULL cells come back as the text NULL.
    EXPECT_TRUE(rows) << query << ": " << (rows ? "" : rows.error().message);
    if (!rows) return values;
    for (const handler::DbRow& row : *rows) values.push_back(row.at(0).value_or("NULL"));
    return values;
  }

  // Umlauts and CJK characters in the folder names put non-ASCII paths through the Windows
  // program.
  fs::path site() const { return sandbox_.workDir() / FsPath("WordPress Seite ü 日本"); }
  // The program's own output folder, which a full restore removes.
  fs::path out() const { return sandbox_.workDir() / FsPath("Ausgabe ü") / "coralvane-output"; }
  fs::path archive() const { return sandbox_.workDir() / FsPath("Sicherung ü.crlvn"); }

  void writeSite() const {
    std::string config = "<?php\n";
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"DB_NAME", database_},
             {"DB_USER", facts_.at("USER")},
             {"DB_PASSWORD", facts_.at("PASSWORD")},
             {"DB_HOST", facts_.at("HOST") + ":" + facts_.at("PORT")}}) {
      config += "define( '" + key + "', '" + value + "' );\n";
    }
    // The site's own wp-config points at the test database. The archive carries one that names the
    // database 'backup', so the test can tell whether the site's config was kept.
    WriteFile(site() / "wp-config.php", config + "$table_prefix = 'wp_';\n");
    WriteFile(site() / "wp-settings.php", "<?php // core\n");
    WriteFile(site() / "wp-includes/version.php", "<?php // core\n");
    // An old theme that the full restore must remove; the archive brings a theme named neu in its
    // place.
    WriteFile(site() / "wp-content/themes/old/style.css", "old theme");
  }

  void writeArchive() const {
    ArchiveWriter writer;
    // The archive records the old addresses, the same ones used inside the dump below, so the
    // restore has something to rewrite.
    writer.Blog()["siteUrl"] = kOldUrl;
    writer.Blog()["homeUrl"] = kOldUrl;
    writer.Blog()["prefix"] = "wp_";
    writer.AddFile("crlvn_a_wp-config.php", "<?php define('DB_NAME', 'backup');\n");
    writer.AddFile("crlvn_t_neu/style.css", "new theme", true);
    writer.AddFile("crlvn_u_2024/05/Bild ü 日本.txt", "upload", true);
    // The tables are named with a prefix placeholder. The test expects them to end up as
    // wp_options and wp_posts, with their URLs rewritten.
    writer.AddDatabase(
        "DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}options`;\n"
        "CREATE TABLE `{CRLVN_TMP_PREFIX}options` (`option_id` bigint NOT NULL, `option_name` "
        "varchar(191) NOT NULL, `option_value` longtext NOT NULL, PRIMARY KEY (`option_id`));\n"
        "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES "
        "('1','siteurl','https://old.example.com');\n"
        "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES ('2','home','https://old.example.com');\n"
        "DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}posts`;\n"
        "CREATE TABLE `{CRLVN_TMP_PREFIX}posts` (`ID` bigint NOT NULL, `post_content` longtext "
        "NOT NULL);\n"
        "INSERT INTO `{CRLVN_TMP_PREFIX}posts` VALUES ('1','Bilder: "
        "https://old.example.com/wp-content/uploads/2024/05/Bild ü 日本.txt');\n",
        true, "crlvn_a_crlvndb.sql");
    writer.WriteTo(archive());
  }

  std::map<std::string, std::string> facts_;
  std::string caFile_;
  std::string database_;
  std::unique_ptr<handler::DbConnection> db_;
  CliSandbox sandbox_;
};

TEST_F(WindowsRestore, RestoresASiteOverTlsWithTheCaFile) {
  writeSite();
  writeArchive();
  // Read before the restore, so the later check shows the file was left unchanged, not merely that
  // it exists.
  const std::string ownConfig = ReadFile(site() / "wp-config.php");
  auto r = sandbox_.Run({"restore", "--yes", "--path", PathString(site()), "--outputdir",
                         PathString(out()), "--db-ssl-ca-cert", caFile_, PathString(archive())});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Restore: Restoration completed successfully"), std::string::npos) << r.out;

  // The files: the site's own configuration kept, the rest from the archive.
  EXPECT_EQ(ReadFile(site() / "wp-config.php"), ownConfig);
  // The test expects crlvn_t_ entries to land under wp-content/themes and crlvn_u_ entries under
  // wp-content/uploads.
  EXPECT_EQ(ReadFile(site() / "wp-content/themes/neu/style.css"), "new theme");
  EXPECT_FALSE(fs::exists(site() / "wp-content/themes/old"));
  EXPECT_EQ(ReadFile(site() / "wp-content/uploads/2024/05" / FsPath("Bild ü 日本.txt")), "upload");
  EXPECT_FALSE(fs::exists(out()));

  // The tables: replaced, with the site's own address written in.
  EXPECT_EQ(column("SELECT option_value FROM wp_options ORDER BY option_id"),
            (std::vector<std::string>{kSiteUrl, kSiteUrl}));
  // The old address inside the post content is rewritten too, while the non-ASCII file name after
  // it stays as it was.
  EXPECT_EQ(column("SELECT post_content FROM wp_posts"),
            std::vector<std::string>{"Bilder: https://seite.example.org/wp-content/uploads/2024/05/"
                                     "Bild ü 日本.txt"});
}

// Without the CA file the server's certificate cannot be checked against
// anything the program trusts: it refuses before anything changes.
TEST_F(WindowsRestore, AServerItCannotVerifyIsRefused) {
  writeSite();
  writeArchive();
  // Preferred mode with no CA file: the program still attempts TLS, cannot verify the fixture's
  // self-signed chain, and gives up.
  auto r = sandbox_.Run({"restore", "--yes", "--path", PathString(site()), "--outputdir",
                         PathString(out()), "--db-ssl-mode", "preferred", PathString(archive())});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("the TLS connection failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("self-signed certificate in certificate chain"), std::string::npos) << r.out;
  // Nothing has changed: the old theme is still there and both tables keep their live rows.
  EXPECT_EQ(ReadFile(site() / "wp-content/themes/old/style.css"), "old theme");
  EXPECT_EQ(column("SELECT option_value FROM wp_options ORDER BY option_id"),
            (std::vector<std::string>{kSiteUrl, kSiteUrl}));
  EXPECT_EQ(column("SELECT post_content FROM wp_posts"), std::vector<std::string>{"live"});
}

}  // namespace
}  // namespace coralvane::testing
