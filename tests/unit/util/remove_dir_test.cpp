#include "util/remove_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/testutil.h"
#include "util/path.h"

namespace coralvane::util {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

TEST(RemoveDir, RemovesEverythingAndCounts) {
  TempDir tmp;
  const fs::path dir = tmp / "site";
  WriteFile(dir / "a", "1");
  WriteFile(dir / "sub" / "b", "2");
  fs::create_directories(dir / "empty");
  auto r = RemoveDir(dir.string());
  ASSERT_TRUE(r.ok()) << r.error->message;
  // a, b, sub, empty and site itself.
  EXPECT_EQ(r.count, 5);
  EXPECT_FALSE(fs::exists(dir));
}

TEST(RemoveDir, KeepsExcludedSubfolderAndItsParents) {
  TempDir tmp;
  const fs::path dir = tmp / "wp-content";
  WriteFile(dir / "index.php", "x");
  WriteFile(dir / "plugins" / "keep-me" / "keep.php", "k");
  WriteFile(dir / "plugins" / "other" / "o.php", "o");
  WriteFile(dir / "themes" / "t" / "style.css", "t");
  auto r = RemoveDir(dir.string(), {WithRemoveDirExclude({"plugins/keep-me"})});
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_TRUE(fs::exists(dir / "plugins" / "keep-me" / "keep.php"));
  EXPECT_FALSE(fs::exists(dir / "index.php"));
  EXPECT_FALSE(fs::exists(dir / "plugins" / "other"));
  EXPECT_FALSE(fs::exists(dir / "themes"));
}

TEST(RemoveDir, MissingPathIsNotAnError) {
  TempDir tmp;
  auto r = RemoveDir((tmp / "nothing").string());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.count, 0);
  WriteFile(tmp / "file", "x");
  r = RemoveDir((tmp / "file").string());
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(fs::exists(tmp / "file"));
}

TEST(RemoveDir, RefusesProtectedPaths) {
  for (const std::string path : {"/", "//", "/etc", "/usr/bin"}) {
    auto r = RemoveDir(path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error->message, "removeDir: protected path: " + NormalizePath(path));
    EXPECT_EQ(r.count, 0);
  }
}

TEST(RemoveDir, RemovesLinksWithoutFollowingThem) {
  TempDir tmp;
  WriteFile(tmp / "outside" / "precious", "p");
  WriteFile(tmp / "site" / "f", "1");
  fs::create_directory_symlink(tmp / "outside", tmp / "site" / "link");
  auto r = RemoveDir((tmp / "site").string());
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_FALSE(fs::exists(tmp / "site"));
  EXPECT_TRUE(fs::exists(tmp / "outside" / "precious"));
}

}  // namespace
}  // namespace coralvane::util
