// The import against the reference: the mariadb client importing the
// normalised form of the same dump must give exactly the same rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "handler/normalize_db.h"
#include "platform/process.h"
#include "restore/restore_database_executor.h"
#include "support/test_database.h"
#include "support/testutil.h"
#include "support/wp_dump_generator.h"

namespace coralvane::restore {
namespace {

using coralvane::testing::TempDir;
using coralvane::testing::TestDatabase;

// The executor imports a generated WordPress dump with the URL rewritten, the normalised form of
// the same dump goes through the command-line client into a second database, and every table must
// then hold identical rows.
TEST(ImportCompare, EveryRowMatchesTheClientImportOfTheNormalisedDump) {
  TempDir dir;
  // The dump is written under the name crlvndb.sql in this temporary folder; the variable is unset
  // again at the end of the test.
  setenv("CRLVNCLI_WORKING_PATH", dir.str().c_str(), 1);
  const std::string dump = (dir / "crlvndb.sql").string();
  const std::string normalized = (dir / "normalized.sql").string();
  std::FILE* out = std::fopen(dump.c_str(), "wb");
  ASSERT_TRUE(out);
  const auto size = coralvane::testing::WriteWpDump(out, 3'000'000);
  // fclose is checked because buffered write errors only show up when the file is closed.
  ASSERT_EQ(std::fclose(out), 0);
  // Requiring more than 500 rows keeps the comparison from passing on a dump that is nearly empty.
  ASSERT_GT(size.rows, 500);

  types::Metadata metadata;
  metadata.SiteUrl = std::string(coralvane::testing::kWpDumpOldUrl);
  metadata.HomeUrl = metadata.SiteUrl;
  metadata.DbPrefix = std::string(coralvane::testing::kWpDumpPrefix);
  // Both sides get the old URL from metadata and the same new URL for site and home, so both must
  // replace it the same way.
  const std::string newUrl(coralvane::testing::kWpDumpNewUrl);

  TestDatabase byExecutor;
  TestDatabase byClient;
  types::Options options = byExecutor.TcpOptions();
  options.DbFile = dump;
  options.SiteUrl = newUrl;
  options.HomeUrl = newUrl;
  std::string output;
  RestoreDatabaseExecutor executor(options, metadata,
                                   Reporter{"", true, [&](std::string_view t) { output += t; }});
  auto imported = executor.Execute();
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(output, "");  // no statement was skipped

  handler::NormalizeSettings settings;
  settings.SiteUrl = newUrl;
  settings.HomeUrl = newUrl;
  ASSERT_TRUE(handler::NormalizeDbFile(dump, normalized, metadata, settings, Reporter{}));
  platform::ProcessOptions client;
  // Uses the mariadb client when it is on PATH, else mysql; --no-defaults keeps option files from
  // changing how the normalised dump is read from standard input.
  client.args = {platform::FindExecutable("mariadb").empty() ? "mysql" : "mariadb", "--no-defaults",
                 "--socket=" + byClient.server().socket, "--user=root", byClient.name()};
  client.input = coralvane::testing::ReadFile(normalized);
  auto ran = platform::RunProcess(client);
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->exitCode, 0) << ran->err;
  // The import drops WordPress's cached rewrite rules at the end.
  byClient.Exec("DELETE FROM wp_options WHERE option_name = 'rewrite_rules'");

  const auto tables = byExecutor.Tables();
  EXPECT_EQ(tables, (std::vector<std::string>{"wp_comments", "wp_options", "wp_postmeta",
                                              "wp_posts", "wp_published"}));
  EXPECT_EQ(byClient.Tables(), tables);
  for (const std::string& table : tables) {
    // ORDER BY 1 sorts on the first column so that both databases list rows in the same order
    // before the comparison.
    const std::string query = "SELECT * FROM `" + table + "` ORDER BY 1";
    const auto rows = byExecutor.Rows(query);
    EXPECT_FALSE(rows.empty()) << table;
    EXPECT_TRUE(rows == byClient.Rows(query)) << table << " differs";
  }
  unsetenv("CRLVNCLI_WORKING_PATH");
}

}  // namespace
}  // namespace coralvane::restore
