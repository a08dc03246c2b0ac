/*
 * These tests cover MoveDir, which moves the files of a source tree into a destination tree, and
 * Move, which moves one file and copies it when rename reports a cross-device link. MoveDir's
 * result carries a count of moved files, a count of failed ones, the first failure messages, and
 * an error set when it refuses to start. RenameOverride swaps the rename function through
 * SetRenameForTesting so that tests can make renames fail. Any protected path lists built here
 * point only into the test's own temporary directory.
 */
#include "util/move_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace coralvane::util {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Restores the real rename when a test ends.
struct RenameOverride {
  // The override lasts until the object is destroyed, so it must be declared before the MoveDir or
  // Move call it is meant to affect.
  explicit RenameOverride(RenameFunc f) { SetRenameForTesting(std::move(f)); }
  ~RenameOverride() { SetRenameForTesting(nullptr); }
};

// Every rename reports a cross-device link and moves nothing, which forces Move into its copy
// fallback.
std::error_code crossDevice(const std::string&, const std::string&) {
  return std::make_error_code(std::errc::cross_device_link);
}

// Protected lists whose entries are folders of the test's own temporary
// directory: a fault in the check can then move only temporary files.
ProtectedPaths protectedIn(const TempDir& tmp) {
  ProtectedPaths paths;
  // An exact entry names one folder. A tree entry names a folder and every path below it, which is
  // why tree/sub and tree/new are refused below.
  paths.exact = {(tmp / "exact").string()};
  paths.tree = {(tmp / "tree").string()};
  return paths;
}

// Matching is case-sensitive, so "coral-vane" matches inside "coral-vane-pro" but not
// "Coral-Vane". Backslashes, drive-letter case and a trailing separator are normalised before
// comparing.
TEST(IsPathExclude, SubstringOfTheNormalisedPath) {
  const std::vector<std::string> entries = {"coral-vane"};
  EXPECT_TRUE(IsPathExclude("/site/wp-content/plugins/coral-vane-pro/x.php", entries));
  EXPECT_FALSE(IsPathExclude("/site/wp-content/plugins/Coral-Vane/x.php", entries));
  EXPECT_FALSE(IsPathExclude("/site/x.php", {}));
  // An absolute entry covers the path and what is below it, not its parents.
  const std::vector<std::string> absolute = {"C:\\site\\keep\\"};
  EXPECT_TRUE(IsPathExclude("C:/site/keep", absolute));
  EXPECT_TRUE(IsPathExclude("c:\\site\\keep\\a.txt", absolute));
  EXPECT_FALSE(IsPathExclude("C:/site", absolute));
}

TEST(MoveDir, MovesTreeAroundExcludedFile) {
  TempDir tmp;
  const fs::path src = tmp / "src";
  const fs::path dst = tmp / "dst";
  WriteFile(src / "a.txt", "a");
  WriteFile(src / "sub" / "b.txt", "b");
  WriteFile(src / "sub" / "deep" / "c.txt", "c");
  WriteFile(src / "keep" / "inner" / "keep.txt", "k");
  WriteFile(src / "keep" / "inner" / "other.txt", "o");
  WriteFile(src / "empty-after" / "d.txt", "d");
  fs::create_directories(dst / "sub");
  WriteFile(dst / "sub" / "b.txt", "old");
  WriteFile(dst / "stays.txt", "s");

  // The exclude entry matches keep.txt only; other.txt in the same folder still moves. Six source
  // files minus one excluded file gives a count of 5. dst/sub/b.txt is overwritten, and stays.txt,
  // which is not in the source, is left alone.
  auto r = MoveDir(src.string(), dst.string(), {WithMoveDirExclude({"keep.txt"})});
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.count, 5);

  EXPECT_EQ(ReadFile(dst / "a.txt"), "a");
  EXPECT_EQ(ReadFile(dst / "sub" / "b.txt"), "b");
  EXPECT_EQ(ReadFile(dst / "sub" / "deep" / "c.txt"), "c");
  EXPECT_EQ(ReadFile(dst / "keep" / "inner" / "other.txt"), "o");
  EXPECT_EQ(ReadFile(dst / "stays.txt"), "s");
  EXPECT_FALSE(fs::exists(dst / "keep" / "inner" / "keep.txt"));
  // The excluded file and the directories on its way stay; emptied
  // subdirectories go; the top source directory stays by default.
  EXPECT_EQ(ReadFile(src / "keep" / "inner" / "keep.txt"), "k");
  EXPECT_FALSE(fs::exists(src / "sub"));
  EXPECT_FALSE(fs::exists(src / "empty-after"));
  EXPECT_FALSE(fs::exists(src / "a.txt"));
  EXPECT_TRUE(fs::exists(src));
}

