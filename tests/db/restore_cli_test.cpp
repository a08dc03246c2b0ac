// The restore command run as a program against the private database:
// bad input ends with its message and exit code 1, before anything is
// changed; a failed import leaves the live tables alone and a state that a
// second run with --skip-extract completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/terminal_run.h"
#include "support/test_database.h"
#include "support/testutil.h"
#include "types/section_filters.h"
#include "util/strings.h"

namespace coralvane::testing {
namespace {

namespace fs = std::filesystem;

// The URL the archive's metadata gives for the backed-up site; the dump's rows carry it too, and a
// restore is expected to rewrite it to the target site's URL.
constexpr const char* kOldUrl = "https://old.example.com";
// The live site's URL, which SetUp stores in wp_options; with no --site-url given, the restored
// siteurl row must come out as this value.
constexpr const char* kSiteUrl = "https://site.example.org";

// Every table is created under the temporary prefix placeholder, so the import writes beside the
// live wp_ tables until they are put in place. The marker row 'restored' is what the tests read to
// see whether the dump landed, against the 'live' row that SetUp inserts.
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

// Each test gets a private database with live wp_options and wp_marker tables, a site folder that
// passes the installation check, and an archive of kGoodDump at archive(); every restore runs as a
// separate process through sandbox_.
class RestoreCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The live tables a restore replaces: the options rows carry kSiteUrl, and the marker's 'live'
    // row shows any later check that the site's database was left alone.
    db_.Exec(
        "CREATE TABLE wp_options (option_id bigint NOT NULL, option_name varchar(191) NOT NULL, "
        "option_value longtext NOT NULL, PRIMARY KEY (option_id))");
    db_.Exec(
        "INSERT INTO wp_options VALUES (1,'siteurl','https://site.example.org'),"
        "(2,'home','https://site.example.org')");
    db_.Exec("CREATE TABLE wp_marker (v varchar(50) NOT NULL)");
    db_.Exec("INSERT INTO wp_marker VALUES ('live')");
    // resetSite writes a wp-config.php that points at db_, so the command that restore() runs
    // connects to this private database.
    resetSite();
    writeArchive(kGoodDump);
  }

  // The site as every test starts with it.
  void resetSite() const {
    // Removing the folder first keeps files that a previous case restored, such as robots.txt or
    // the new theme, out of the next case's siteFiles() snapshot.
    fs::remove_all(site());
    WriteFile(site() / "wp-config.php", config());
    // These core files and wp-includes/ let the folder pass as an installation; the case that
    // removes wp-includes/ expects the restore to refuse.
    WriteFile(site() / "wp-settings.php", "<?php // core\n");
    WriteFile(site() / "wp-includes/version.php", "<?php // core\n");
    WriteFile(site() / "index.php", "<?php // site index\n");
    // A theme the backup lacks: after a full restore it must be gone, so the themes folder is
    // replaced and not merged.
    WriteFile(site() / "wp-content/themes/old/style.css", "old theme");
  }

  fs::path site() const { return sandbox_.workDir() / "site"; }
  // The restore's work folder; a complete, unfiltered run removes it, so finding it after a run
  // means that run kept or left something there.
  fs::path out() const { return sandbox_.workDir() / "coralvane-output"; }
  fs::path archive() const { return sandbox_.workDir() / "backup.crlvn"; }

