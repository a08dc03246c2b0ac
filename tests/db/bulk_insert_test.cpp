// Rows sent over the bulk protocol must be stored exactly as their text
// would have been: the same import with and without it, compared column by
// column in hex.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "restore/restore_database_executor.h"
#include "support/test_database.h"
#include "support/testutil.h"

namespace coralvane::restore {
namespace {

using coralvane::testing::TempDir;
using coralvane::testing::TestDatabase;

struct Import {
  std::string output;  // what the import showed
  int64_t batches = 0;
  int64_t bulkBatches = 0;
  int64_t skippedRows = 0;
};

Import importInto(TestDatabase& db, const std::string& dump, bool bulk) {
  types::Metadata metadata;
  metadata.DbPrefix = "wp_";
  metadata.SiteUrl = "https://old.example.com";
  metadata.HomeUrl = metadata.SiteUrl;
  types::Options options = db.TcpOptions();
  options.DbFile = dump;
  Import import;
  RestoreDatabaseExecutor executor(
      options, metadata, Reporter{"", true, [&](std::string_view t) { import.output += t; }});
  executor.useBulkInsert = bulk;
  auto result = executor.Execute();
  EXPECT_TRUE(result) << result.error().message;
  import.batches = executor.batchesSent;
  import.bulkBatches = executor.bulkBatchesSent;
  import.skippedRows = executor.report.skippedRows;
  return import;
}

std::string table(const std::string& name) {
  return "CREATE TABLE `{CRLVN_TMP_PREFIX}" + name +
         "` (`id` int NOT NULL, `t` longtext, `b` varbinary(16), `n` int, `d` datetime, "
         "`l` varchar(20) CHARACTER SET latin1, PRIMARY KEY (`id`)) ENGINE=InnoDB "
         "DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;";
}

std::string row(const std::string& name, const std::string& values) {
  return "INSERT INTO `{CRLVN_TMP_PREFIX}" + name + "` VALUES (" + values + ");";
}

// The lines as the dump file of the folder; its path.
std::string writeDump(const TempDir& dir, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  const std::string dump = (dir / "crlvndb.sql").string();
  coralvane::testing::WriteFile(dump, text);
  return dump;
}

TEST(BulkInsert, StoresWhatTheStatementTextStores) {
  TempDir dir;
  setenv("CRLVNCLI_WORKING_PATH", dir.str().c_str(), 1);
  const std::vector<std::string> lines = {
      table("x"),
      table("s"),
      table("w"),
      table("y"),
      table("z"),
      table("u"),
      row("x", R"('1','plain','{CRLVN_BINARY}00ff10','7','2024-01-02 03:04:05','abc')"),
      row("x", R"('2','it\'s \"quoted\"','{CRLVN_NULL}','','0000-00-00 00:00:00','x')"),
      row("x", R"('3','\0\b\n\r\t\Z \\ \% \_ \q','{CRLVN_BINARY}','12abc','2024-13-45','é')"),
      row("x", "'4','ünïcödé 😀 a\xff\xfe b\xc3','{CRLVN_BINARY}5c27','-3','nonsense','\xff'"),
      row("x", "'5','{CRLVN_NULL}','{CRLVN_NULL}','{CRLVN_NULL}','{CRLVN_NULL}','ü😀'"),
      row("x",
          "'6','a:1:{s:3:\\\"url\\\";s:23:\\\"https://"
          "old.example.com\\\";}','{CRLVN_BINARY}78','1e3',"
          "'2024-01-02','" +
              std::string(30, 'l') + "'"),
      // Bytes without a character set stored into text columns.
      row("s",
          "'1','{CRLVN_BINARY}ff41c3a9','{CRLVN_BINARY}ff','1','2024-01-02','{CRLVN_BINARY}e9'"),
      row("s", "'2','{CRLVN_BINARY}','{CRLVN_NULL}','2','2024-01-02','{CRLVN_BINARY}c3a9'"),
      // The failed bulk batch runs again as text, row by row.
      row("w", "'1','a duplicate key loses only its row','','','',''"),
      row("w", "'1','shown and skipped','','','',''"),
      row("w", "'2','lands','','','',''"),
      // Literals read in the client's character set.
      "SET NAMES latin1;",
      row("y", "'1','caf\xc3\xa9 \xe9','\xe9','1','2024-01-02','\xe9'"),
      row("y", "'2','\\\\\\'','x','2','2024-01-02','x'"),
      row("y", "'3','it''s doubled','x','3','2024-01-02','x'"),
      // In GBK a backslash byte can be the second half of a character:
      // 0xBF 0x5C 'n' is one character and an n, not 0xBF and a line feed.
      "SET NAMES gbk;",
      row("z", "'1','\xbf\\n','\xbf\\n','1','2024-01-02','x'"),
      row("z", "'2','plain','x','2','2024-01-02','x'"),
      "SET NAMES utf8mb4;",
      row("u", "'1','back to','x','1','2024-01-02','x'"),
      row("u", "'2','bulk','x','2','2024-01-02','x'"),
      "-- end",
  };
  const std::string dump = writeDump(dir, lines);

  TestDatabase withBulk;
  TestDatabase textOnly;
  ASSERT_TRUE(withBulk.root().HasBulkInsert());
  const Import bulk = importInto(withBulk, dump, true);
  const Import reference = importInto(textOnly, dump, false);
  EXPECT_EQ(reference.bulkBatches, 0);
  EXPECT_EQ(bulk.batches, 6);
  EXPECT_EQ(reference.batches, 6);
  EXPECT_EQ(bulk.bulkBatches, 5);  // not z, sent under GBK
  EXPECT_EQ(bulk.output, reference.output);
  EXPECT_NE(bulk.output.find("Duplicate entry '1' for key 'PRIMARY' (line 16)"), std::string::npos)
      << bulk.output;
  EXPECT_EQ(bulk.skippedRows, 1);
  EXPECT_EQ(reference.skippedRows, 1);

  for (const char* name : {"wp_x", "wp_s", "wp_w", "wp_y", "wp_z", "wp_u"}) {
    const std::string query =
        std::string("SELECT id, HEX(t), HEX(b), n, d, HEX(l) FROM ") + name + " ORDER BY id";
    const auto rows = textOnly.Rows(query);
    EXPECT_FALSE(rows.empty()) << name;
    EXPECT_EQ(withBulk.Rows(query), rows) << name;
  }
  EXPECT_EQ(withBulk.Column("SELECT id FROM wp_w ORDER BY id"),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(withBulk.Rows("SELECT HEX(t) FROM wp_z WHERE id = 1"),
            withBulk.Rows("SELECT HEX(CONVERT(_gbk 0xBF5C6E USING utf8mb4))"));
  unsetenv("CRLVNCLI_WORKING_PATH");
}

// Under NO_BACKSLASH_ESCAPES a backslash in a literal is just a backslash,
// which the bulk protocol's reading of the rows would turn into escapes.
TEST(BulkInsert, NotUsedWhileBackslashesAreNoEscapes) {
  TempDir dir;
  setenv("CRLVNCLI_WORKING_PATH", dir.str().c_str(), 1);
  const std::string path = R"('C:\new\dir\table \\ 100\% \_ \0')";
  const std::vector<std::string> lines = {
      table("p"),
      table("q"),
      "SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO,NO_BACKSLASH_ESCAPES';",
      row("p", "'1'," + path + ",'{CRLVN_NULL}','1','2024-01-02','x'"),
      row("p", "'2','two','{CRLVN_NULL}','2','2024-01-02','x'"),
      row("p", "'3'," + path + ",'{CRLVN_NULL}','3','2024-01-02','x'"),
      row("q", "'0','opened under the mode','{CRLVN_NULL}','0','2024-01-02','x'"),
      "SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO';",
      row("q", "'1','a\\\\b','{CRLVN_NULL}','1','2024-01-02','x'"),
      row("q", "'2','it\\'s','{CRLVN_NULL}','2','2024-01-02','x'"),
      table("r"),
      row("r", "'1','a\\\\b','{CRLVN_NULL}','1','2024-01-02','x'"),
      row("r", "'2','it\\'s','{CRLVN_NULL}','2','2024-01-02','x'"),
      "-- end",
  };
  const std::string dump = writeDump(dir, lines);

  TestDatabase withBulk;
  TestDatabase textOnly;
  const Import bulk = importInto(withBulk, dump, true);
  const Import reference = importInto(textOnly, dump, false);
  EXPECT_EQ(bulk.output, reference.output);
  // The batches opened under the mode (p, and q's first row, sent before
  // the statement that sets it back) go as text; the rest of q and r go in
  // bulk.
  EXPECT_EQ(bulk.batches, 4);
  EXPECT_EQ(bulk.bulkBatches, 2);
  for (const char* name : {"wp_p", "wp_q", "wp_r"}) {
    const std::string query = std::string("SELECT id, HEX(t) FROM ") + name + " ORDER BY id";
    EXPECT_EQ(withBulk.Rows(query), textOnly.Rows(query)) << name;
  }
  // The text as written, every backslash kept.
  EXPECT_EQ(withBulk.Column("SELECT t FROM wp_p WHERE id = 1"),
            std::vector<std::string>{R"(C:\new\dir\table \\ 100\% \_ \0)"});
  EXPECT_EQ(withBulk.Column("SELECT t FROM wp_r ORDER BY id"),
            (std::vector<std::string>{"a\\b", "it's"}));
  unsetenv("CRLVNCLI_WORKING_PATH");
}

}  // namespace
}  // namespace coralvane::restore