TEST(MoveDir, ExistingDirectoriesKeepTheirMode) {
  TempDir tmp;
  const fs::path src = tmp / "src";
  const fs::path dst = tmp / "site" / "uploads";
  WriteFile(src / "2024" / "a.jpg", "a");
  WriteFile(src / "new" / "b.jpg", "b");
  fs::create_directories(dst / "2024");
  // Group-writable folders of a live site, writable by the web server.
  fs::permissions(dst, fs::perms(0777), fs::perm_options::replace);
  fs::permissions(dst / "2024", fs::perms(0770), fs::perm_options::replace);

  // The two files move, but folders that already exist in the destination keep the modes set
  // above: 0777 and 0770.
  auto r = MoveDir(src.string(), dst.string());
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(fs::status(dst).permissions() & fs::perms::all, fs::perms(0777));
  EXPECT_EQ(fs::status(dst / "2024").permissions() & fs::perms::all, fs::perms(0770));
  EXPECT_EQ(ReadFile(dst / "new" / "b.jpg"), "b");
  // New folders, parents included, get no group or other write bit.
  auto r2 = MoveDir((tmp / "site").string(), (tmp / "fresh" / "copy").string());
  ASSERT_TRUE(r2.ok()) << r2.error->message;
  // Both the new destination and its new parent must lack the group and other write bits (0022).
  for (const fs::path& dir : {tmp / "fresh", tmp / "fresh" / "copy"}) {
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms(0022), fs::perms::none) << dir;
  }
  EXPECT_EQ(fs::status(tmp / "fresh" / "copy" / "uploads" / "new").permissions() & fs::perms(0022),
            fs::perms::none);
}

TEST(MoveDir, RemoveSrcParentTakesTheEmptiedTop) {
  TempDir tmp;
  WriteFile(tmp / "src" / "x" / "f", "1");
  // Without options, the emptied top source folder is kept.
  auto kept = MoveDir((tmp / "src").string(), (tmp / "d1").string());
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(fs::exists(tmp / "src"));

  WriteFile(tmp / "src" / "x" / "f", "2");
  // With WithMoveDirRemoveSrcParent(true), the emptied top folder is removed too. Overwrite is off
  // here, but d2 is new, so the file still moves.
  auto r = MoveDir((tmp / "src").string(), (tmp / "d2").string(),
                   {WithMoveDirRemoveSrcParent(true), WithMoveDirOverwrite(false)});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.count, 1);
  EXPECT_FALSE(fs::exists(tmp / "src"));
  EXPECT_EQ(ReadFile(tmp / "d2" / "x" / "f"), "2");
}

TEST(MoveDir, RefusesBadSourcesAndDestinations) {
  TempDir tmp;
  const ProtectedPaths paths = protectedIn(tmp);
  WriteFile(tmp / "src" / "f", "1");
  WriteFile(tmp / "file", "x");
  WriteFile(tmp / "exact" / "e", "e");
  WriteFile(tmp / "tree" / "sub" / "t", "t");
  const auto p = [&](const char* name) { return (tmp / name).string(); };
  struct Case {
    std::string src;
    std::string dst;
    std::string message;
  };
  // Every refusal happens before anything moves, so count stays 0. A protected destination is
  // refused even when it does not exist yet, as tree/new shows. A destination that is a regular
  // file is also refused.
  const std::vector<Case> cases = {
      {p("missing"), p("d"), "moveDir: source path does not exist: " + p("missing")},
      {p("exact"), p("d"), "moveDir: protected path: " + p("exact")},
      {p("tree"), p("d"), "moveDir: protected path: " + p("tree")},
      {p("tree/sub"), p("d"), "moveDir: protected path: " + p("tree/sub")},
      {p("src"), p("exact"), "moveDir: protected path: " + p("exact")},
      {p("src"), p("tree/new"), "moveDir: protected path: " + p("tree/new")},
      {p("src"), p("file"),
       "moveDir: destination path exists and is not a directory: " + p("file")},
  };
  for (const auto& c : cases) {
    auto r = MoveDir(c.src, c.dst, {WithMoveDirProtectedPaths(paths)});
    ASSERT_FALSE(r.ok()) << c.src << " -> " << c.dst;
    EXPECT_EQ(r.error->message, c.message);
    EXPECT_EQ(r.count, 0);
  }
  // These checks confirm that no refused case moved or created anything.
  EXPECT_EQ(ReadFile(tmp / "src" / "f"), "1");
  EXPECT_EQ(ReadFile(tmp / "exact" / "e"), "e");
  EXPECT_EQ(ReadFile(tmp / "tree" / "sub" / "t"), "t");
  EXPECT_FALSE(fs::exists(tmp / "d"));
  EXPECT_FALSE(fs::exists(tmp / "tree" / "new"));
}

