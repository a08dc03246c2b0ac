// The safety net of the test programs themselves: the moves and removals
// under test may change nothing outside the test's temporary folders.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/testutil.h"
#include "util/move_dir.h"
#include "util/remove_dir.h"

namespace coralvane::util {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A folder beside the test root, outside it, which this test makes and
// removes by hand: what the guard must keep the code under test out of.
class Outside {
 public:
  Outside()
      : path_(fs::temp_directory_path() / ("coralvane-guard-" + std::to_string(::getpid()) + "-" +
                                           testing::TestRoot().filename().string())) {
    WriteFile(path_ / "src" / "f", "outside");
  }
  ~Outside() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string str(const std::string& name = "") const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

constexpr const char* kRefusal = "change guard: refusing to change ";

TEST(ChangeGuard, RefusesAndFailsTheTestOutsideTheTemporaryFolders) {
  TempDir tmp;
  Outside outside;
  WriteFile(tmp / "mine" / "g", "mine");
  fs::create_directory_symlink(outside.str(), tmp / "link");

  auto removeOutside = [&] {
    auto r = RemoveDir(outside.str());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.count, 0);
  };
  EXPECT_NONFATAL_FAILURE(removeOutside(), kRefusal);
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(MoveDir(outside.str("src"), (tmp / "d").string()).ok()),
                          kRefusal);
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(MoveDir((tmp / "mine").string(), outside.str("d")).ok()),
                          kRefusal);
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(Move(outside.str("src/f"), (tmp / "f").string())), kRefusal);
  // Through a link inside the temporary folder that leads out of it.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_FALSE(Move((tmp / "mine" / "g").string(), (tmp / "link" / "g").string())), kRefusal);
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(RemoveDir((tmp / "link" / "src").string()).ok()), kRefusal);

  EXPECT_EQ(ReadFile(outside.str("src/f")), "outside");
  EXPECT_FALSE(fs::exists(outside.str("d")));
  EXPECT_FALSE(fs::exists(outside.str("g")));
  EXPECT_EQ(ReadFile(tmp / "mine" / "g"), "mine");
  // The link itself is the test's own: removing it is allowed.
  auto r = RemoveDir(tmp.str());
  EXPECT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(ReadFile(outside.str("src/f")), "outside");
}

}  // namespace
}  // namespace coralvane::util
