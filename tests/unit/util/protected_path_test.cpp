#include "util/protected_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"

namespace coralvane::util {
namespace {

struct Case {
  std::string path;
  bool protectedPath;
};

TEST(IsProtectedPath, PosixLists) {
  const auto lists = PosixProtectedPaths("/home/me");
  const std::vector<Case> cases = {
      {"/", true},
      {"..", true},
      {"/etc", true},
      {"/etc/nginx", true},
      {"/etc/", true},
      {"//etc//nginx/", true},
      {"/usr/local/bin/x", true},
      {"/var/www", true},
      {"/var/www/", true},
      {"/home", true},
      {"/home/me", true},
      {"/HOME/ME", true},
      {"/tmp", true},
      {"/var/www/html", false},
      {"/home/me/site", false},
      {"/tmp/site", false},
      {"/etcetera", false},
      {"/usr", false},
      {"/usr/local/share", false},
      {"relative/dir", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsProtectedPathIn(c.path, lists), c.protectedPath) << c.path;
  }
}

TEST(IsProtectedPath, WindowsListsWithDefaults) {
  const auto lists = WindowsProtectedPaths("", "", "", "", "C:\\Users\\me");
  const std::vector<Case> cases = {
      {"C:\\Windows\\System32", true},
      {"c:/windows", true},
      {"c:/program files/x", true},
      {"C:\\Program Files (x86)\\App", true},
      {"C:\\ProgramData", true},
      {"C:\\", true},
      {"c:", true},
      {"C:\\Users", true},
      {"C:\\Users\\Public", true},
      {"C:\\Users\\me", true},
      {"C:\\Boot\\BCD", true},
      {"C:\\pagefile.sys", true},
      {"..", true},
      {"C:\\Users\\me\\site", false},
      {"C:\\Users\\Public\\site", false},
      {"C:\\pagefile.sys.old", false},
      {"D:\\sites", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsProtectedPathIn(c.path, lists), c.protectedPath) << c.path;
  }
}

TEST(IsProtectedPath, WindowsListsFollowTheEnvironment) {
  const auto lists = WindowsProtectedPaths("D:\\Win", "E:\\Apps", "", "", "");
  EXPECT_TRUE(IsProtectedPathIn("D:/Win/Temp", lists));
  EXPECT_TRUE(IsProtectedPathIn("D:\\Users", lists));
  EXPECT_TRUE(IsProtectedPathIn("E:\\Apps\\x", lists));
  EXPECT_FALSE(IsProtectedPathIn("C:\\Users", lists));
  EXPECT_FALSE(IsProtectedPathIn("C:\\Windows", lists));
}

TEST(IsProtectedPath, RunningSystemProtectsTheHomeDirectoryItself) {
  const std::string home = platform::HomeDir();
  ASSERT_FALSE(home.empty());
  EXPECT_TRUE(IsProtectedPath(home));
  EXPECT_TRUE(IsProtectedPath(home + "/"));
  EXPECT_FALSE(IsProtectedPath(home + "/site"));
  EXPECT_TRUE(IsProtectedPath(".."));
  EXPECT_TRUE(IsProtectedPath("/"));
}

}  // namespace
}  // namespace coralvane::util
