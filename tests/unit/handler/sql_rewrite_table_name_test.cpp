/*
 * Tests the shortening of table names longer than 64 characters in CREATE TABLE, DROP TABLE and
 * INSERT INTO statements. The fixture points CRLVNCLI_WORKING_PATH at a fresh temporary directory
 * for each test, so cache entries land there and vanish with it. SetShortNameTable gives the short
 * name for a long one. ShortenTableNameForQuery rewrites a statement in place and reports whether
 * it did. The cache and a per-run ShortTableNames map let the long name be found again from the
 * short one.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <string>

#include "cache/cache.h"
#include "handler/short_table_name.h"
#include "support/testutil.h"

namespace coralvane::handler {
namespace {

class ShortTableName : public ::testing::Test {
 protected:
  // The final 1 overwrites any value already set, so every test sees its own directory; TearDown
  // unsets it again so no later test inherits a directory that is about to be deleted.
  void SetUp() override { setenv("CRLVNCLI_WORKING_PATH", dir_.str().c_str(), 1); }
  void TearDown() override { unsetenv("CRLVNCLI_WORKING_PATH"); }

  coralvane::testing::TempDir dir_;
};

TEST_F(ShortTableName, LongNamesAreShortenedAndRemembered) {
  // Nine prefix characters plus 56 make 65, one more than the 64 that the next test shows are left
  // alone.
  const std::string name65 = "crlvntmp_" + std::string(56, 'a');
  ASSERT_EQ(name65.size(), 65u);
  const std::string shortName = SetShortNameTable(name65);
  // The short name keeps the crlvntmp_ prefix and adds 32 lower-case hex digits, 41 characters in
  // all, well under the limit.
  EXPECT_TRUE(RE2::FullMatch(shortName, "crlvntmp_[0-9a-f]{32}")) << shortName;

  struct Case {
    std::string in;
    std::string want;
  };
  // Only the backquoted name right after the keywords changes; the same long text inside the
  // COMMENT string literal stays as it was.
  const Case cases[] = {
      {"CREATE TABLE `" + name65 + "` (`id` int) COMMENT='" + name65 + "';",
       "CREATE TABLE `" + shortName + "` (`id` int) COMMENT='" + name65 + "';"},
      {"DROP TABLE IF EXISTS `" + name65 + "`;", "DROP TABLE IF EXISTS `" + shortName + "`;"},
      {"DROP TABLE `" + name65 + "`;", "DROP TABLE `" + shortName + "`;"},
      {"INSERT INTO `" + name65 + "` VALUES ('1');",
       "INSERT INTO `" + shortName + "` VALUES ('1');"},
  };
  for (const Case& c : cases) {
    std::string query = c.in;
    EXPECT_TRUE(ShortenTableNameForQuery(query)) << c.in;
    EXPECT_EQ(query, c.want);
  }
  // After the rewrites the cache, keyed by the short name, holds the full 65-character name.
  auto stored = cache::Get(shortName);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(*stored, name65);
}

TEST_F(ShortTableName, OtherStatementsAndShortNamesStayAlone) {
  // 64 characters is the longest name kept as it is. Each case below breaks exactly one rule of
  // the accepted shapes: text after the DROP statement, two blanks in a gap, no blank after the
  // name, an ALTER statement, a name with no closing backquote, and lower-case keywords.
  const std::string name64(64, 'b');
  const std::string name65(65, 'c');
  const std::string cases[] = {
      "CREATE TABLE `" + name64 + "` (`id` int);",
      "DROP TABLE IF EXISTS `" + name65 + "`; -- trailing",  // DROP must be the whole statement
      "DROP TABLE  `" + name65 + "`;",                       // exactly one blank in every gap
      "INSERT INTO `" + name65 + "`VALUES ('1');",
      "ALTER TABLE `" + name65 + "` ADD KEY `k` (`a`);",
      "CREATE TABLE `" + name65,  // unterminated name
      "insert into `" + name65 + "` VALUES ('1');",
  };
  for (const std::string& c : cases) {
    std::string query = c;
    // A false result comes with the query left byte for byte unchanged.
    EXPECT_FALSE(ShortenTableNameForQuery(query)) << c;
    EXPECT_EQ(query, c);
  }
}

TEST_F(ShortTableName, WorksWithoutACacheDirectory) {
  // With no working path the rewrite still happens; only the prefix of the result is checked,
  // since nothing can be read back from a cache.
  unsetenv("CRLVNCLI_WORKING_PATH");
  std::string query = "CREATE TABLE `" + std::string(70, 'd') + "` (`id` int);";
  EXPECT_TRUE(ShortenTableNameForQuery(query));
  EXPECT_TRUE(query.starts_with("CREATE TABLE `crlvntmp_"));
}

TEST_F(ShortTableName, ARunWritesEachNamesCacheEntryOnceAndMapsItBack) {
  const std::string longName = "crlvntmp_" + std::string(61, 'd');
  // A ShortTableNames object carries the name mapping of one run and is passed to every rewrite of
  // that run.
  ShortTableNames names;
  std::string row = "INSERT INTO `" + longName + "` VALUES ('1');";
  ASSERT_TRUE(ShortenTableNameForQuery(row, names));
  // SetShortNameTable returns the same short name that the run's rewrite produced, so a given long
  // name always maps to one short name.
  const std::string shortName = SetShortNameTable(longName);
  EXPECT_EQ(row, "INSERT INTO `" + shortName + "` VALUES ('1');");

  // Later rows of the same table only look the name up: a removed cache
  // entry is not written again.
  ASSERT_TRUE(cache::Delete(shortName));
  for (int i = 0; i < 3; ++i) {
    std::string next = "INSERT INTO `" + longName + "` VALUES ('2');";
    ASSERT_TRUE(ShortenTableNameForQuery(next, names));
    EXPECT_EQ(next, "INSERT INTO `" + shortName + "` VALUES ('2');");
  }
  // The entry deleted above is still missing after three more rows, which shows those rows used
  // the run's map and did not write the cache again.
  EXPECT_FALSE(cache::Get(shortName));

  // The run's own map answers first; another run falls back to the cache,
  // and a name nobody knows stands for itself.
  EXPECT_EQ(names.FullName(shortName), longName);
  ShortTableNames other;
  // A fresh map with no cache entry falls through to returning the short name itself; once the
  // entry is restored, the lookup finds the long name.
  EXPECT_EQ(other.FullName(shortName), shortName);
  ASSERT_TRUE(cache::Set(shortName, longName));
  EXPECT_EQ(other.FullName(shortName), longName);
  EXPECT_EQ(other.FullName("crlvntmp_posts"), "crlvntmp_posts");
}

}  // namespace
}  // namespace coralvane::handler
