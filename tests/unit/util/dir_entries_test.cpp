#include "util/dir_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/testutil.h"

namespace coralvane::util {
namespace {

namespace fs = std::filesystem;
using coralvane::testing::TempDir;

TEST(MakeDirs, GivesNewDirectories0755AndLeavesExistingOnesAlone) {
  TempDir tmp;
  const fs::path sticky = tmp.path() / "sticky";
  fs::create_directories(sticky);
  const auto open = fs::perms::all | fs::perms::sticky_bit;
  fs::permissions(sticky, open);
  const mode_t mask = ::umask(022);

  // ".." after a new directory names an existing one: it keeps its mode.
  for (const fs::path& dir : {sticky / "a/b", sticky / "c/..", sticky / "d/../e"}) {
    ASSERT_TRUE(MakeDirs(dir.string())) << dir;
    EXPECT_EQ(fs::status(sticky).permissions(), open) << dir;
  }
  EXPECT_EQ(fs::status(sticky / "a").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(sticky / "a/b").permissions(), fs::perms(0755));
  EXPECT_TRUE(fs::is_directory(sticky / "e"));
  ::umask(mask);

  // A path with a NUL byte would name another directory to the system.
  auto r = MakeDirs((sticky / "f").string() + std::string(1, '\0') + "/g");
  EXPECT_FALSE(r);
  EXPECT_FALSE(fs::exists(sticky / "f"));
}

}  // namespace
}  // namespace coralvane::util