TEST(MoveDir, LeavesProtectedFoldersInsideTheTreesAlone) {
  TempDir tmp;
  ProtectedPaths paths = protectedIn(tmp);
  paths.exact.push_back((tmp / "src" / "home").string());
  paths.tree.push_back((tmp / "src" / "deep" / "etc").string());
  paths.tree.push_back((tmp / "dst" / "bin").string());
  WriteFile(tmp / "src" / "a", "a");
  WriteFile(tmp / "src" / "home" / "profile", "p");
  WriteFile(tmp / "src" / "deep" / "etc" / "passwd", "root");
  WriteFile(tmp / "src" / "deep" / "b", "b");
  WriteFile(tmp / "src" / "bin" / "sh", "new");
  WriteFile(tmp / "src" / "z", "z");
  WriteFile(tmp / "dst" / "bin" / "sh", "system");

  // Protected folders inside the trees are skipped rather than stopping the whole move. src/home
  // (exact) and src/deep/etc (tree) are not taken out, and nothing goes into dst/bin (tree). Only
  // a, deep/b and z move, which gives a count of 3.
  auto r =
      MoveDir((tmp / "src").string(), (tmp / "dst").string(), {WithMoveDirProtectedPaths(paths)});
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(ReadFile(tmp / "dst" / "a"), "a");
  EXPECT_EQ(ReadFile(tmp / "dst" / "deep" / "b"), "b");
  EXPECT_EQ(ReadFile(tmp / "dst" / "z"), "z");
  // Neither taken out of a protected folder nor put into one.
  EXPECT_EQ(ReadFile(tmp / "src" / "home" / "profile"), "p");
  EXPECT_EQ(ReadFile(tmp / "src" / "deep" / "etc" / "passwd"), "root");
  EXPECT_EQ(ReadFile(tmp / "src" / "bin" / "sh"), "new");
  EXPECT_EQ(ReadFile(tmp / "dst" / "bin" / "sh"), "system");
  EXPECT_FALSE(fs::exists(tmp / "dst" / "home"));
  EXPECT_FALSE(fs::exists(tmp / "dst" / "deep" / "etc"));
}

TEST(MoveDir, TheRunningSystemsListsAreTheDefault) {
  // HOME points into the temporary directory, so the home directory that
  // the default lists protect is one of the test's own folders.
  TempDir tmp;
  ScopedEnv home("HOME", (tmp / "home").string());
  WriteFile(tmp / "home" / "f", "1");
  // No protected lists are passed, so the default lists apply. They follow HOME as set when
  // MoveDir runs, which is why ScopedEnv comes first.
  auto r = MoveDir((tmp / "home").string(), (tmp / "d").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->message, "moveDir: protected path: " + (tmp / "home").string());
  EXPECT_EQ(ReadFile(tmp / "home" / "f"), "1");
}

