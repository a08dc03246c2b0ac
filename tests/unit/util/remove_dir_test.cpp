#include "util/remove_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "util/path.h"

namespace coralvane::util {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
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

// Protected lists whose entries are folders of the test's own temporary
// directory: a fault in the check can then remove only temporary files.
ProtectedPaths protectedIn(const TempDir& tmp) {
  ProtectedPaths paths;
  paths.exact = {(tmp / "exact").string(), (tmp / "site" / "home").string()};
  paths.tree = {(tmp / "tree").string(), (tmp / "site" / "deep" / "etc").string()};
  return paths;
}

TEST(RemoveDir, RefusesProtectedPaths) {
  TempDir tmp;
  WriteFile(tmp / "exact" / "e", "e");
  WriteFile(tmp / "tree" / "sub" / "t", "t");
  for (const std::string name : {"exact", "exact/", "tree", "tree//sub", "tree/sub/"}) {
    const std::string path = (tmp / name).string();
    auto r = RemoveDir(path, {WithRemoveDirProtectedPaths(protectedIn(tmp))});
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error->message, "removeDir: protected path: " + NormalizePath(path));
    EXPECT_EQ(r.count, 0);
  }
  EXPECT_TRUE(fs::exists(tmp / "exact" / "e"));
  EXPECT_TRUE(fs::exists(tmp / "tree" / "sub" / "t"));
}

TEST(RemoveDir, LeavesProtectedFoldersInsideTheTreeAlone) {
  TempDir tmp;
  const fs::path site = tmp / "site";
  WriteFile(site / "a", "a");
  WriteFile(site / "home" / "profile", "p");
  WriteFile(site / "deep" / "etc" / "passwd", "root");
  WriteFile(site / "deep" / "b", "b");
  WriteFile(site / "z", "z");
  auto r = RemoveDir(site.string(), {WithRemoveDirProtectedPaths(protectedIn(tmp))});
  ASSERT_TRUE(r.ok()) << r.error->message;
  // a, deep/b and z.
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(ReadFile(site / "home" / "profile"), "p");
  EXPECT_EQ(ReadFile(site / "deep" / "etc" / "passwd"), "root");
  EXPECT_FALSE(fs::exists(site / "a"));
  EXPECT_FALSE(fs::exists(site / "deep" / "b"));
  EXPECT_FALSE(fs::exists(site / "z"));
}

TEST(RemoveDir, TheRunningSystemsListsAreTheDefault) {
  // HOME points into the temporary directory, so the home directory that
  // the default lists protect is one of the test's own folders.
  TempDir tmp;
  ScopedEnv home("HOME", (tmp / "home").string());
  ScopedEnv profile("USERPROFILE", (tmp / "home").string());  // Windows's home
  WriteFile(tmp / "home" / "f", "1");
  auto r = RemoveDir((tmp / "home").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->message, "removeDir: protected path: " + (tmp / "home").generic_string());
  EXPECT_TRUE(fs::exists(tmp / "home" / "f"));
}

TEST(RemoveDir, ExcludedEmptyFoldersSurvive) {
  struct Case {
    std::string target;
    std::string exclude;
    std::vector<std::string> kept;  // below the temporary directory
  };
  const std::vector<Case> cases = {
      {"site", "site/keep-empty", {"site", "site/keep-empty"}},
      // The folders on the way to an excluded one stay with it.
      {"site", "a/keep-empty", {"site", "site/a", "site/a/keep-empty"}},
      // The top folder itself, empty and excluded.
      {"site/keep-empty",
       "keep-empty",
       {"site", "site/a", "site/a/keep-empty", "site/f", "site/gone", "site/keep-empty"}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::create_directories(tmp / "site" / "keep-empty");
    fs::create_directories(tmp / "site" / "a" / "keep-empty");
    fs::create_directories(tmp / "site" / "gone");
    WriteFile(tmp / "site" / "f", "1");
    auto r = RemoveDir((tmp / c.target).string(), {WithRemoveDirExclude({c.exclude})});
    ASSERT_TRUE(r.ok()) << r.error->message;
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      left.push_back(fs::relative(e.path(), tmp.path()).generic_string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.kept) << c.target << " without " << c.exclude;
  }
}

TEST(RemoveDir, RemovesLinksWithoutFollowingThem) {
  if (platform::IsWindows()) {
    GTEST_SKIP() << "symbolic links need administrator rights on Windows";
  }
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
