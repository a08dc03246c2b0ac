/*
 * Checks the rewrites applied to SQL statements before they are replayed. Each rewrite edits the
 * query string in place. Some also return a bool, which is checked alongside the text.
 * expectRewrites drives the rewrites that return nothing over pairs of input and expected output.
 * The other tests use their own case tables so they can check the returned value as well.
 */
#include "handler/sql_rewrite.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>
#include <string>

namespace coralvane::handler {
namespace {

struct RewriteCase {
  std::string in;
  std::string want;
};

// Each case rewrites a fresh copy of its input, so one case cannot affect the next, and the input
// is printed when a case fails.
void expectRewrites(const std::function<void(std::string&)>& rewrite,
                    const std::vector<RewriteCase>& cases) {
  for (const RewriteCase& c : cases) {
    std::string query = c.in;
    rewrite(query);
    EXPECT_EQ(query, c.want) << "input: " << c.in;
  }
}

// Running the three removals one after another leaves exactly one blank between CREATE and VIEW,
// so each removal must take its clause together with the blank after it.
TEST(SqlRewrite, ViewClausesRemovedInOrderLeaveSingleBlanks) {
  std::string query =
      "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW "
      "`wp_report` AS select `p`.`ID` AS `ID` from `wp_posts` `p`;";
  RemoveSqlDefiner(query);
  RemoveSqlSecurity(query);
  RemoveSqlAlgorithm(query);
  EXPECT_EQ(query, "CREATE VIEW `wp_report` AS select `p`.`ID` AS `ID` from `wp_posts` `p`;");
}

// Matching ignores case, allows blanks around the equals sign and takes a backquoted or
// single-quoted user@host value; the last case shows leading blanks and a trailing carriage return
// are trimmed even without a match.
TEST(SqlRewrite, RemoveSqlDefiner) {
  expectRewrites(
      RemoveSqlDefiner,
      {
          {"CREATE DEFINER=`root`@`%` TRIGGER `t` BEFORE INSERT ON `x` FOR EACH ROW SET @a=1;",
           "CREATE TRIGGER `t` BEFORE INSERT ON `x` FOR EACH ROW SET @a=1;"},
          {"CREATE definer = 'admin'@'localhost' PROCEDURE p() BEGIN END;",
           "CREATE PROCEDURE p() BEGIN END;"},
          // The clause needs white space after its value.
          {"CREATE DEFINER=`root`@`%`", "CREATE DEFINER=`root`@`%`"},
          // A column named definer is not a clause.
          {"CREATE TABLE `t` (`definer` int);", "CREATE TABLE `t` (`definer` int);"},
          // The statement is trimmed even when nothing matched.
          {"  DROP TABLE `t`;\r", "DROP TABLE `t`;"},
      });
}

// Case is ignored, but the two words must be separated by exactly one blank; with two blanks the
// clause stays.
TEST(SqlRewrite, RemoveSqlSecurity) {
  expectRewrites(
      RemoveSqlSecurity,
      {
          {"CREATE SQL SECURITY INVOKER VIEW `v` AS select 1;", "CREATE VIEW `v` AS select 1;"},
          {"create sql security definer view `v` as select 1;", "create view `v` as select 1;"},
          {"CREATE SQL  SECURITY INVOKER VIEW v", "CREATE SQL  SECURITY INVOKER VIEW v"},
      });
}

// The value may be bare, single-quoted or backquoted, with or without blanks around the equals
// sign; a statement with no such clause passes unchanged.
TEST(SqlRewrite, RemoveSqlAlgorithm) {
  expectRewrites(
      RemoveSqlAlgorithm,
      {
          {"CREATE ALGORITHM=MERGE VIEW `v` AS select 1;", "CREATE VIEW `v` AS select 1;"},
          {"CREATE ALGORITHM = TEMPTABLE VIEW v AS select 1;", "CREATE VIEW v AS select 1;"},
          {"CREATE algorithm='UNDEFINED' VIEW v AS select 1;", "CREATE VIEW v AS select 1;"},
          {"CREATE ALGORITHM=`MERGE` VIEW v", "CREATE VIEW v"},
          {"SELECT 1;", "SELECT 1;"},
      });
}

// The option text is removed but the blank before it stays. For example, in the first case the
// blanks after InnoDB and after 'ON' both remain, giving two blanks before the semicolon. The
// result is true only when something was removed, and only CREATE TABLE statements are touched.
TEST(SqlRewrite, RemovePageCompression) {
  struct Case {
    std::string in;
    std::string want;
    bool removed;
  };
  const Case cases[] = {
      {"CREATE TABLE `t` (`a` int) ENGINE=InnoDB `PAGE_COMPRESSED`='ON' "
       "`PAGE_COMPRESSION_LEVEL`='9';",
       "CREATE TABLE `t` (`a` int) ENGINE=InnoDB  ;", true},
      {"create table t (a int) PAGE_COMPRESSED=1;", "create table t (a int) ;", true},
      {"CREATE TABLE t (a int) PAGE_COMPRESSED='OFF' PAGE_COMPRESSED=0;",
       "CREATE TABLE t (a int)  ;", true},
      // Case-sensitive: the lower-case option is not touched.
      {"CREATE TABLE t (a int) page_compressed=1;", "CREATE TABLE t (a int) page_compressed=1;",
       false},
      // The level alone is only removed together with PAGE_COMPRESSED.
      {"CREATE TABLE t (a int) PAGE_COMPRESSION_LEVEL=3;",
       "CREATE TABLE t (a int) PAGE_COMPRESSION_LEVEL=3;", false},
      {"ALTER TABLE t PAGE_COMPRESSED=1;", "ALTER TABLE t PAGE_COMPRESSED=1;", false},
      {"INSERT INTO `t` VALUES ('PAGE_COMPRESSED=1');",
       "INSERT INTO `t` VALUES ('PAGE_COMPRESSED=1');", false},
  };
  for (const Case& c : cases) {
    std::string query = c.in;
    EXPECT_EQ(RemovePageCompression(query), c.removed) << c.in;
    EXPECT_EQ(query, c.want) << c.in;
  }
}

// Every MyISAM or Aria engine in the string becomes InnoDB, across several statements; the match
// is case-sensitive, so lower-case myisam stays.
TEST(SqlRewrite, ReplaceTableEngineIfUnsupported) {
  expectRewrites(
      ReplaceTableEngineIfUnsupported,
      {
          {"CREATE TABLE a (x int) ENGINE=MyISAM; CREATE TABLE b (y int) ENGINE=Aria;",
           "CREATE TABLE a (x int) ENGINE=InnoDB; CREATE TABLE b (y int) ENGINE=InnoDB;"},
          {"CREATE TABLE a (x int) ENGINE=myisam;", "CREATE TABLE a (x int) ENGINE=myisam;"},
          {"CREATE TABLE a (x int) ENGINE=InnoDB;", "CREATE TABLE a (x int) ENGINE=InnoDB;"},
      });
}

// ROW_FORMAT=DYNAMIC goes in right after the ENGINE value. It is not added twice, and nothing is
// added when there is no ENGINE clause.
TEST(SqlRewrite, ReplaceTableRowFormat) {
  expectRewrites(
      ReplaceTableRowFormat,
      {
          {"CREATE TABLE a (x int) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;",
           "CREATE TABLE a (x int) ENGINE=InnoDB ROW_FORMAT=DYNAMIC DEFAULT CHARSET=utf8mb4;"},
          {"CREATE TABLE a (x int) ENGINE=MyISAM;",
           "CREATE TABLE a (x int) ENGINE=MyISAM ROW_FORMAT=DYNAMIC;"},
          // Already dynamic: not doubled.
          {"CREATE TABLE a (x int) ENGINE=InnoDB ROW_FORMAT=DYNAMIC;",
           "CREATE TABLE a (x int) ENGINE=InnoDB ROW_FORMAT=DYNAMIC;"},
          {"CREATE TABLE a (x int);", "CREATE TABLE a (x int);"},
      });
}

// A FULLTEXT definition goes together with its leading comma and column list, with or without KEY
// and an index name; one opening the column list, with no comma before it, stays.
TEST(SqlRewrite, RemoveFullTextIndexes) {
  expectRewrites(
      RemoveFullTextIndexes,
      {
          {"CREATE TABLE `t` (`a` text, PRIMARY KEY (`id`), FULLTEXT KEY `ft_a` (`a`,`b`)) "
           "ENGINE=InnoDB;",
           "CREATE TABLE `t` (`a` text, PRIMARY KEY (`id`)) ENGINE=InnoDB;"},
          {"CREATE TABLE t (a text,FULLTEXT idx (a), FULLTEXT (b));", "CREATE TABLE t (a text);"},
          {"CREATE TABLE t (a text, KEY `k` (`a`));", "CREATE TABLE t (a text, KEY `k` (`a`));"},
          // Only index definitions introduced by a comma go.
          {"CREATE TABLE t (FULLTEXT KEY k (a));", "CREATE TABLE t (FULLTEXT KEY k (a));"},
      });
}

// A stray backquoted name followed by ) ON DELETE or ON UPDATE after a key is removed along with
// its comma, matching case-insensitively. The result is true for any CREATE TABLE, even one with
// nothing to fix. It is false for other statements, which stay unchanged.
TEST(SqlRewrite, MaybeFixReplaceTableConstraints) {
  struct Case {
    std::string in;
    std::string want;
    bool result;
  };
  const Case cases[] = {
      {"CREATE TABLE `wp_x` (`id` int, KEY `fk_a` (`a`),`wp_y`) ON DELETE CASCADE) ENGINE=InnoDB;",
       "CREATE TABLE `wp_x` (`id` int, KEY `fk_a` (`a`)) ENGINE=InnoDB;", true},
      {"CREATE TABLE `x` (`id` int, key `k` (`a`), `y`) on update no action) ENGINE=InnoDB;",
       "CREATE TABLE `x` (`id` int, key `k` (`a`)) ENGINE=InnoDB;", true},
      {"CREATE TABLE `x` (`id` int, KEY `k` (`a`)) ENGINE=InnoDB;",
       "CREATE TABLE `x` (`id` int, KEY `k` (`a`)) ENGINE=InnoDB;", true},
      {"ALTER TABLE `x` ADD KEY `k` (`a`),`y`) ON DELETE CASCADE);",
       "ALTER TABLE `x` ADD KEY `k` (`a`),`y`) ON DELETE CASCADE);", false},
  };
  for (const Case& c : cases) {
    std::string query = c.in;
    EXPECT_EQ(MaybeFixReplaceTableConstraints(query), c.result) << c.in;
    EXPECT_EQ(query, c.want) << c.in;
  }
}

// Key names of 64 bytes or more become crlvntmp_ plus six digits, while a 63-byte name stays. The
// returned map has one entry per renamed key: 2 here.
TEST(SqlRewrite, ShortenKeyIdentifiersFrom64Bytes) {
  const std::string name64(64, 'k');
  const std::string name63(63, 'j');
  std::string query = "CREATE TABLE `t` (`a` int, KEY `" + name64 + "` (`a`), KEY `" + name63 +
                      "` (`b`), UNIQUE KEY `" + name64 + "x` (`c`));";
  auto renamed = ShortenKeyIdentifiers(query);
  ASSERT_EQ(renamed.size(), 2u);
  // Each entry maps the new name to the old one, and the new name appears backquoted in the query.
  for (const auto& [fresh, old] : renamed) {
    EXPECT_TRUE(RE2::FullMatch(fresh, "crlvntmp_\\d{6}")) << fresh;
    EXPECT_TRUE(old == name64 || old == name64 + "x") << old;
    EXPECT_NE(query.find("`" + fresh + "`"), std::string::npos);
  }
  // name64 is also the start of the name64+"x" key, so this one search shows both long names are
  // gone.
  EXPECT_EQ(query.find(name64), std::string::npos);
  EXPECT_NE(query.find("KEY `" + name63 + "`"), std::string::npos);

  std::string untouched = "CREATE TABLE `t` (KEY `short` (`a`));";
  EXPECT_TRUE(ShortenKeyIdentifiers(untouched).empty());
  EXPECT_EQ(untouched, "CREATE TABLE `t` (KEY `short` (`a`));");
}

// The same long name used twice gets one new name, so the map has a single entry and both keys
// point to it.
TEST(SqlRewrite, ShortenKeyIdentifiersGivesARepeatedNameOneNewName) {
  const std::string name(70, 'n');
  std::string query = "CREATE TABLE `t` (KEY `" + name + "` (`a`), KEY `" + name + "` (`b`));";
  auto renamed = ShortenKeyIdentifiers(query);
  ASSERT_EQ(renamed.size(), 1u);
  const std::string& fresh = renamed.begin()->first;
  EXPECT_EQ(query, "CREATE TABLE `t` (KEY `" + fresh + "` (`a`), KEY `" + fresh + "` (`b`));");
}

}  // namespace
}  // namespace coralvane::handler
