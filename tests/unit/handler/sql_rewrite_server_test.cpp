/*
 * Unit tests for DbHandler's version-dependent behaviour: whether a server supports a named
 * feature, and how charsets and collations in a query are rewritten in place to ones the server
 * accepts. A helper builds a handler from a version string, an optional server info text and a
 * MariaDB flag. Each table maps one version to an expected result.
 */
#include <gtest/gtest.h>

#include <string>

#include "handler/db_handler.h"

namespace coralvane::handler {
namespace {

// Sets the version, info text and MariaDB flag on a default-built handler and returns it by value,
// so each case uses a fresh handler.
DbHandler server(std::string version, std::string info = "", bool mariaDb = false) {
  DbHandler h;
  h.Version = std::move(version);
  h.Info = std::move(info);
  h.IsMariaDb = mariaDb;
  return h;
}

TEST(HasCapabilities, ByVersion) {
  struct Case {
    std::string version;
    std::string feature;
    bool want;
  };
  // Adjacent pairs pin each threshold: utf8mb4_520 needs 5.6, utf8mb4 needs 5.5.3, collation needs
  // 4.1 and set_charset needs 5.0.7. Feature names match in any case, an unknown name like json is
  // false, and an empty version supports nothing.
  const Case cases[] = {
      {"8.0.35", "utf8mb4_520", true},  {"5.6", "utf8mb4_520", true},
      {"5.5.62", "utf8mb4_520", false}, {"5.5.3", "utf8mb4", true},
      {"5.5.2", "utf8mb4", false},      {"4.1", "collation", true},
      {"4.0.30", "collation", false},   {"5.0.7", "set_charset", true},
      {"5.0.6", "set_charset", false},  {"8.0.35", "UTF8MB4", true},
      {"8.0.35", "json", false},        {"", "collation", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server(c.version).HasCapabilities(c.feature), c.want)
        << c.version << " " << c.feature;
  }
}

TEST(HasCapabilities, MariaDbBehindTheCompatibilityVersion) {
  EXPECT_TRUE(server("5.5.5", "5.5.5-10.4.32-MariaDB", true).HasCapabilities("utf8mb4_520"));
  // Only MariaDB gets the real version from the info text.
  EXPECT_FALSE(server("5.5.5", "5.5.5-10.4.32-MariaDB", false).HasCapabilities("utf8mb4_520"));
  // Without the flag, 5.5.5 is judged as is: it meets the 5.5.3 threshold for utf8mb4 but not the
  // 5.6 threshold for the 520 collation.
  EXPECT_TRUE(server("5.5.5", "5.5.5-10.4.32-MariaDB", false).HasCapabilities("utf8mb4"));
}

TEST(ReplaceTableCollations, DependsOnTheServer) {
  const std::string create =
      "CREATE TABLE `wp_posts` (`t` text COLLATE utf8mb4_unicode_520_ci) ENGINE=InnoDB "
      "DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;";
  struct Case {
    std::string version;
    std::string want;
  };
  // The three versions trace the fallback chain. 8.0 keeps utf8mb4 and swaps 0900_ai_ci for
  // unicode_520_ci. 5.5.40 lacks 520, so both collations become utf8mb4_unicode_ci. 5.1.73 lacks
  // utf8mb4, so the charset and collations drop to utf8.
  const Case cases[] = {
      {"8.0.35",
       "CREATE TABLE `wp_posts` (`t` text COLLATE utf8mb4_unicode_520_ci) ENGINE=InnoDB "
       "DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_520_ci;"},
      {"5.5.40",
       "CREATE TABLE `wp_posts` (`t` text COLLATE utf8mb4_unicode_ci) ENGINE=InnoDB "
       "DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;"},
      {"5.1.73",
       "CREATE TABLE `wp_posts` (`t` text COLLATE utf8_unicode_ci) ENGINE=InnoDB "
       "DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;"},
  };
  for (const Case& c : cases) {
    std::string query = create;
    server(c.version).ReplaceTableCollations(query);
    EXPECT_EQ(query, c.want) << c.version;
  }
}

TEST(ReplaceTableCollations, OnePassWithoutRescanningReplacedText) {
  // On an old server, a replaced collation must not be rewritten again, and
  // row values are rewritten too.
  std::string row = "INSERT INTO `t` VALUES ('utf8mb4utf8mb4_0900_ai_ci','utf8mb4_general');";
  server("5.0").ReplaceTableCollations(row);
  // Trace: the utf8mb4 prefix becomes utf8, and the 0900 collation becomes utf8_unicode_ci without
  // being rescanned. In utf8mb4_general only the prefix changes.
  EXPECT_EQ(row, "INSERT INTO `t` VALUES ('utf8utf8_unicode_ci','utf8_general');");

  std::string untouched = "INSERT INTO `t` VALUES ('latin1');";
  server("5.0").ReplaceTableCollations(untouched);
  // A value containing none of the known names must stay unchanged.
  EXPECT_EQ(untouched, "INSERT INTO `t` VALUES ('latin1');");

  // MariaDB 10.4 seen through 5.5.5 is new enough for the 520 collation.
  std::string maria = "COLLATE=utf8mb4_0900_ai_ci";
  server("5.5.5", "5.5.5-10.4.32-MariaDB", true).ReplaceTableCollations(maria);
  EXPECT_EQ(maria, "COLLATE=utf8mb4_unicode_520_ci");
}

}  // namespace
}  // namespace coralvane::handler
