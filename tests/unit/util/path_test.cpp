/*
 * These tests cover the path helpers: NormalizePath's purely textual rewriting, the existence,
 * directory and symlink checks, IsDirEmpty, and GetRelativePath measured against the current
 * directory. The fixture for GetRelativePath moves the process into a temporary folder and moves
 * it back after each test.
 */
#include "util/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/testutil.h"

namespace coralvane::util {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

TEST(NormalizePath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"/", "/"},
      {"///", "/"},
      {"./", "."},
      {"./out", "out"},
      {"./out/", "out"},
      {"a//b", "a/b"},
      {"a///b", "a//b"},  // pairs collapse left to right, once
      {"a////b", "a//b"},
      {"C:\\Users\\me\\site\\", "C:/Users/me/site"},
      {"c:/x", "C:/x"},
      {"c:", "C:"},
      {"\\\\server\\share", "/server/share"},
      {"s3://bucket//a\\b/", "s3://bucket/a/b"},
      {"s3://", "s3://"},
      {"http://host//a://b", "http://host/a:/b"},  // only the first "://" is kept
      {"/var/www/", "/var/www"},
      {"relative/dir", "relative/dir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizePath(c.in), c.want) << "input: " << c.in;
  }
}

TEST(FileTests, ExistenceDirectoryAndSymlink) {
  TempDir tmp;
  WriteFile(tmp / "file", "x");
  fs::create_directory(tmp / "dir");
  fs::create_symlink(tmp / "dir", tmp / "link-to-dir");
  fs::create_symlink(tmp / "missing", tmp / "dangling");

  // IsFileExists follows links, so it is true for a directory and false for a dangling link.
  // IsDirExists also follows links, while IsSymlink checks the link itself, even a dangling one.
  EXPECT_TRUE(IsFileExists((tmp / "file").string()));
  EXPECT_TRUE(IsFileExists((tmp / "dir").string()));
  EXPECT_FALSE(IsFileExists((tmp / "nothing").string()));
  EXPECT_FALSE(IsFileExists((tmp / "dangling").string()));

  EXPECT_TRUE(IsDirExists((tmp / "dir").string()));
  EXPECT_TRUE(IsDirExists((tmp / "link-to-dir").string()));
  EXPECT_FALSE(IsDirExists((tmp / "file").string()));
  EXPECT_FALSE(IsDirExists((tmp / "nothing").string()));

  EXPECT_TRUE(IsSymlink((tmp / "link-to-dir").string()));
  EXPECT_TRUE(IsSymlink((tmp / "dangling").string()));
  EXPECT_FALSE(IsSymlink((tmp / "dir").string()));
  EXPECT_FALSE(IsSymlink((tmp / "nothing").string()));
}

TEST(IsDirEmpty, Cases) {
  TempDir tmp;
  fs::create_directory(tmp / "empty");
  fs::create_directory(tmp / "hidden");
  WriteFile(tmp / "hidden" / ".keep", "");
  fs::create_directory(tmp / "nested");
  fs::create_directory(tmp / "nested" / "sub");
  WriteFile(tmp / "file", "x");

  // A missing path and a regular file both count as empty. A hidden file or an empty subdirectory
  // makes a folder non-empty.
  EXPECT_TRUE(IsDirEmpty((tmp / "missing").string()));
  EXPECT_TRUE(IsDirEmpty((tmp / "file").string()));
  EXPECT_TRUE(IsDirEmpty((tmp / "empty").string()));
  EXPECT_FALSE(IsDirEmpty((tmp / "hidden").string()));
  EXPECT_FALSE(IsDirEmpty((tmp / "nested").string()));
}

// Members are destroyed in reverse order, and TearDown runs before that, so the working directory
// is restored before tmp_ removes the folder it pointed into.
class GetRelativePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    fs::create_directories(tmp_ / "cwd" / "sub" / "deeper");
    fs::current_path(tmp_ / "cwd");
  }
  void TearDown() override { fs::current_path(saved_); }

  TempDir tmp_;
  fs::path saved_;
};

TEST_F(GetRelativePathTest, BelowInsideAndOutside) {
  std::string cwd = (tmp_ / "cwd").string();
  // Paths at or below the current directory are resolved, ".." included, and given a "./" prefix.
  EXPECT_EQ(GetRelativePath(cwd + "/sub/deeper"), "./sub/deeper");
  EXPECT_EQ(GetRelativePath("sub"), "./sub");
  EXPECT_EQ(GetRelativePath("sub/../sub/deeper"), "./sub/deeper");
  // The current directory itself and places outside it stay as given.
  EXPECT_EQ(GetRelativePath(cwd), cwd);
  EXPECT_EQ(GetRelativePath("."), ".");
  EXPECT_EQ(GetRelativePath(tmp_.str()), tmp_.str());
  EXPECT_EQ(GetRelativePath("/"), "/");
}

}  // namespace
}  // namespace coralvane::util
