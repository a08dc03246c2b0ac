/*
 * Checks FileLock, which holds an exclusive lock on a path. Acquire creates or opens the file and
 * fails while any other FileLock holds it, whether in this process or in another. Release or
 * destruction frees the lock. acquireInChild forks so the refusal can be seen from a separate
 * process.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/testutil.h"

namespace coralvane::platform {
namespace {

using testing::TempDir;

// 0 when a fresh lock in a child process succeeds, 1 when it is refused.
int acquireInChild(const std::string& path) {
  // The child tries with its own FileLock and reports only through its exit status. _exit ends it
  // without running the parent's exit handlers or flushing copied buffers.
  pid_t pid = ::fork();
  if (pid == 0) {
    FileLock lock;
    ::_exit(lock.Acquire(path) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that did not exit normally, for example one killed by a signal, gives -1, which
  // matches neither expected value.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileLock, ExcludesOtherHoldersUntilReleased) {
  TempDir tmp;
  std::string path = (tmp / "run.lock").string();
  FileLock first;
  ASSERT_TRUE(first.Acquire(path));
  EXPECT_TRUE(first.held());
  // The lock file is created writable by its owner.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::owner_write,
            std::filesystem::perms::owner_write);

  EXPECT_EQ(acquireInChild(path), 1);
  FileLock second;
  auto refused = second.Acquire(path);
  ASSERT_FALSE(refused) << "a second open in the same process is refused too";
  EXPECT_EQ(refused.error().message, "another instance is already running");
  EXPECT_FALSE(second.held());

  first.Release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(acquireInChild(path), 0);
  // After the release, the object that was refused before acquires the lock.
  EXPECT_TRUE(second.Acquire(path));
}

TEST(FileLock, EndsWithTheHolder) {
  TempDir tmp;
  std::string path = (tmp / "run.lock").string();
  {
    FileLock scoped;
    ASSERT_TRUE(scoped.Acquire(path));
  }
  EXPECT_EQ(acquireInChild(path), 0);
}

TEST(FileLock, OpenFailureNamesTheReason) {
  TempDir tmp;
  FileLock lock;
  auto r = lock.Acquire((tmp / "missing" / "run.lock").string());
  ASSERT_FALSE(r);
  // The message includes the system's error text for the missing directory.
  EXPECT_NE(r.error().message.find("No such file or directory"), std::string::npos)
      << r.error().message;
}

}  // namespace
}  // namespace coralvane::platform