  // Starts from the DB_* values of db_'s TCP connection, applies changes over them by key, and
  // writes one define per non-empty value. An empty value drops the define, so {"DB_PASSWORD", ""}
  // gives a config with no password define at all. The std::map writes the defines in key order.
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
    // The prefix matches the archive's "prefix" metadata set in writeArchive; the case that sets
    // the archive's prefix to "bak_" relies on this mismatch.
    return text + "$table_prefix = 'wp_';\n";
  }

  // Writes a new archive at archive() with the old URLs, the wp_ prefix and four entries, then
  // calls more, when given, so a test can override metadata or add entries before the file is
  // written.
  void writeArchive(const std::string& dump,
                    const std::function<void(ArchiveWriter&)>& more = {}) const {
    ArchiveWriter writer;
    writer.Blog()["siteUrl"] = kOldUrl;
    writer.Blog()["homeUrl"] = kOldUrl;
    writer.Blog()["prefix"] = "wp_";
    // The backup's own config names another database; the full restore test expects the site's
    // wp-config.php to stay unchanged despite it.
    writer.AddFile("crlvn_a_wp-config.php", "<?php define('DB_NAME', 'backup');\n");
    // After a restore this entry is expected at wp-content/themes/new/style.css, as the next one
    // is expected at robots.txt in the site's root.
    writer.AddFile("crlvn_t_new/style.css", "new theme", true);
    writer.AddFile("crlvn_a_robots.txt", "robots");
    // The dump is stored as a root entry; the full restore expects no crlvndb.sql left in the
    // site, and the root filters test expects only the database filters to decide on it.
    writer.AddDatabase(dump, true, "crlvn_a_crlvndb.sql");
    if (more) more(writer);
    writer.WriteTo(archive());
  }

  // Builds the command line with --path and --outputdir first, the test's flags next and the
  // archive last, the same order as the resume command that the maintenance test expects.
  RunResult restore(std::vector<std::string> args, const std::optional<std::string>& input = {}) {
    std::vector<std::string> all = {"restore", "--path", site().string(), "--outputdir",
                                    out().string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(archive().string());
    return sandbox_.Run(all, input);
  }

  // The output's last line, without the sequences that redrew it.
  static std::string lastLine(const std::string& out) {
    std::string text = out.substr(0, out.find_last_not_of('\n') + 1);
    text = util::ReplaceAll(util::ReplaceAll(text, "\033[2K", ""), "\r", "");
    return text.substr(text.find_last_of('\n') + 1);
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

  // The first row of wp_marker: "live" from SetUp, "restored" once kGoodDump is in place; at()
  // throws if the table has no row.
  std::string marker() { return db_.Column("SELECT v FROM wp_marker").at(0); }

  CliSandbox sandbox_;
  TestDatabase db_;
};

TEST_F(RestoreCli, RestoresFilesAndDatabaseAndKeepsTheSitesConfiguration) {
  const std::string ownConfig = ReadFile(site() / "wp-config.php");
  // --yes answers the confirmation; without it the command reads an answer from its standard
  // input, as the "declined" case below shows.
  auto r = restore({"--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Restore: Restoration completed successfully"), std::string::npos) << r.out;
  // The site's own config, read before the run, must survive although the archive carries a
  // different one.
  EXPECT_EQ(ReadFile(site() / "wp-config.php"), ownConfig);
  EXPECT_EQ(ReadFile(site() / "wp-content/themes/new/style.css"), "new theme");
  EXPECT_FALSE(fs::exists(site() / "wp-content/themes/old"));
  EXPECT_EQ(ReadFile(site() / "robots.txt"), "robots");
  // The dump extracted for the import must not be left behind in the site.
  EXPECT_FALSE(fs::exists(site() / "crlvndb.sql"));
  EXPECT_FALSE(fs::exists(site() / ".maintenance"));
  // An unfiltered, successful run removes its output directory.
  EXPECT_FALSE(fs::exists(out()));
  EXPECT_EQ(marker(), "restored");
  // With no --site-url, the target URL comes from the site's live options, so the dump's old URL
  // is rewritten to kSiteUrl.
  EXPECT_EQ(db_.Column("SELECT option_value FROM wp_options WHERE option_name='siteurl'"),
            std::vector<std::string>{kSiteUrl});
  // In a pipe: plain lines, the import's finished state among them.
  EXPECT_TRUE(PlainLines(r.out)) << r.out;
  // The leading line feed shows that the finished progress state starts a line of its own instead
  // of overwriting an earlier one.
  EXPECT_NE(r.out.find("\nRestoring Database    : Progress 100% - Elapsed time: "),
            std::string::npos)
      << r.out;
}

// The same restore again, on a terminal and quiet: progress is redrawn in
// place only on the terminal, and quiet leaves the result line alone.
TEST_F(RestoreCli, TheOutputFollowsWhereItGoes) {
  // A case names itself for failure messages and says whether the command gets a terminal and
  // whether --quiet is passed.
  struct Case {
    const char* name;
    bool terminal;
    bool quiet;
  } cases[] = {
      {"terminal", true, false}, {"quiet terminal", true, true}, {"quiet pipe", false, true}};
  // The cases run one after another on the same site and database without a reset, each restoring
  // the same archive again.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"restore",       "--yes",       "--path",
                                     site().string(), "--outputdir", out().string()};
    if (c.quiet) args.push_back("--quiet");
    args.push_back(archive().string());
    // RunInTerminal gives the command a terminal with TERM=xterm; the other branch captures its
    // output through a pipe.
    RunResult r = c.terminal ? RunInTerminal(sandbox_.Command(args, {{"TERM", "xterm"}}))
                             : sandbox_.Run(args);
    ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.out;
    EXPECT_EQ(marker(), "restored") << c.name;
    // Removing each redraw prefix leaves the text a reader finally sees, so the quiet checks count
    // only real lines.
    const std::string shown = util::ReplaceAll(r.out, "\r\033[2K", "");
    if (c.quiet) {
      EXPECT_TRUE(shown.starts_with("Restore: Restoration completed successfully - Elapsed time: "))
          << c.name << "\n"
          << r.out;
      // Exactly one line feed: quiet output is the single result line and nothing more.
      EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << c.name << "\n" << r.out;
    } else {
      // Carriage return, cursor up one line and erase it, then erase the current line: the two
      // progress lines are drawn over in place.
      EXPECT_NE(r.out.find("\r\033[F\033[2K\r\033[2KRestoring Database    : Executed "),
                std::string::npos)
          << c.name << "\n"
          << r.out;
      EXPECT_NE(r.out.find("Restore: Restoration completed successfully"), std::string::npos)
          << c.name;
    }
    // Only piped output has to be plain; the quiet terminal case is checked by its visible text
    // alone.
    if (!c.terminal) {
      EXPECT_TRUE(PlainLines(r.out)) << c.name << "\n" << r.out;
    }
  }
}

