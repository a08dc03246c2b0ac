/*
 * Tests flock's Lock and Unlock functions and the move-only ScopedLock, which lock a file that the
 * cache module places in its "flock" group under CRLVNCLI_WORKING_PATH. The fixture points that
 * variable at a temporary directory and restores it afterwards. lockInChild tries the same lock
 * file from a forked child through a separate FileLock, so each test can check from outside
 * whether the lock is held. Every lock file name comes from lockFilePath, which derives it the
 * same way Lock does.
 */
#include "flock/flock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cache/cache.h"
#include "platform/file_lock.h"
#include "support/testutil.h"

namespace coralvane::flock {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

// Where Lock keeps the lock file for the name.
std::string lockFilePath(const std::string& name) {
  cache::Options options;
  options.Group = "flock";
  return cache::GetOptions(name, options)->CacheFile;
}

class FlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("CRLVNCLI_WORKING_PATH")) saved_ = old;
    ::setenv("CRLVNCLI_WORKING_PATH", tmp_.str().c_str(), 1);
  }
  void TearDown() override {
    // Unlock releases any lock that a failed assertion left held before the working path is
    // restored.
    Unlock();
    if (saved_) {
      ::setenv("CRLVNCLI_WORKING_PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("CRLVNCLI_WORKING_PATH");
    }
  }

  // Tries the lock file of `name` in a child process with a lock of its
  // own (the child must not touch the state it inherits); returns the
  // child's exit code: 0 locked, 1 already running, 2 another error.
  static int lockInChild(const std::string& name) {
    std::string path = lockFilePath(name);
    // The child exits with 0, 1 or 2 according to the result; _exit skips the parent's inherited
    // exit handlers.
    pid_t pid = ::fork();
    if (pid == 0) {
      platform::FileLock other;
      auto r = other.Acquire(path);
      ::_exit(r ? 0 : r.error().message == "another instance is already running" ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which matches none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir tmp_;
  std::optional<std::string> saved_;
};

TEST_F(FlockTest, SecondHolderIsRefusedUntilUnlock) {
  // Names may contain spaces and slashes; the cache maps the whole string to a single file.
  std::string name = "/backups/site.crlvn coralvane extract /backups/site.crlvn";
  auto path = lockFilePath(name);

  ASSERT_TRUE(Lock(name));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(lockInChild(name), 1);
  // Adding "--outputdir other" changes the name, so it maps to a different lock file, and that
  // lock is free.
  EXPECT_EQ(lockInChild(name + " --outputdir other"), 0) << "another name is another lock";

  Unlock();
  EXPECT_FALSE(fs::exists(path)) << "unlock deletes the lock file";
  EXPECT_EQ(lockInChild(name), 0);
  // A second Unlock with no lock held must not fail.
  Unlock();  // nothing held: a no-op
}

TEST_F(FlockTest, ScopedLockReleasesWhenItsScopeEnds) {
  std::string name = "scoped";
  auto path = lockFilePath(name);
  {
    auto taken = ScopedLock::Take(name);
    ASSERT_TRUE(taken) << taken.error().message;
    ScopedLock moved = std::move(*taken);
    // Overwriting `taken` destroys the moved-from ScopedLock; the child still sees the lock held
    // by `moved`.
    taken = tl::unexpected(Error{"gone"});  // the moved-from lock releases nothing
    EXPECT_EQ(lockInChild(name), 1);
  }
  // When `moved` goes out of scope, it unlocks and deletes the lock file.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(lockInChild(name), 0);
}

TEST_F(FlockTest, StaleLockFileIsReused) {
  std::string name = "left behind";
  auto path = lockFilePath(name);
  // A leftover empty file at the lock path does not block a new lock.
  WriteFile(path, "");
  ASSERT_TRUE(Lock(name));
  EXPECT_EQ(lockInChild(name), 1);
}

TEST_F(FlockTest, UnopenableLockFileNamesTheStep) {
  ::setenv("CRLVNCLI_WORKING_PATH", (tmp_.str() + "/file").c_str(), 1);
  WriteFile(tmp_.path() / "file", "not a directory");
  auto r = Lock("x");
  ASSERT_FALSE(r);
  // rfind with position 0 checks that the message starts with "open lock file: ".
  EXPECT_EQ(r.error().message.rfind("open lock file: ", 0), 0u) << r.error().message;
}

}  // namespace
}  // namespace coralvane::flock
