/*
 * Tests for the checks on the database dump named in the archive metadata. DumpRelativePath maps
 * the tagged name to a path below the output directory and refuses anything unsafe, with a message
 * of fixed form. CheckDumpInIndex requires an index entry with exactly that name.
 * ResolveInsideOutputDir follows links and refuses results that end up outside the output
 * directory.
 */
#include "restore/restore_dump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/testutil.h"

namespace coralvane::restore {
namespace {

namespace fs = std::filesystem;
using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;

// Builds metadata in which only DbFile is set, which is all these functions read in the tests.
types::Metadata withDump(const std::string& path) {
  types::Metadata metadata;
  metadata.DbFile = path;
  return metadata;
}

TEST(DumpRelativePath, MapsTheTaggedPathBelowTheOutputDirectory) {
  const struct {
    std::string path;
    std::string relative;
  } cases[] = {
      {"crlvn_a_crlvndb.sql", "crlvndb.sql"},
      {"crlvn_c_coralvane-backups/crlvndb.sql", "wp-content/coralvane-backups/crlvndb.sql"},
      {"crlvn_u_./2024//db.sql", "wp-content/uploads/2024/db.sql"},
  };
  for (const auto& c : cases) {
    auto relative = DumpRelativePath(withDump(c.path));
    ASSERT_TRUE(relative) << c.path << ": " << relative.error().message;
    EXPECT_EQ(*relative, c.relative);
  }
}

TEST(DumpRelativePath, RefusesWhatCouldLeadOutOrNowhere) {
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {"", "no path"},
      {"crlvn_a_../crlvndb.sql", "\"..\" in its path"},
      // Climbs out only after the tag's folder is counted in.
      {"crlvn_c_../crlvndb.sql", "\"..\" in its path"},
      {"crlvn_a_x\\..\\..\\db.sql", "\"..\" in its path"},
      {"crlvn_a_/etc/passwd", "absolute path"},
      {"crlvn_a_C:/db.sql", "absolute path"},
      {"crlvn_a_\\\\server\\db.sql", "absolute path"},
      {"crlvn_z_db.sql", "no section tag"},
      {"db.sql", "no section tag"},
      {"crlvn_a_", "no file name"},
      {"crlvn_a_./", "no file name"},
      {std::string("crlvn_a_db\0.sql", 15), "control character in its path"},
      {"crlvn_a_db\x1b[2J.sql", "control character in its path"},
  };
  for (const auto& c : cases) {
    auto relative = DumpRelativePath(withDump(c.path));
    ASSERT_FALSE(relative) << c.path << " gave " << *relative;
    // Every refusal starts with the same sentence and ends with ": " followed by its reason.
    EXPECT_TRUE(relative.error().message.starts_with(
        "the archive's metadata names an unusable database dump "))
        << relative.error().message;
    EXPECT_TRUE(relative.error().message.ends_with(": " + c.reason)) << relative.error().message;
    // The escape character is never copied into the message, so printing the message cannot send
    // terminal control codes.
    EXPECT_EQ(relative.error().message.find('\x1b'), std::string::npos);
  }
}

TEST(CheckDumpInIndex, WantsAnEntryWithExactlyThatPath) {
  // Each index line is an entry name, then '|', then more data. A match must be the whole name: a
  // shorter name, another tag, or a line without '|' does not count.
  const std::string index = "crlvn_a_index.php|10:20\ncrlvn_a_crlvndb.sql|30:40\n";
  EXPECT_TRUE(CheckDumpInIndex(index, withDump("crlvn_a_crlvndb.sql")));
  EXPECT_FALSE(CheckDumpInIndex(index, withDump("crlvn_a_crlvndb")));
  EXPECT_FALSE(CheckDumpInIndex(index, withDump("crlvn_c_crlvndb.sql")));
  EXPECT_FALSE(CheckDumpInIndex("", withDump("crlvn_a_crlvndb.sql")));
  EXPECT_FALSE(CheckDumpInIndex("not an entry\n", withDump("not an entry")));
}

TEST(ResolveInsideOutputDir, FollowsLinksAndRefusesWhatLeadsOut) {
  if (platform::IsWindows()) {
    GTEST_SKIP() << "symbolic links need administrator rights on Windows";
  }
  TempDir dir;
  WriteFile(dir / "out/wp-content/db.sql", "x");
  WriteFile(dir / "elsewhere/db.sql", "y");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out/linked");
  fs::create_symlink(dir / "elsewhere/db.sql", dir / "out/db-link.sql");

  auto inside = ResolveInsideOutputDir((dir / "out").string(), "wp-content/db.sql");
  ASSERT_TRUE(inside) << inside.error().message;
  // Even for a file that exists, the result is the weakly_canonical form of the full path.
  EXPECT_EQ(*inside, fs::weakly_canonical(dir / "out/wp-content/db.sql").string());
  // Not there yet is still inside.
  EXPECT_TRUE(ResolveInsideOutputDir((dir / "out").string(), "later/db.sql"));
  // The directory link, the file link and ".." each lead to elsewhere, outside out, and "."
  // resolves to out itself rather than to something below it, so all four are refused.
  for (const char* relative : {"linked/db.sql", "db-link.sql", "../elsewhere/db.sql", "."}) {
    auto resolved = ResolveInsideOutputDir((dir / "out").string(), relative);
    EXPECT_FALSE(resolved) << relative << " gave " << *resolved;
  }
}

}  // namespace
}  // namespace coralvane::restore