TEST_F(RestoreCli, BadInputEndsBeforeAnythingChanges) {
  const fs::path home = sandbox_.home();
  // A config in the protected home folder lets every case check that the restore never touches it,
  // including the case whose --path is home.
  WriteFile(home / "wp-config.php", config());
  const types::Options tcp = db_.TcpOptions();
  // An account that may read the database but not create tables in it.
  const std::string reader = "reader_" + db_.name();
  db_.Exec("CREATE USER '" + reader + "'@'%' IDENTIFIED BY 'readpw'");
  db_.Exec("GRANT SELECT ON `" + db_.name() + "`.* TO '" + reader + "'@'%'");
  const std::string configPath = site().string() + "/wp-config.php";
  // With the values taken from wp-config.php, the message names each setting by its define; the
  // command-line cases below expect the flag in its place.
  const std::string denied = "error: cannot connect to the database of " + configPath +
                             " (DB_HOST " + tcp.DbHost + ", DB_USER " + tcp.DbUser +
                             "): access denied; override with --db-host / --db-user / "
                             "--db-password";
  // Each case changes the site or the archive in setup, runs restore() with its args and optional
  // standard input, and expects its message within the output's last line.
  const struct {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string message;  // the output's last line holds it
  } cases[] = {
      {"no wp-config.php",
       [&] { fs::remove(site() / "wp-config.php"); },
       {"--yes"},
       {},
       "parseWpConfig: wp-config.php file not found in " + site().string()},
      {"not a boolean",
       [&] {
         // config() adds this define beside the DB settings, so the parser meets "yes" where it
         // wants a boolean.
         WriteFile(site() / "wp-config.php", config({{"CORALVANE_DEV_SITE", "yes"}}));
       },
       {"--yes"},
       {},
       "parseWpConfig: invalid boolean value \"yes\""},
      {"no password",
       [&] {
         // The empty value drops the DB_PASSWORD define from the config.
         WriteFile(site() / "wp-config.php", config({{"DB_PASSWORD", ""}}));
       },
       {"--yes"},
       {},
       "error: DB_PASSWORD is not set in " + configPath + "; give it with --db-password"},
      {"wrong password",
       [&] {
         WriteFile(site() / "wp-config.php", config({{"DB_PASSWORD", "wrong"}}));
       },
       {"--yes"},
       {},
       denied},
      // With the URL given, nothing else would ask the database before the
      // import.
      {"wrong password with the site URL given",
       [&] {
         // The same wrong password; the --site-url flag below removes the URL lookup, so the
         // connection check itself must refuse before the import.
         WriteFile(site() / "wp-config.php", config({{"DB_PASSWORD", "wrong"}}));
       },
       {"--yes", "--site-url", kSiteUrl},
       {},
       denied},
      // A setting given on the command line is shown by its flag.
      {"a wrong password on the command line",
       [] {},
       {"--yes", "--db-password", "wrong"},
       {},
       denied},
      {"a user on the command line",
       [] {},
       {"--yes", "--db-user", "nobody_here", "--db-password", "wrong"},
       {},
       "error: cannot connect to the database of " + configPath + " (DB_HOST " + tcp.DbHost +
           ", --db-user nobody_here): access denied; override with --db-host / --db-user / "
           "--db-password"},
      {"no server at the host on the command line",
       [] {},
       {"--yes", "--db-host", "127.0.0.1:1"},
       {},
       "error: cannot connect to the database of " + configPath +
           " (--db-host 127.0.0.1:1): no database server answers at 127.0.0.1:1; override with "
           "--db-host"},
      {"an account that may not create tables",
       [&] {
         // This account can connect and read, so the run gets as far as trying to create a table.
         WriteFile(site() / "wp-config.php",
                   config({{"DB_USER", reader}, {"DB_PASSWORD", "readpw"}}));
       },
       {"--yes", "--site-url", kSiteUrl},
       {},
       "error: cannot restore into the database of " + configPath + " (DB_HOST " + tcp.DbHost +
           ", DB_NAME " + tcp.DbName + ", DB_USER " + reader +
           "): cannot create a table: Error 1142"},
      {"not a WordPress installation",
       [&] { fs::remove_all(site() / "wp-includes"); },
       {"--yes"},
       {},
       "error: " + site().string() + " is not a WordPress installation: wp-includes/ missing"},
      {"a site URL without its scheme",
       [] {},
       {"--yes", "--site-url", "site.example.org"},
       {},
       "error: The site URL \"site.example.org\" (from --site-url) is not an absolute http:// "
       "or https:// URL"},
      {"a prefix WordPress refuses",
       [] {},
       {"--yes", "--db-prefix", "wp-new"},
       {},
       "error: The table prefix \"wp-new\" (from --db-prefix) is not valid"},
      // The site URL is looked up under the backup's prefix, which the
      // site's database lacks.
      {"the backup's prefix is not the site's",
       [&] { writeArchive(kGoodDump, [](ArchiveWriter& w) { w.Blog()["prefix"] = "bak_"; }); },
       {"--yes"},
       {},
       "The table prefix in use is \"bak_\" (from the archive), but the site's wp-config.php has "
       "\"wp_\": try --db-prefix wp_"},
      {"a resumed run without its dump",
       [] {},
       {"--yes", "--skip-extract"},
       {},
       "error: The database dump is missing: " + out().string() + "/crlvndb.sql"},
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
      {"output is the site's wp-content",
       [] {},
       {"--yes", "--outputdir", (site() / "wp-content").string()},
       {},
       "error: The output directory must not be a folder of the WordPress installation: " +
           (site() / "wp-content").string()},
      {"output is the site",
       [] {},
       {"--yes", "--outputdir", site().string()},
       {},
       "error: The output directory must not contain the WordPress installation: " +
           site().string()},
      // The protected-path check sees the folder the spelling resolves to.
      {"output is a protected folder spelled through a subfolder",
       [&] { fs::create_directories(home / "sub"); },
       {"--yes", "--outputdir", (home / "sub" / "..").string()},
       {},
       "error: The output directory is a protected location: " + home.string()},
      {"output is a protected folder spelled relative to the working directory",
       [] {},
       {"--yes", "--outputdir", fs::relative(home, sandbox_.workDir()).string()},
       {},
       "error: The output directory is a protected location: " + home.string()},
      {"output holds the site",
       [] {},
       {"--yes", "--outputdir", sandbox_.workDir().string()},
       {},
       "error: The output directory must not contain the WordPress installation: " +
           sandbox_.workDir().string()},
  };
  // Each case must fail with exit code 1 and leave the site's files, the home config, the output
  // folder and the live marker as they were.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    // Taken after setup, so the case's own change, such as a removed wp-config.php, is part of the
    // baseline.
    const auto before = siteFiles();
    const auto homeBefore = ReadFile(home / "wp-config.php");
    auto r = restore(c.args, c.input);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // lastLine drops the redraw sequences, so a message printed after a progress line is still
    // found whole.
    EXPECT_NE(lastLine(r.out).find(c.message), std::string::npos)
        << "last line: " << lastLine(r.out);
    EXPECT_EQ(siteFiles(), before);
    EXPECT_FALSE(fs::exists(site() / ".maintenance"));
    EXPECT_EQ(ReadFile(home / "wp-config.php"), homeBefore);
    // No output directory: the refusal came before any extraction.
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(marker(), "live");
    // Setups delete site files or rewrite the archive, so both are rebuilt before the next case.
    resetSite();
    writeArchive(kGoodDump);
  }
  // Removes the account created above so that it does not outlast the test.
  db_.Exec("DROP USER '" + reader + "'@'%'");
}

