/*
 * Tests the File wrapper and AtomicFile. File::Open returns an error result with an I/O kind and a
 * message naming the path. It can refuse a final symlink and creates files with the requested mode
 * less the umask. Close reports write failures still held in a buffer. AtomicFile keeps the
 * target's old content until Commit, and leaves no extra file in the directory whether it is
 * dropped or committed.
 */
#include "util/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/testutil.h"

namespace coralvane::util {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) { return testing::ReadFile(p); }

TEST(File, WritesReadsAndRefusesAFinalLinkWhenAsked) {
  testing::TempDir dir;
  const std::string path = dir / "a.txt";
  {
    auto f = File::Open(path, OpenMode::Write);
    ASSERT_TRUE(f) << f.error().message;
    ASSERT_TRUE(f->Write("hello"));
    ASSERT_TRUE(f->Close());
  }
  auto r = File::Open(path, OpenMode::Read);
  ASSERT_TRUE(r);
  char buf[16];
  auto got = r->Read(buf, sizeof buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buf, *got), "hello");

  const std::string link = dir / "link";
  fs::create_symlink(path, link);
  // With FollowLinks::no, a link as the last path part is refused with an I/O error, and the file
  // it points to stays untouched.
  auto refused = File::Open(link, OpenMode::Write, FollowLinks::no);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Io);
  EXPECT_EQ(slurp(path), "hello");

  auto missing = File::Open(dir / "none", OpenMode::Read);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + (dir / "none").string() + ": No such file or directory");
}

TEST(File, NewFilesGetThePermissionsAskedForLessTheUmask) {
  testing::TempDir dir;
  // Under umask 002 the default gives 0644 and an explicit 0666 gives 0664, so the requested mode
  // is applied less the mask.
  const mode_t mask = ::umask(002);
  ASSERT_TRUE(File::Open(dir / "default", OpenMode::Write));
  ASSERT_TRUE(File::Open(dir / "open", OpenMode::Write, FollowLinks::no, 0666));
  ::umask(mask);
  EXPECT_EQ(fs::status(dir / "default").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(dir / "open").permissions(), fs::perms(0664));
}

TEST(File, CloseReportsAFullDisk) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto f = File::Open("/dev/full", OpenMode::Write);
  ASSERT_TRUE(f);
  // The write only fills the buffer, so it succeeds. The failure appears when Close flushes to
  // /dev/full, which refuses every write.
  ASSERT_TRUE(f->Write("data that stays in the buffer"));
  auto closed = f->Close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "No space left on device");
}

TEST(AtomicFile, TargetKeepsItsOldContentUntilCommit) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "out.sql";
  { std::ofstream(path) << "old"; }
  {
    auto a = AtomicFile::Create(path);
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(a->Write("new"));
    EXPECT_EQ(slurp(path), "old");
  }  // dropped without Commit: the temporary file goes away
  EXPECT_EQ(slurp(path), "old");
  // A single entry means the temporary file is gone and only the target remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  auto a = AtomicFile::Create(path);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Write("new"));
  ASSERT_TRUE(a->Commit());
  EXPECT_EQ(slurp(path), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace coralvane::util