TEST(MoveDir, GoesOnPastFilesThatFailAndCountsWhatItLeft) {
  TempDir tmp;
  WriteFile(tmp / "src" / "a", "1");
  WriteFile(tmp / "src" / "b", "2");
  WriteFile(tmp / "src" / "c", "3");
  WriteFile(tmp / "src" / "sub" / "b", "4");
  WriteFile(tmp / "src" / "sub" / "d", "5");
  // Every rename whose source ends in "/b" fails. That covers src/b and src/sub/b, so failed is 2,
  // while a, c and sub/d move, giving a count of 3.
  RenameOverride failOnB([](const std::string& from, const std::string& to) {
    if (from.ends_with("/b")) return std::make_error_code(std::errc::permission_denied);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  auto r =
      MoveDir((tmp / "src").string(), (tmp / "dst").string(), {WithMoveDirRemoveSrcParent(true)});
  // A file that fails to move is counted, not returned as an error, so ok() stays true.
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.failed, 2);
  ASSERT_EQ(r.failures.size(), 2u);
  // Failure messages start with "rename " and name the source path; the first one must be the
  // top-level src/b.
  EXPECT_TRUE(r.failures[0].starts_with("rename ")) << r.failures[0];
  EXPECT_NE(r.failures[0].find((tmp / "src" / "b").string()), std::string::npos);
  // What failed stays where it was, with the folders that hold it.
  EXPECT_EQ(ReadFile(tmp / "src" / "b"), "2");
  EXPECT_EQ(ReadFile(tmp / "src" / "sub" / "b"), "4");
  EXPECT_EQ(ReadFile(tmp / "dst" / "c"), "3");
  EXPECT_EQ(ReadFile(tmp / "dst" / "sub" / "d"), "5");
}

TEST(MoveDir, KeepsTheFirstFailuresAndCountsAll) {
  TempDir tmp;
  for (int i = 0; i < 8; ++i) WriteFile(tmp / "src" / ("f" + std::to_string(i)), "x");
  RenameOverride failAll([](const std::string&, const std::string&) {
    return std::make_error_code(std::errc::io_error);
  });
  // All 8 renames fail. failed counts each of them, but failures keeps only kMaxFailures messages,
  // and the result is still ok() with a count of 0.
  auto r = MoveDir((tmp / "src").string(), (tmp / "dst").string());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.failed, 8);
  EXPECT_EQ(r.failures.size(), CountResult::kMaxFailures);
}

TEST(Move, CrossDeviceFallbackCopiesKeepsModeAndRemovesSource) {
  TempDir tmp;
  const fs::path src = tmp / "script.sh";
  const fs::path dst = tmp / "out" / "script.sh";
  WriteFile(src, "#!/bin/sh\necho hi\n");
  WriteFile(dst, "an older and longer destination file");
  fs::permissions(src, fs::perms(0750), fs::perm_options::replace);

  RenameOverride fake(crossDevice);
  // The copy replaces the longer old destination completely, keeps mode 0750 and deletes the
  // source.
  ASSERT_TRUE(Move(src.string(), dst.string()));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(ReadFile(dst), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(fs::status(dst).permissions() & fs::perms::all, fs::perms(0750));
}

TEST(Move, CrossDeviceFallbackFailureIsNamed) {
  TempDir tmp;
  RenameOverride fake(crossDevice);
  // The source is missing, so the copy fallback fails, and its error message is prefixed with
  // "moveCrossDevice: ".
  auto r = Move((tmp / "missing").string(), (tmp / "dst").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("moveCrossDevice: ")) << r.error().message;
}

TEST(Move, RealRenameAcrossFileSystems) {
  // /dev/shm is a separate memory file system on most Linux machines; the
  // file starts in a temporary folder of the test's own there.
  struct stat shm {
  }, tmpStat{};
  TempDir tmp;
  // The test skips unless /dev/shm exists, sits on a different device from the temporary folder,
  // and is writable.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp.str().c_str(), &tmpStat) != 0 ||
      shm.st_dev == tmpStat.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system to move across";
  }
  TempDir other("/dev/shm");
  const fs::path src = other / "file";
  WriteFile(src, "data");
  fs::permissions(src, fs::perms(0604), fs::perm_options::replace);
  const fs::path dst = tmp / "moved";
  // The real rename here crosses file systems, and mode 0604 must survive the move.
  ASSERT_TRUE(Move(src.string(), dst.string()));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(ReadFile(dst), "data");
  EXPECT_EQ(fs::status(dst).permissions() & fs::perms::all, fs::perms(0604));
}

}  // namespace
}  // namespace coralvane::util