// The metadata names the dump the restore runs and removes afterwards; a
// crafted path must lead nowhere outside the output directory.
TEST_F(RestoreCli, ADumpPathFromTheMetadataIsCheckedLikeAnEntryPath) {
  // What a crafted archive would have the restore run, and then delete.
  const fs::path outside = sandbox_.workDir() / "evil.sql";
  // If the restore ran this file, wp_marker would be dropped; if the restore deleted it
  // afterwards, the existence check below would fail.
  WriteFile(outside, "DROP TABLE IF EXISTS `wp_marker`;\n");
  // Each case gives the metadata's dump path and the reason the last line must name.
  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } cases[] = {
      {"climbs out", "crlvn_a_../evil.sql", "\"..\" in its path"},
      {"climbs out after a folder", "crlvn_c_x/../../../evil.sql", "\"..\" in its path"},
      {"absolute", "crlvn_a_" + outside.string(), "absolute path"},
      {"no section tag", "evil.sql.....", "no section tag"},
      {"not in the index", "crlvn_a_other.sql", "no entry of the index has this path"},
      {"a control character", "crlvn_a_crlvn\ndb.sql", "control character in its path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the metadata's databaseFile changes; the archive's entries, the dump among them, stay
    // the usual ones.
    writeArchive(kGoodDump, [&](ArchiveWriter& w) { w.Blog()["databaseFile"] = c.path; });
    const auto before = siteFiles();
    auto r = restore({"--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(lastLine(r.out).find("the archive's metadata names an unusable database dump"),
              std::string::npos)
        << r.out;
    EXPECT_NE(lastLine(r.out).find(c.reason), std::string::npos) << r.out;
    // The outside file is neither run nor deleted.
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(siteFiles(), before);
    EXPECT_EQ(marker(), "live");
    // Exactly the two live tables: no temporary table was made, so the check came before the
    // import began.
    EXPECT_EQ(db_.Tables(), (std::vector<std::string>{"wp_marker", "wp_options"}));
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
         // An entry whose stored bytes cannot yield its 5000 bytes of content, so extracting it
         // fails.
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
    // The case's entry is added after the usual ones.
    writeArchive(kGoodDump, c.add);
    const auto before = siteFiles();
    auto r = restore({"--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // An extraction failure comes before any file move or import, so site, maintenance state and
    // marker are all untouched.
    EXPECT_EQ(siteFiles(), before);
    EXPECT_FALSE(fs::exists(site() / ".maintenance"));
    // The refused entry would land in the work folder or in its parent, depending on which folder
    // its "../.." starts from; neither may hold it.
    EXPECT_FALSE(fs::exists(sandbox_.workDir() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(sandbox_.workDir().parent_path() / "escaped.txt"));
    EXPECT_EQ(marker(), "live");
  }
}

// The dump of this archive is a root file; only the database filters
// decide on it.
TEST_F(RestoreCli, TheRootFiltersLeaveTheDatabaseToItsOwnFilters) {
  // Root files are skipped, yet the dump, itself a root entry, is still imported.
  auto r = restore({"--yes", "--skip-wproot"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(marker(), "restored");
  EXPECT_FALSE(fs::exists(site() / "robots.txt"));

  // Resetting the marker by hand makes the second run's effect on the database visible.
  db_.Exec("UPDATE wp_marker SET v = 'live'");
  r = restore({"--yes", "--only-wproot"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // --only-wproot restores root files only: the database keeps the value set above, and no
  // database settings are printed.
  EXPECT_EQ(marker(), "live");
  EXPECT_EQ(ReadFile(site() / "robots.txt"), "robots");
  EXPECT_EQ(r.out.find("Database Host"), std::string::npos) << r.out;
}

TEST_F(RestoreCli, AnImportThatFailsOnItsLastTableChangesNoFileAndTheRestoreResumes) {
  // kBrokenDump fails at its last statement, after the options and marker tables were already made
  // under the temporary prefix.
  writeArchive(kBrokenDump);
  const auto before = siteFiles();
  auto r = restore({"--yes"});
  ASSERT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("Error 1146"), std::string::npos) << r.out;
  // The dump goes in before any file: the site is as it was, not even in
  // maintenance mode, and everything waits in the output directory.
  EXPECT_EQ(marker(), "live");
  EXPECT_EQ(siteFiles(), before);
  EXPECT_FALSE(fs::exists(site() / ".maintenance"));
  // The extracted files wait in the output directory for a resumed run.
  EXPECT_TRUE(fs::exists(out() / "crlvndb.sql"));
  EXPECT_TRUE(fs::exists(out() / "robots.txt"));

  // The dump is fixed and the restore resumed from the output directory.
  WriteFile(out() / "crlvndb.sql", kGoodDump);
  // --skip-extract reuses what the output directory holds instead of extracting the archive again.
  r = restore({"--yes", "--skip-extract"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(marker(), "restored");
  EXPECT_EQ(ReadFile(site() / "robots.txt"), "robots");
  EXPECT_EQ(ReadFile(site() / "wp-content/themes/new/style.css"), "new theme");
  EXPECT_FALSE(fs::exists(site() / ".maintenance"));
  // The completed resumed run removes the output directory like any complete run.
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(RestoreCli, AFailureInMaintenanceModeSaysSoAndHowToResume) {
  // A file where the plugins folder belongs stops that section.
  writeArchive(kGoodDump,
               [](ArchiveWriter& w) { w.AddFile("crlvn_p_shop/shop.php", "<?php // shop\n"); });
  // A regular file where the plugins folder belongs makes moving the plugin entry fail.
  WriteFile(site() / "wp-content/plugins", "not a folder");
  auto r = restore({"--yes"});
  ASSERT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("runRestore: restorePlugins: "), std::string::npos) << r.out;
  // The notice gives the exact command, with the same --path, --outputdir and archive, that
  // resumes the restore.
  const std::string notice = "The site is in maintenance mode until " + site().string() +
                             "/.maintenance is removed; to resume: coralvane restore "
                             "--skip-extract --path " +
                             site().string() + " --outputdir " + out().string() + " " +
                             archive().string();
  EXPECT_NE(lastLine(r.out).find(notice), std::string::npos) << r.out;
  // This failure leaves the site in maintenance mode, unlike the failures that come before the
  // file moves.
  EXPECT_TRUE(fs::exists(site() / ".maintenance"));
  // The database is still the live one: the imported tables were not put in place before the
  // plugins step failed.
  EXPECT_EQ(marker(), "live");

  // The cause mended, the command given resumes and completes the restore.
  fs::remove(site() / "wp-content/plugins");
  r = restore({"--yes", "--skip-extract"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(marker(), "restored");
  EXPECT_EQ(ReadFile(site() / "wp-content/plugins/shop/shop.php"), "<?php // shop\n");
  EXPECT_FALSE(fs::exists(site() / ".maintenance"));
}

TEST_F(RestoreCli, FilesThatCannotBeMovedAreNamedAndStayInTheOutputDirectory) {
  // Without overwriting, a folder of the site where the backup has a file
  // keeps that file out.
  fs::create_directories(site() / "wp-content/themes/new/style.css");
  // A folder at the path where the backup has a file, with content of its own that must survive.
  WriteFile(site() / "wp-content/themes/new/style.css/inside", "site's");
  // With --overwrite no the site's folder is not replaced, so this one file cannot be moved.
  auto r = restore({"--yes", "--overwrite", "no"});
  ASSERT_EQ(r.exitCode, 1) << r.out;
  // The summary counts the unmoved file and names the folder that still holds it.
  EXPECT_NE(
      r.out.find("error: 1 file could not be moved into the site and remains in " + out().string()),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(out().string() + "/wp-content/themes/new/style.css"), std::string::npos)
      << r.out;
  // The unmoved file stays in the output directory with its backed-up content.
  EXPECT_EQ(ReadFile(out() / "wp-content/themes/new/style.css"), "new theme");
  EXPECT_EQ(ReadFile(site() / "wp-content/themes/new/style.css/inside"), "site's");
  // Everything else is done.
  EXPECT_EQ(marker(), "restored");
  EXPECT_EQ(ReadFile(site() / "robots.txt"), "robots");
  EXPECT_FALSE(fs::exists(site() / ".maintenance"));
}

TEST_F(RestoreCli, AnArchiveAndOutputDirectoryInsideWpContentOutliveTheRestore) {
  // Run from inside wp-content, with the backup kept among the uploads.
  writeArchive(kGoodDump,
               [](ArchiveWriter& w) { w.AddFile("crlvn_u_2024/new.jpg", "new upload"); });
  // The archive is moved among the uploads, a folder the restore replaces.
  const fs::path kept = site() / "wp-content/uploads/backup.crlvn";
  fs::create_directories(kept.parent_path());
  fs::rename(archive(), kept);
  WriteFile(site() / "wp-content/uploads/old.jpg", "old upload");
  // The output directory sits inside wp-content too.
  const fs::path output = site() / "wp-content/coralvane-output";
  // Run directly, since restore() always passes out() and archive().
  auto r = sandbox_.Run({"restore", "--yes", "--path", site().string(), "--outputdir",
                         output.string(), kept.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The kept archive survives although the uploads around it are replaced, as the removal of
  // old.jpg shows.
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(site() / "wp-content/uploads/old.jpg"));
  EXPECT_EQ(ReadFile(site() / "wp-content/uploads/2024/new.jpg"), "new upload");
  EXPECT_EQ(marker(), "restored");
  EXPECT_EQ(ReadFile(site() / "wp-content/themes/new/style.css"), "new theme");
  // The output directory inside wp-content is removed at the end like any other.
  EXPECT_FALSE(fs::exists(output));
}

// Clearing the output directory first would delete an archive kept inside
// it: the restore refuses before any change.
TEST_F(RestoreCli, AnArchiveInsideTheOutputDirectoryIsNeverCleared) {
  // The archive lies inside the output directory, next to a file of the user's own.
  const fs::path kept = out() / "backups/backup.crlvn";
  fs::create_directories(kept.parent_path());
  fs::rename(archive(), kept);
  // Kept to show afterwards that merging into the output directory neither replaced nor shortened
  // the archive.
  const size_t archiveSize = fs::file_size(kept);
  WriteFile(out() / "notes.txt", "mine");
  const auto before = siteFiles();
  // Like restore(), but with the archive path that lies inside the output directory.
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"restore",       "--yes",       "--path",
                                    site().string(), "--outputdir", out().string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(kept.string());
    return sandbox_.Run(all);
  };
  // Without --overwrite no, the output directory would be cleared first, so the run must refuse
  // and leave both the archive and notes.txt.
  auto r = run({});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(lastLine(r.out).find("refusing to clear the output directory " + out().string()),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(ReadFile(out() / "notes.txt"), "mine");
  EXPECT_EQ(siteFiles(), before);
  EXPECT_EQ(marker(), "live");

  // Merged into the output directory, the archive is not taken for a file
  // of the backup: it stays there and never reaches the site.
  r = run({"--overwrite", "no"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadFile(kept).size(), archiveSize);
  // The archive did not reach the site as backups/backup.crlvn.
  EXPECT_FALSE(fs::exists(site() / "backups/backup.crlvn"));
  EXPECT_EQ(ReadFile(site() / "robots.txt"), "robots");
  EXPECT_EQ(marker(), "restored");
}

// A filtered restore leaves sections in the archive that a later run may
// want: any one filter keeps the output directory.
TEST_F(RestoreCli, AnyOneFilterKeepsTheOutputDirectory) {
  // A file for every section, so that no filter selects nothing.
  const auto everySection = [](ArchiveWriter& w) {
    w.AddFile("crlvn_c_index.php", "<?php\n");
    w.AddFile("crlvn_c_advanced-cache.php", "<?php\n");
    w.AddFile("crlvn_p_shop/shop.php", "<?php\n");
    w.AddFile("crlvn_m_loader.php", "<?php\n");
    w.AddFile("crlvn_u_2024/a.jpg", "jpg");
    w.AddFile("crlvn_l_de_DE.mo", "mo");
  };
  // Filters by file name, and one combination of a section filter with a file filter.
  std::vector<std::vector<std::string>> filters = {{"--only-file", "robots"},
                                                   {"--skip-file", "robots"},
                                                   {"--skip-themes", "--only-file", "php"}};
  // For every section filter, one run that restores only that section and one that skips it.
  for (const auto& filter : types::kSectionFilters) {
    filters.push_back({std::string("--only-") + filter.flag});
    filters.push_back({std::string("--skip-") + filter.flag});
  }
  for (const auto& args : filters) {
    SCOPED_TRACE(util::Join(args, " "));
    writeArchive(kGoodDump, everySection);
    std::vector<std::string> all = {"--yes"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = restore(all);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Any filter leaves the output directory in place.
    EXPECT_TRUE(fs::is_directory(out()));
    // Removed by hand and the site reset, so each run starts as the first one did; the database is
    // not reset between runs.
    fs::remove_all(out());
    resetSite();
  }
  // And unfiltered, the emptied output directory goes.
  auto r = restore({"--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(RestoreCli, ATrailingSlashOfTheSiteUrlIsNotCopiedIntoTheRewrittenUrls) {
  // An extra marker row holding the old URL followed by a path.
  writeArchive(
      kGoodDump +
      "INSERT INTO `{CRLVN_TMP_PREFIX}marker` VALUES ('https://old.example.com/hello/');\n");
  // The site URL is given with a trailing slash.
  auto r = restore({"--yes", "--site-url", std::string(kSiteUrl) + "/"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(db_.Column("SELECT v FROM wp_marker ORDER BY v"),
            (std::vector<std::string>{std::string(kSiteUrl) + "/hello/", "restored"}));
  // siteurl itself is stored without the trailing slash.
  EXPECT_EQ(db_.Column("SELECT option_value FROM wp_options WHERE option_name='siteurl'"),
            std::vector<std::string>{kSiteUrl});
}

TEST_F(RestoreCli, RowsTheServerRefusesAreCountedAndStrictRefusesThemBeforeAnyChange) {
  // The row with option_id 2 repeats the key of kGoodDump's home row, so the server refuses it;
  // the rows with ids 3 and 4 follow in the same table.
  const std::string dump =
      kGoodDump + "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES ('2','again','x');\n" +
      "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES ('3','blogname','Restored');\n" +
      "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES ('4','blogdescription','Again');\n";
  writeArchive(dump);
  const auto before = siteFiles();
  // With --strict, a single refused row fails the whole restore.
  auto r = restore({"--yes", "--strict"});
  ASSERT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("--strict is set; the site was not changed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Duplicate entry"), std::string::npos) << r.out;
  // The refusal came before any file was moved or table put in place.
  EXPECT_EQ(siteFiles(), before);
  EXPECT_FALSE(fs::exists(site() / ".maintenance"));
  EXPECT_EQ(marker(), "live");

  // Without --strict the restore completes and its last lines count what
  // was skipped; the other rows of the same batch landed.
  r = restore({"--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const size_t done = r.out.find("Restoration completed successfully");
  const size_t warning =
      r.out.find("Warning: the server refused 1 row of the dump, which the import skipped");
  ASSERT_NE(warning, std::string::npos) << r.out;
  // The warning comes after the completion line.
  EXPECT_LT(done, warning);
  // The warning is followed by the server's own reason for the refused row.
  EXPECT_NE(r.out.find("Duplicate entry", warning), std::string::npos) << r.out;
  // blogname, a row after the refused one, is in place.
  EXPECT_EQ(db_.Column("SELECT option_value FROM wp_options WHERE option_name='blogname'"),
            std::vector<std::string>{"Restored"});
}

}  // namespace
}  // namespace coralvane::testing
