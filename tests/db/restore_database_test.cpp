// The database import against the private test server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache.h"
#include "restore/restore_database_executor.h"
#include "support/test_database.h"
#include "support/testutil.h"
#include "util/hash.h"

namespace coralvane::restore {
namespace {

using coralvane::testing::TempDir;
using coralvane::testing::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

// The URL that the metadata and the dumps carry; rows holding it get rewritten.
constexpr const char* kOldUrl = "https://old.example.com";
// The target URL that options() passes; rewritten values must hold it.
constexpr const char* kNewUrl = "https://new.example.org";

// Quotes each value as given and joins them into one INSERT on the temporary prefix placeholder;
// quotes or backslashes inside a value are not escaped, so callers write them escaped. row("a",
// {"1", "one"}) gives "INSERT INTO `{CRLVN_TMP_PREFIX}a` VALUES ('1','one');".
std::string row(const std::string& table, const std::vector<std::string>& values) {
  std::string line = "INSERT INTO `{CRLVN_TMP_PREFIX}" + table + "` VALUES (";
  for (size_t i = 0; i < values.size(); ++i) line += (i ? ",'" : "'") + values[i] + "'";
  return line + ");";
}

// Without columns the table has an int primary key id and a longtext v, so a repeated id is a row
// the server refuses; given columns replace that whole list.
std::string create(const std::string& table, const std::string& columns = "") {
  return "CREATE TABLE `{CRLVN_TMP_PREFIX}" + table + "` (" +
         (columns.empty() ? "`id` int NOT NULL, `v` longtext, PRIMARY KEY (`id`)" : columns) +
         ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;";
}

// Each test runs an executor on a dump in its own temporary work folder against a private
// database, and captures what the reporter writes.
class RestoreDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working path points at the temporary folder, where the cache lives, as the test that
    // removes work_/"cache" shows, so no test reads another test's cached line count or long
    // names.
    setenv("CRLVNCLI_WORKING_PATH", work_.str().c_str(), 1);
    metadata_.DbPrefix = "wp_";
    metadata_.SiteUrl = kOldUrl;
    metadata_.HomeUrl = kOldUrl;
    metadata_.DbFileSize = 1234;
  }
  // Unset so the variable does not carry into later tests.
  void TearDown() override { unsetenv("CRLVNCLI_WORKING_PATH"); }

  // Writes the dump, one line per entry, each followed by a line feed
  // unless finalFeed is false for the last.
  void writeDump(const std::vector<std::string>& lines, bool finalFeed = true) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      if (i + 1 < lines.size() || finalFeed) text += '\n';
    }
    coralvane::testing::WriteFile(dumpPath(), text);
  }
  std::string dumpPath() const { return (work_ / "crlvndb.sql").string(); }

  // DbFile points at the dump; the new URLs make the executor rewrite values holding kOldUrl to
  // kNewUrl.
  types::Options options() {
    types::Options o = db_.TcpOptions();
    o.DbFile = dumpPath();
    o.SiteUrl = kNewUrl;
    o.HomeUrl = kNewUrl;
    return o;
  }

  // Clears the captured output, builds a reporter that appends to it and reports a terminal as
  // terminal_ says, runs the executor and copies its counters even when the run failed, so a test
  // can inspect a failed import too.
  Result<void> run(types::Options o, std::function<bool()> interrupted = {}, bool bulk = true) {
    output_.clear();
    Reporter reporter{.prefix = "Restore",
                      .quiet = false,
                      .write = [this](std::string_view text) { output_ += text; },
                      .terminal = terminal_};
    RestoreDatabaseExecutor executor(o, metadata_, reporter);
    // An empty function leaves the executor without an interrupt check.
    executor.isInterrupted = std::move(interrupted);
    executor.useBulkInsert = bulk;
    auto result = executor.Execute();
    totalLines_ = executor.state.totalLines;
    report_ = executor.report;
    batches_ = executor.batchesSent;
    bulkBatches_ = executor.bulkBatchesSent;
    return result;
  }
  Result<void> run() { return run(options()); }

  // Names under the temporary prefix: what an import left without putting it in place.
  std::vector<std::string> tempTables() {
    std::vector<std::string> temps;
    for (const std::string& t : db_.Tables()) {
      if (t.starts_with("crlvntmp_")) temps.push_back(t);
    }
    return temps;
  }

  TempDir work_;
  TestDatabase db_;
  types::Metadata metadata_;
  std::string output_;
  // Whether the reporter stands for a terminal.
  bool terminal_ = true;
  // The number of lines the executor counted in the dump.
  int64_t totalLines_ = 0;
  ImportReport report_;
  // Batches sent in all, and how many of them went the bulk way.
  int64_t batches_ = 0;
  int64_t bulkBatches_ = 0;
};

TEST_F(RestoreDatabase, BatchesEndAtATableChangeTheLimitAndTheLastLine) {
  const std::string big(700000, 'x');  // three of them pass the 2 MiB batch limit
  // Sixteen lines: the comment, four CREATE TABLEs and eleven rows. The dump's eighth line repeats
  // a's id 1, its fourteenth c's id 3 and its sixteenth d's id 1.
  writeDump({
      "-- rows of four tables",
      create("a"),
      create("b"),
      create("c"),
      create("d"),
      row("a", {"1", "one"}),
      row("a", {"2", "two"}),
      row("a", {"1", "again"}),
      row("b", {"1", "b1"}),
      row("b", {"2", "b2"}),
      row("c", {"1", big}),
      row("c", {"2", big}),
      row("c", {"3", big}),
      row("c", {"3", "dup"}),
      row("d", {"1", "batched"}),
      row("d", {"1", "last line"}),
  });
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  // The count includes the comment line.
  EXPECT_EQ(totalLines_, 16);
  // a, b, c up to the limit, c after it, and d's first row, which the last
  // line, run on its own, follows.
  EXPECT_EQ(batches_, 5);

  // A refused row costs only itself, its batch's other rows land.
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_a"), (Rows{{"1", "one"}, {"2", "two"}}));
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_b"), (Rows{{"1", "b1"}, {"2", "b2"}}));
  EXPECT_EQ(db_.Column("SELECT id FROM wp_c"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_d"), (Rows{{"1", "batched"}}));
  EXPECT_NE(
      output_.find("error: Error 1062 (23000): Duplicate entry '1' for key 'PRIMARY' (line 8)"),
      std::string::npos)
      << output_;
  // Each refused row is reported with its own line of the dump.
  EXPECT_NE(output_.find("Duplicate entry '3' for key 'PRIMARY' (line 14)"), std::string::npos);
  EXPECT_NE(output_.find("Duplicate entry '1' for key 'PRIMARY' (line 16)"), std::string::npos);
  // Three rows refused, and no statement.
  EXPECT_EQ(report_.skippedRows, 3);
  EXPECT_EQ(report_.skippedStatements, 0);
  // No temporary table remains after a successful import.
  EXPECT_EQ(tempTables(), std::vector<std::string>{});
}

TEST_F(RestoreDatabase, ARefusedRowOfABatchCostsOnlyThatRow) {
  // A plugin's postmeta with one duplicate key among its thirteen rows.
  std::vector<std::string> lines = {create("postmeta")};
  // Twelve rows with ids 1 to 12.
  for (int id = 1; id <= 12; ++id) {
    lines.push_back(row("postmeta", {std::to_string(id), "value " + std::to_string(id)}));
  }
  // After the CREATE and the rows with ids 1 to 5, the duplicate of id 3 becomes the dump's
  // seventh line.
  lines.insert(lines.begin() + 6, row("postmeta", {"3", "duplicate"}));  // line 7
  const std::string duplicate = "line 7: Error 1062 (23000): Duplicate entry '3' for key 'PRIMARY'";
  std::vector<std::string> all;
  for (int id = 1; id <= 12; ++id) all.push_back(std::to_string(id));

  struct Case {
    const char* name;
    bool bulk;
    std::vector<std::string> extra;  // more rows of the table, at the end
    int64_t skipped;
  };
  const Case cases[] = {
      {"statement text", false, {}, 1},
      {"bulk protocol", true, {}, 1},
      // A row the server cannot parse is lost alone too (error 1064).
      {"syntax error",
       false,
       {"INSERT INTO `{CRLVN_TMP_PREFIX}postmeta` VALUES ('13','a',);",
        row("postmeta", {"14", "after"})},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> dump = lines;
    // The extra rows follow the twelve, and "-- end" closes the dump.
    dump.insert(dump.end(), c.extra.begin(), c.extra.end());
    dump.push_back("-- end");
    writeDump(dump);
    auto result = run(options(), {}, c.bulk);
    ASSERT_TRUE(result) << result.error().message;
    // With bulk on, all rows of the table go in one bulk batch.
    EXPECT_EQ(bulkBatches_, c.bulk ? 1 : 0);
    std::vector<std::string> want = all;
    if (!c.extra.empty()) want.push_back("14");
    EXPECT_EQ(db_.Column("SELECT id FROM wp_postmeta ORDER BY id"), want);
    // The first row with id 3 stays; the duplicate does not replace it.
    EXPECT_EQ(db_.Column("SELECT v FROM wp_postmeta WHERE id = 3"),
              std::vector<std::string>{"value 3"});
    EXPECT_EQ(report_.skippedRows, c.skipped);
    EXPECT_EQ(report_.skippedStatements, 0);
    // One recorded error for each skipped row.
    ASSERT_EQ(report_.firstErrors.size(), static_cast<size_t>(c.skipped));
    EXPECT_EQ(report_.firstErrors[0], duplicate);
    if (c.skipped == 2) {
      EXPECT_TRUE(report_.firstErrors[1].starts_with(
          "line 15: Error 1064 (42000): You have an error in your SQL syntax"))
          << report_.firstErrors[1];
    }
    EXPECT_NE(output_.find("error: Error 1062 (23000): Duplicate entry '3' for key 'PRIMARY' "
                           "(line 7)\n"),
              std::string::npos)
        << output_;
  }
}

TEST_F(RestoreDatabase, TheReportKeepsTheFirstFiveSkippedLines) {
  std::vector<std::string> lines = {
      create("t"),
      "INSERT INTO `{CRLVN_TMP_PREFIX}t` VALUES ('1','no semicolon')",
      "INSERT INTO `{CRLVN_TMP_PREFIX}t` SET `id`='2';",
      "CREATE TABLE `{CRLVN_TMP_PREFIX}broken` (;",
  };
  for (int id = 1; id <= 4; ++id) lines.push_back(row("t", {"9", "dup"}));
  lines.push_back("-- end");
  writeDump(lines);
  ASSERT_TRUE(run());
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_t"), (Rows{{"9", "dup"}}));
  EXPECT_EQ(report_.skippedRows, 5);
  EXPECT_EQ(report_.skippedStatements, 1);
  // Six errors in all, but only five recorded: the repeat on the dump's eighth line is left out.
  ASSERT_EQ(report_.firstErrors.size(), 5u);
  EXPECT_EQ(report_.firstErrors[0],
            "line 2: Skipping query because it does not end with a semi-colon");
  EXPECT_EQ(report_.firstErrors[1],
            "line 3: Skipping query because it does not contain a valid VALUES clause");
  EXPECT_TRUE(report_.firstErrors[2].starts_with("line 4: Error 1064 (42000): "))
      << report_.firstErrors[2];
  EXPECT_EQ(report_.firstErrors[3],
            "line 6: Error 1062 (23000): Duplicate entry '9' for key 'PRIMARY'");
  EXPECT_EQ(report_.firstErrors[4],
            "line 7: Error 1062 (23000): Duplicate entry '9' for key 'PRIMARY'");
}

TEST_F(RestoreDatabase, ErrorsAreToleratedByTheirNumberInAnyLanguage) {
  // The session's messages in German: no English text to recognise them by.
  writeDump({
      "SET lc_messages = 'de_DE';",
      create("t"),
      row("t", {"1", "a"}),
      row("t", {"1", "doppelt"}),
      row("t", {"2", "b"}),
      "CREATE TABLE `{CRLVN_TMP_PREFIX}kaputt` (;",
      row("t", {"3", "c"}),
  });
  // The SET in the dump switches the session's message language, so errors can be told apart only
  // by their number.
  auto result = run();
  ASSERT_TRUE(result) << result.error().message << "\n" << output_;
  // Id 3, after the broken CREATE, still lands: a refused statement is skipped like a refused row.
  EXPECT_EQ(db_.Column("SELECT id FROM wp_t ORDER BY id"),
            (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(report_.skippedRows, 1);
  EXPECT_EQ(report_.skippedStatements, 1);
  ASSERT_EQ(report_.firstErrors.size(), 2u);
  EXPECT_EQ(report_.firstErrors[0],
            "line 4: Error 1062 (23000): Doppelter Eintrag '1' für Schlüssel 'PRIMARY'");
  EXPECT_TRUE(report_.firstErrors[1].starts_with("line 6: Error 1064 (42000): "))
      << report_.firstErrors[1];
  EXPECT_EQ(report_.firstErrors[1].find("You have an error"), std::string::npos);
}

TEST_F(RestoreDatabase, RowsRunBeforeTheStatementsThatFollowThemInTheDump) {
  // Each later statement changes what the rows before it store, had they
  // run after it: the client's character set, the table they go into, the
  // value an UPDATE sets.
  writeDump({
      create("names"),
      create("latin"),
      row("names", {"1", "caf\xc3\xa9"}),  // UTF-8, in the session's utf8mb4
      row("names", {"2", "caf\xc3\xa9"}),
      "SET NAMES latin1;",
      row("latin", {"1", "caf\xe9"}),
      "SET NAMES utf8mb4;",
      create("recreated"),
      row("recreated", {"1", "old table"}),
      row("recreated", {"2", "old table"}),
      "DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}recreated`;",
      create("recreated"),
      row("recreated", {"3", "new table"}),
      create("updated"),
      row("updated", {"1", "as dumped"}),
      row("updated", {"2", "as dumped"}),
      "UPDATE `{CRLVN_TMP_PREFIX}updated` SET `v` = 'updated';",
      row("updated", {"3", "after"}),
      "-- end",
  });
  auto result = run();
  ASSERT_TRUE(result) << result.error().message << "\n" << output_;
  // Both rows sent under utf8mb4 store the bytes as sent.
  EXPECT_EQ(db_.Rows("SELECT id, HEX(v) FROM wp_names"),
            (Rows{{"1", "636166C3A9"}, {"2", "636166C3A9"}}));
  // The latin1 row stores the same bytes as the utf8mb4 rows: it was sent while SET NAMES latin1
  // was in force, so its pending batch ran before the next SET NAMES.
  EXPECT_EQ(db_.Rows("SELECT id, HEX(v) FROM wp_latin"), (Rows{{"1", "636166C3A9"}}));
  // Only the new table's row: the two old rows went into the table that the DROP removed.
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_recreated"), (Rows{{"3", "new table"}}));
  // Ids 1 and 2 took the UPDATE, so they were already in the table when it ran; id 3 came after
  // it.
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_updated"),
            (Rows{{"1", "updated"}, {"2", "updated"}, {"3", "after"}}));
}

TEST_F(RestoreDatabase, TheOpenBatchRunsAtTheEndAlsoAfterAComment) {
  // No line feed after the final comment line.
  writeDump({create("t"), row("t", {"1", "a"}), row("t", {"2", "b"}), "-- end of dump"}, false);
  ASSERT_TRUE(run());
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_t"), (Rows{{"1", "a"}, {"2", "b"}}));
}

TEST_F(RestoreDatabase, SingleRowModeCommitsRowByRow) {
  writeDump({create("t"), row("t", {"1", "a"}), row("t", {"2", "b"}), row("t", {"1", "dup"}),
             row("t", {"3", "c"}), "-- end"});
  types::Options o = options();
  // One row at a time, with a batch size of 2.
  o.IsDbInsertSingleRow = true;
  o.DbInsertQueryBatchSize = 2;
  ASSERT_TRUE(run(o));
  // The duplicate costs only itself; id 3 after it still lands.
  EXPECT_EQ(db_.Column("SELECT id FROM wp_t"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(RestoreDatabase, BadLinesAreShownAndSkipped) {
  writeDump({
      create("t"),
      "INSERT INTO `{CRLVN_TMP_PREFIX}t` VALUES ('1','no semicolon')",
      "INSERT INTO `{CRLVN_TMP_PREFIX}t` SET `id`='2';",
      "CREATE TABLE `{CRLVN_TMP_PREFIX}broken` (;",
      row("t", {"3", "kept"}),
      "START TRANSACTION;",
      "   ",
      "# a comment",
      row("t", {"4", "kept too"}),
      "commit;",
  });
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  // START TRANSACTION, the blank line, the # comment and commit neither stop the import nor drop a
  // row.
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_t"), (Rows{{"3", "kept"}, {"4", "kept too"}}));
  // Each skipped line is shown with "error:" and, for the importer's own checks, its line of the
  // dump.
  for (const char* shown : {
           "error: Skipping query because it does not end with a semi-colon (line 2)\n",
           "error: Skipping query because it does not contain a valid VALUES clause (line 3)\n",
           "error: Error 1064 (42000): You have an error in your SQL syntax",
       }) {
    EXPECT_NE(output_.find(shown), std::string::npos) << shown << "\n" << output_;
  }
}

TEST_F(RestoreDatabase, StatementsTheServerRejectsAreRewrittenAndRetried) {
  // 65 characters, one more than the server's 64 bytes for a name.
  const std::string longKey(65, 'k');
  writeDump({
      create("longkey", "`a` int, KEY `" + longKey + "` (`a`)"),
      "CREATE TABLE `{CRLVN_TMP_PREFIX}compact` (`a` varchar(255) CHARACTER SET utf8mb4, UNIQUE "
      "KEY `a` (`a`)) ROW_FORMAT=COMPACT ENGINE=InnoDB;",
      "CREATE TABLE `{CRLVN_TMP_PREFIX}memory` (`a` varchar(100), FULLTEXT KEY `ft` (`a`)) "
      "ENGINE=MEMORY;",
      row("longkey", {"1"}),
      row("compact", {"x"}),
      row("memory", {"y"}),
  });
  auto result = run();
  ASSERT_TRUE(result) << result.error().message << "\n" << output_;
  // All three tables exist under wp_ after their statements were rewritten and retried.
  EXPECT_EQ(db_.Tables(), (std::vector<std::string>{"wp_compact", "wp_longkey", "wp_memory"}));
  // The MEMORY table takes its row once FULLTEXT was removed.
  EXPECT_EQ(db_.Column("SELECT a FROM wp_memory"), std::vector<std::string>{"y"});
  for (const std::string& shown : {
           "error: Key identifier `" + longKey +
               "` exceeds the character limits, it is now shortened to `crlvntmp_",
           std::string("error: Row format changed to DYNAMIC, as it would exceed the maximum "
                       "length according to current MySQL settings (line 2)"),
           std::string("error: FULLTEXT removed from query, as current MySQL version does not "
                       "support it (line 3)"),
       }) {
    EXPECT_NE(output_.find(shown), std::string::npos) << shown << "\n" << output_;
  }
}

TEST_F(RestoreDatabase, CompatibilityFixOnTheConnection) {
  handler::DbHandler h;
  h.Options = db_.TcpOptions();
  ASSERT_TRUE(h.Connect());

  std::string myisam = "CREATE TABLE m (a int) ENGINE=MyISAM";
  // The fix returns whether it rewrote the statement and the note to show, and rewrites the
  // statement in place: ENGINE=MyISAM becomes ENGINE=InnoDB.
  EXPECT_EQ(h.CompatibilityFix(1030, "Error 1030 (HY000): Got error", myisam),
            std::pair(true, std::string("Engine changed to InnoDB, MySQL server does not support "
                                        "MyISAM")));
  EXPECT_EQ(myisam, "CREATE TABLE m (a int) ENGINE=InnoDB");

  // A key that is too long in utf8mb4 fits in utf8: the fix of old servers.
  std::string wide = "CREATE TABLE w (a varchar(1000) CHARACTER SET utf8mb4, PRIMARY KEY (a))";
  // The statement really fails on this server, which gives the fix the server's own error number
  // and message.
  auto failed = h.DB->Exec(wide);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 1071);
  // A copy, so wide stays unrewritten for the call after the version is set.
  std::string retried = wide;
  // On this server's version the fix for this error does not apply.
  EXPECT_EQ(h.CompatibilityFix(1071, failed.error().message, retried),
            std::pair(false, std::string()));
  // With an older server's version set, the same error is fixed by changing the encoding.
  h.Version = "5.6.51";
  EXPECT_EQ(h.CompatibilityFix(1071, failed.error().message, wide),
            std::pair(true, std::string("Encoding changed to UTF8 from UTF8MB4, as current MySQL "
                                        "version max key length support is 767 bytes")));
  // Both tables exist although the test ran neither statement successfully: the fix runs the
  // rewritten statement itself.
  EXPECT_EQ(db_.Tables(), (std::vector<std::string>{"m", "w"}));

  std::string other = "INSERT INTO nothing VALUES (1)";
  // Other error numbers, or none, get no fix.
  EXPECT_EQ(h.CompatibilityFix(1146, "Error 1146", other), std::pair(false, std::string()));
  EXPECT_EQ(h.CompatibilityFix(0, "no number", other), std::pair(false, std::string()));
}

TEST_F(RestoreDatabase, AStatementThatCannotBeFixedEndsTheImport) {
  // A live table the failed import must not change.
  db_.Exec("CREATE TABLE wp_t (id int PRIMARY KEY, v text)");
  db_.Exec("INSERT INTO wp_t VALUES (1, 'live')");
  // The wide key fails before the row with id 2 is read.
  writeDump({create("t"), row("t", {"1", "new"}),
             create("wide", "`a` varchar(1000) CHARACTER SET utf8mb4, PRIMARY KEY (`a`)"),
             row("t", {"2", "never"})});
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Error 1071 (42000): Specified key was too long; max key length is 3072 bytes");
  // The live table keeps its row: nothing was put in place.
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_t"), (Rows{{"1", "live"}}));
}

TEST_F(RestoreDatabase, ALineLongerThanTheServerAcceptsEndsTheImport) {
  // No statement longer than max_allowed_packet (16 MiB here) can be sent,
  // so reading stops there instead of holding the whole line.
  writeDump({create("t"), row("t", {"1", std::string(17 << 20, 'z')}), row("t", {"2", "b"})});
  // 17 << 20 is 17,825,792 bytes, above the 16,777,216 that the message names.
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "restoreDatabase: a statement longer than the server's max_allowed_packet: line 2 is "
            "longer than 16777216 bytes");
  // The temporary table made before the long line stays behind; the next import clears such
  // leftovers, as the interrupted import test shows.
  EXPECT_EQ(tempTables(), std::vector<std::string>{"crlvntmp_t"});
}

TEST_F(RestoreDatabase, LongTableNamesGetTheirLongFinalName) {
  const std::string rest(61, 'n');  // 70 bytes with the temporary prefix, 64 with "wp_"
  writeDump({
      "DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}" + rest + "`;",
      create(rest),
      row(rest, {"1", "a"}),
      row(rest, {"2", "b"}),
      row(rest, {"3", "c"}),
  });
  auto result = run();
  ASSERT_TRUE(result) << result.error().message << output_;
  // Only the final table: the temporary one, under its hashed name, got its full final name.
  EXPECT_EQ(db_.Tables(), std::vector<std::string>{"wp_" + rest});
  EXPECT_EQ(db_.Column("SELECT v FROM `wp_" + rest + "`"),
            (std::vector<std::string>{"a", "b", "c"}));
  // The cache maps the hashed temporary name, crlvntmp_ followed by the MD5 of the full temporary
  // name, back to that full name.
  auto stored = cache::Get("crlvntmp_" + util::MD5Hash("crlvntmp_" + rest));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "crlvntmp_" + rest);
}

// The server's general log while it lives, read back as the statements of
// the connections that opened one database.
class GeneralLog {
 public:
  // Saves the current general_log and log_output, then logs into the mysql.general_log table; both
  // settings are global, so the whole server logs while this object lives.
  explicit GeneralLog(TestDatabase& db) : db_(db) {
    saved_ = db_.Rows("SELECT @@global.general_log, @@global.log_output")[0];
    db_.Exec("SET GLOBAL log_output = 'TABLE'");
    db_.Exec("SET GLOBAL general_log = ON");
  }
  // Puts both saved settings back.
  ~GeneralLog() {
    db_.Exec("SET GLOBAL general_log = " + saved_[0]);
    db_.Exec("SET GLOBAL log_output = '" + saved_[1] + "'");
  }
  // Only statements of the threads whose Connect entry names this database, in logged order, so
  // other connections to the server are left out.
  std::vector<std::string> Statements() {
    return db_.Column(
        "SELECT CONVERT(argument USING utf8mb4) FROM mysql.general_log WHERE command_type = "
        "'Query' AND thread_id IN (SELECT thread_id FROM mysql.general_log WHERE command_type = "
        "'Connect' AND argument LIKE '% on " +
        db_.name() + " %') ORDER BY event_time");
  }

 private:
  TestDatabase& db_;
  std::vector<std::string> saved_;
};

TEST_F(RestoreDatabase, ViewsAreReplacedInPlaceUnderTheTargetPrefix) {
  db_.Exec("CREATE TABLE wp_posts (id int PRIMARY KEY, v text)");
  // A live view whose WHERE clause matches no row, so its replacement by the restored definition
  // can be seen.
  db_.Exec("CREATE VIEW wp_published AS SELECT id FROM wp_posts WHERE id < 0");
  writeDump({
      create("posts"),
      row("posts", {"1", "publish"}),
      row("posts", {"2", "draft"}),
      "CREATE ALGORITHM=UNDEFINED DEFINER=`someone`@`%` SQL SECURITY DEFINER VIEW "
      "`{CRLVN_TMP_PREFIX}published` AS select `p`.`id` AS `id` from `{CRLVN_TMP_PREFIX}posts` "
      "`p` where `p`.`v` = 'publish';",
  });
  std::vector<std::string> statements;
  {
    // Logging covers only run(); the block ends before the checks, so the server's settings are
    // back before any assertion.
    GeneralLog log(db_);
    auto result = run();
    ASSERT_TRUE(result) << result.error().message << output_;
    statements = log.Statements();
  }
  EXPECT_EQ(db_.Tables(), (std::vector<std::string>{"wp_posts", "wp_published"}));
  // Only id 1 has 'publish': the view now uses the restored definition.
  EXPECT_EQ(db_.Column("SELECT id FROM wp_published"), std::vector<std::string>{"1"});
  auto definition = db_.Rows("SHOW CREATE VIEW wp_published");
  ASSERT_EQ(definition.size(), 1u);
  EXPECT_NE(definition[0][1].find("`wp_posts`"), std::string::npos) << definition[0][1];
  // No temporary name is left in the stored definition.
  EXPECT_EQ(definition[0][1].find("crlvntmp_"), std::string::npos) << definition[0][1];

  // The live view is replaced, never dropped first: the site always has it.
  ASSERT_FALSE(statements.empty());
  int replaced = 0;
  for (const std::string& statement : statements) {
    EXPECT_FALSE(statement.starts_with("DROP VIEW") &&
                 statement.find("`wp_published`") != std::string::npos)
        << statement;
    // The expected statement has no DEFINER clause, although the dump's view had one.
    if (statement.starts_with("CREATE OR REPLACE ALGORITHM=UNDEFINED SQL SECURITY DEFINER VIEW "
                              "`wp_published` AS select")) {
      ++replaced;
    }
  }
  EXPECT_EQ(replaced, 1) << ::testing::PrintToString(statements);
}

TEST_F(RestoreDatabase, WhatCannotBePutInPlaceFailsTheSwapByName) {
  // A target prefix longer than the temporary one: two plugin tables whose
  // names fit under "crlvntmp_" pass the server's 64 bytes under it. A view
  // of the backup whose name the site uses for a table cannot replace it.
  const std::string longA = "plugin_a_" + std::string(42, 'a');
  const std::string longB = "plugin_b_" + std::string(42, 'b');
  const std::string prefix = "wp_staging_copy_";
  // A table where the backup has a view named stats.
  db_.Exec("CREATE TABLE wp_staging_copy_stats (id int)");
  db_.Exec("CREATE TABLE wp_staging_copy_posts (id int PRIMARY KEY, v text)");
  db_.Exec("INSERT INTO wp_staging_copy_posts VALUES (1, 'live')");
  writeDump({
      create("posts"),
      row("posts", {"1", "restored"}),
      create(longB),
      create(longA),
      row(longA, {"1", "a"}),
      "CREATE VIEW `{CRLVN_TMP_PREFIX}stats` AS select 1 AS `one`;",
      "CREATE VIEW `{CRLVN_TMP_PREFIX}recent` AS select `id` from `{CRLVN_TMP_PREFIX}posts`;",
  });
  types::Options o = options();
  o.DbPrefix = prefix;
  o.IsOverwriteDb = false;  // which would drop the site's stats table
  auto result = run(o);
  ASSERT_FALSE(result);
  // Both long tables are named in the one error, with the server's refusal of the first.
  EXPECT_EQ(result.error().message,
            "restoreDbTables: 2 tables could not be put in place and remain as crlvntmp_" + longA +
                ", crlvntmp_" + longB + ": Error 1103 (42000): Incorrect table name '" + prefix +
                longA + "'")
      << output_;
  // Everything else is in place, views included.
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_staging_copy_posts"), (Rows{{"1", "restored"}}));
  // The view recent is put in place although other objects failed.
  EXPECT_EQ(db_.Column("SELECT id FROM wp_staging_copy_recent"), std::vector<std::string>{"1"});
  // What failed remains under the temporary prefix, beside what was placed and the site's own
  // stats table.
  EXPECT_EQ(db_.Tables(), (std::vector<std::string>{
                              "crlvntmp_" + longA,
                              "crlvntmp_" + longB,
                              "crlvntmp_stats",
                              "wp_staging_copy_posts",
                              "wp_staging_copy_recent",
                              "wp_staging_copy_stats",
                          }));

  // With every table placed, the view alone fails the swap.
  writeDump({create("posts"), row("posts", {"2", "again"}),
             "CREATE VIEW `{CRLVN_TMP_PREFIX}stats` AS select 1 AS `one`;"});
  // A second import whose only failure is the view.
  result = run(o);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "restoreDbViewTables: 1 view could not be put in place and remains as crlvntmp_stats: "
            "Error 1347 (HY000): '" +
                db_.name() + ".wp_staging_copy_stats' is not of type 'VIEW'");
  // posts is replaced although the view failed.
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_staging_copy_posts"), (Rows{{"2", "again"}}));
}

TEST_F(RestoreDatabase, OverwriteDbRemovesWhatTheBackupDoesNotHave) {
  // Both settings run against the same database; CREATE OR REPLACE gives each pass the same site
  // tables.
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    for (const char* table : {"wp_posts", "wp_plugin_data", "wp_links", "wpXplugin", "other"}) {
      db_.Exec(std::string("CREATE OR REPLACE TABLE ") + table + " (id int)");
    }
    db_.Exec("CREATE OR REPLACE VIEW wp_plugin_view AS SELECT 1 AS one");
    writeDump({create("posts"), row("posts", {"1", "new"}), create("options"),
               row("options", {"1", "siteurl"})});
    types::Options o = options();
    o.IsOverwriteDb = overwrite;
    auto result = run(o);
    ASSERT_TRUE(result) << result.error().message;
    // With overwrite, wp_plugin_data and wp_plugin_view, which the backup lacks, are removed,
    // while wp_links, wpXplugin, which differs from the prefix only where its underscore stands,
    // and other are kept.
    std::vector<std::string> want = {"other", "wpXplugin", "wp_links", "wp_options", "wp_posts"};
    if (!overwrite)
      want = {"other",          "wpXplugin",      "wp_links", "wp_options",
              "wp_plugin_data", "wp_plugin_view", "wp_posts"};
    EXPECT_EQ(db_.Tables(), want);
    // wp_posts holds the backup's row under either setting.
    EXPECT_EQ(db_.Rows("SELECT * FROM wp_posts"), (Rows{{"1", "new"}}));
  }
}

TEST_F(RestoreDatabase, OverwriteDbRemovesNothingWhenTheImportMadeNoTable) {
  const std::vector<std::string> site = {"other", "wp_options", "wp_plugin_data", "wp_plugin_view",
                                         "wp_posts"};
  db_.Exec("CREATE TABLE wp_posts (id int)");
  db_.Exec("CREATE TABLE wp_options (id int)");
  db_.Exec("CREATE TABLE wp_plugin_data (id int)");
  db_.Exec("CREATE TABLE other (id int)");
  db_.Exec("CREATE VIEW wp_plugin_view AS SELECT 1 AS one");
  // The first dump makes no table; the second writes straight to a final name.
  const std::vector<std::vector<std::string>> dumps = {
      {"-- an empty dump", "SET NAMES utf8mb4;"},
      // A crafted one that works on final tables only.
      {"INSERT INTO `{CRLVN_FINAL_PREFIX}posts` VALUES (7);"},
  };
  for (const auto& dump : dumps) {
    SCOPED_TRACE(dump.front());
    writeDump(dump);
    types::Options o = options();
    o.IsOverwriteDb = true;
    auto result = run(o);
    ASSERT_TRUE(result) << result.error().message;
    // Every table and the view remain although overwrite is on.
    EXPECT_EQ(db_.Tables(), site);
    EXPECT_NE(output_.find("Warning: no table was restored, so --overwrite-db removes no table or "
                           "view\n"),
              std::string::npos)
        << output_;
  }
}

TEST_F(RestoreDatabase, ImportLeavesTheSiteAsItWasUntilSwap) {
  db_.Exec("CREATE TABLE wp_posts (id int PRIMARY KEY, v text)");
  db_.Exec("INSERT INTO wp_posts VALUES (1, 'live')");
  const std::string rest(61, 'n');  // a long name, shortened until the swap
  writeDump({create("posts"), row("posts", {"1", "new"}), create(rest), row(rest, {"1", "x"})});
  types::Options o = options();
  // Built without a reporter, so Import and Swap can be called one at a time.
  RestoreDatabaseExecutor executor(o, metadata_);
  // Swap before Import refuses.
  auto swapFirst = executor.Swap();
  ASSERT_FALSE(swapFirst);
  EXPECT_EQ(swapFirst.error().message,
            "restoreDatabase: the import has not completed, so nothing is put in place");

  auto imported = executor.Import();
  ASSERT_TRUE(imported) << imported.error().message;
  // Import leaves the executor disconnected.
  EXPECT_FALSE(executor.dbHandler.IsConnected);
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_posts"), (Rows{{"1", "live"}}));
  // The live table is untouched, and the long name sits under its hashed temporary name.
  EXPECT_EQ(db_.Tables(), (std::vector<std::string>{"crlvntmp_" + util::MD5Hash("crlvntmp_" + rest),
                                                    "crlvntmp_posts", "wp_posts"}));

  // The cache's copy of the long name is gone; the executor still knows it.
  std::filesystem::remove_all(work_ / "cache");
  // Swap puts both tables in place, the long one under its full final name.
  auto swapped = executor.Swap();
  ASSERT_TRUE(swapped) << swapped.error().message;
  EXPECT_FALSE(executor.dbHandler.IsConnected);
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_posts"), (Rows{{"1", "new"}}));
  EXPECT_EQ(db_.Tables(), (std::vector<std::string>{"wp_" + rest, "wp_posts"}));
  EXPECT_FALSE(executor.Swap()) << "a second swap has nothing of its own to put in place";
}

TEST_F(RestoreDatabase, PrefixUrlsAndHostNamesFollowTheTarget) {
  writeDump({
      create("options", "`option_id` int, `option_name` varchar(191), `option_value` longtext"),
      row("options", {"1", "{CRLVN_FINAL_PREFIX}user_roles", "a:0:{}"}),
      row("options", {"2", "siteurl", kOldUrl}),
      row("options", {"3", "rewrite_rules", "a:1:{s:1:\\\"x\\\";s:1:\\\"y\\\";}"}),
      row("options", {"4", "widget", "s:34:\\\"<a href=\\\"https://old.example.com\\\">\\\";"}),
      create("blogs", "`blog_id` int, `domain` varchar(200), `path` varchar(100)"),
      row("blogs", {"1", "old.example.com", "/"}),
      row("blogs", {"2", "{CRLVN_NULL}", "/x/"}),
  });
  // The widget row is a serialized string of 34 characters; the old and new URLs are both 23
  // characters long, so that length stays right after the rewrite, and the escaped quotes are
  // stored as plain quotes.
  types::Options o = options();
  // The spaces around the prefix are dropped: the tables come out as np_blogs and np_options.
  o.DbPrefix = " np_ ";
  auto result = run(o);
  ASSERT_TRUE(result) << result.error().message << output_;
  // The final-prefix placeholder inside a value also becomes np_, giving the option name
  // np_user_roles.
  EXPECT_EQ(db_.Tables(), (std::vector<std::string>{"np_blogs", "np_options"}));
  // rewrite_rules is flushed at the end.
  EXPECT_EQ(db_.Rows("SELECT * FROM np_options ORDER BY option_id"),
            (Rows{{"1", "np_user_roles", "a:0:{}"},
                  {"2", "siteurl", kNewUrl},
                  {"4", "widget", "s:34:\"<a href=\"https://new.example.org\">\";"}}));
  // The blog domain old.example.com becomes new.example.org; the NULL placeholder reads back as
  // NULL.
  EXPECT_EQ(db_.Rows("SELECT * FROM np_blogs ORDER BY blog_id"),
            (Rows{{"1", "new.example.org", "/"}, {"2", "NULL", "/x/"}}));
}

TEST_F(RestoreDatabase, ASecondRunTakesTheLineCountFromTheCache) {
  writeDump({create("t"), row("t", {"1", "a"})});
  ASSERT_TRUE(run());
  // The first run counts the dump's lines.
  EXPECT_NE(output_.find("Calculating queries.."), std::string::npos) << output_;
  EXPECT_EQ(totalLines_, 2);
  ASSERT_TRUE(run());
  // A second run on the same dump takes the count from the cache.
  EXPECT_EQ(output_.find("Calculating queries.."), std::string::npos) << output_;
  EXPECT_EQ(totalLines_, 2);
  // Two progress lines, drawn over the previous two.
  EXPECT_NE(output_.find("\r\033[F\033[2K\r\033[2KRestoring Database    : Executed 2/2 queries ("),
            std::string::npos)
      << output_;
  // The progress line follows the executed line, and it too starts by erasing its line.
  EXPECT_NE(output_.find(" queries per second)\n\r\033[2KRestoring Database    : Progress 100% - "
                         "Elapsed time: 00:00:0"),
            std::string::npos)
      << output_;

  // Without a terminal: the finished state only, as plain lines.
  terminal_ = false;
  // The reporter is told there is no terminal.
  ASSERT_TRUE(run());
  terminal_ = true;
  // No carriage return or escape sequence anywhere.
  EXPECT_EQ(output_.find_first_of("\r\033"), std::string::npos) << output_;
  EXPECT_NE(output_.find("Restoring Database    : Executed 2/2 queries ("), std::string::npos)
      << output_;
  EXPECT_NE(output_.find(" queries per second)\nRestoring Database    : Progress 100% - Elapsed "
                         "time: 00:00:0"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("Restoring Database    : 1/1 tables restored\n"), std::string::npos)
      << output_;
  // Plain output has no Preparing line.
  EXPECT_EQ(output_.find("Preparing"), std::string::npos) << output_;

  // Another dump extracted to the same path gets a count of its own.
  writeDump(
      {create("t"), row("t", {"1", "a"}), row("t", {"2", "b"}), row("t", {"3", "c"}), "-- end"});
  // The same path with different content is counted again.
  ASSERT_TRUE(run());
  EXPECT_NE(output_.find("Calculating queries.."), std::string::npos) << output_;
  // Five lines: the CREATE, three rows and the comment.
  EXPECT_EQ(totalLines_, 5);
  EXPECT_EQ(db_.Column("SELECT id FROM wp_t"), (std::vector<std::string>{"1", "2", "3"}));
  // All three rows go in one batch.
  EXPECT_EQ(batches_, 1);
}

TEST_F(RestoreDatabase, AnInterruptedImportLeavesTheLiveTablesAlone) {
  // Each case names a line that stops the import, the interrupt check it passes, and the kind of
  // error it expects.
  struct Case {
    const char* name;
    std::string stopLine;  // a dump line where the import stops
    std::function<bool()> interrupted;
    ErrorKind kind;
  };
  // Counts the interrupt checks; the check returns true from the fifth call on.
  std::atomic<int> polls{0};
  const Case cases[] = {
      {"fatal statement",
       "ALTER TABLE `{CRLVN_TMP_PREFIX}missing` ADD `x` int;",
       {},
       ErrorKind::Database},
      {"interrupt", "-- stop here", [&] { return ++polls > 4; }, ErrorKind::Interrupted},
      {"killed connection", "DO SLEEP(60);", {}, ErrorKind::Database},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with the same live table.
    db_.Exec("CREATE OR REPLACE TABLE wp_posts (id int PRIMARY KEY, v text)");
    db_.Exec("INSERT INTO wp_posts VALUES (1, 'live')");
    polls = 0;
    // The stopping line comes after two rows and before options is created, so only the temporary
    // posts table exists when the import stops.
    writeDump({create("posts"), row("posts", {"1", "new"}), row("posts", {"2", "new"}), c.stopLine,
               create("options"), row("posts", {"3", "never"})});

    // The killer waits for the import's SLEEP and ends that connection.
    std::atomic<bool> done{false};
    std::thread killer([&] {
      // Only the SLEEP case needs the killer; the thread ends at once for the others.
      if (c.stopLine != "DO SLEEP(60);") return;
      coralvane::testing::TestDatabase& db = db_;
      // Looks for the import's SLEEP in the process list every 20 ms until it shows or the run has
      // returned.
      while (!done) {
        auto ids = db.Column("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
                             db.name() + "' AND INFO LIKE 'DO SLEEP(60)%'");
        if (!ids.empty()) {
          db.Exec("KILL CONNECTION " + ids.front());
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    auto result = run(options(), c.interrupted);
    // Set once run() returns, so the killer stops even if it never saw the SLEEP.
    done = true;
    killer.join();
    ASSERT_FALSE(result);
    // The error's kind tells an interrupt apart from a failing or killed statement.
    EXPECT_TRUE(result.error().is(c.kind)) << result.error().message;
    EXPECT_EQ(db_.Rows("SELECT * FROM wp_posts"), (Rows{{"1", "live"}}));
    // Only crlvntmp_posts is left beside the live table; options was never created.
    EXPECT_EQ(db_.Tables(), (std::vector<std::string>{"crlvntmp_posts", "wp_posts"}));
  }

  // The next import clears what the stopped ones left.
  writeDump({create("posts"), row("posts", {"5", "restored"})});
  // A complete import removes the leftover temporary table and puts its own in place.
  ASSERT_TRUE(run());
  EXPECT_EQ(db_.Tables(), std::vector<std::string>{"wp_posts"});
  EXPECT_EQ(db_.Rows("SELECT * FROM wp_posts"), (Rows{{"5", "restored"}}));
}

}  // namespace
}  // namespace coralvane::restore
