/*
 * Checks the POSIX side of the platform layer. It covers the home directory, environment
 * variables, facts about the process, file stamps used to spot a changed file, console size,
 * interrupt handling, and ExecElevated, which replaces the process with sudo. SavedEnv restores
 * any variable a test changes.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "support/testutil.h"

namespace coralvane::platform {
namespace {

// Restores one environment variable when the test ends.
class SavedEnv {
 public:
  // Keeps the old value, or nullopt when the variable was unset, so the destructor can either
  // restore it or unset it again.
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedEnv() {
    if (value_) {
      ::setenv(name_, value_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> value_;
};

// HOME wins when set and non-empty. When it is unset or empty, the password database still gives a
// non-empty path.
TEST(System, HomeDirPrefersHomeThenThePasswordDatabase) {
  SavedEnv saved("HOME");
  ::setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(HomeDir(), "/somewhere/else");
  ::unsetenv("HOME");
  EXPECT_FALSE(HomeDir().empty());
  ::setenv("HOME", "", 1);
  EXPECT_FALSE(HomeDir().empty());
}

TEST(System, EnvironmentRoundTrip) {
  SavedEnv saved("CORALVANE_TEST_VAR");
  ::unsetenv("CORALVANE_TEST_VAR");
  EXPECT_EQ(GetEnv("CORALVANE_TEST_VAR"), std::nullopt);
  ASSERT_TRUE(SetEnv("CORALVANE_TEST_VAR", ""));
  EXPECT_EQ(GetEnv("CORALVANE_TEST_VAR"), std::string());
  ASSERT_TRUE(SetEnv("CORALVANE_TEST_VAR", "a b=c"));
  EXPECT_EQ(GetEnv("CORALVANE_TEST_VAR"), std::string("a b=c"));
  // A name containing an equals sign is refused.
  EXPECT_FALSE(SetEnv("BAD=NAME", "x"));
}

TEST(System, ProcessFacts) {
  EXPECT_FALSE(IsWindows());
  auto elevated = IsElevated();
  ASSERT_TRUE(elevated);
  // Elevated here means the effective user id is 0.
  EXPECT_EQ(*elevated, ::geteuid() == 0);
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe) << exe.error().message;
  // The last path component is the name of this test binary.
  EXPECT_EQ(exe->substr(exe->rfind('/') + 1), "unit_platform");
  EXPECT_EQ(DefaultHostsFilePath(), "/etc/hosts");
}

TEST(System, FileStampChangesWithEveryNewVersionOfAFile) {
  coralvane::testing::TempDir dir;
  const std::string path = (dir / "dump.sql").string();
  coralvane::testing::WriteFile(path, "one\n");
  auto first = GetFileStamp(path);
  ASSERT_TRUE(first) << first.error().message;
  // "one\n" is 4 bytes. Two stamps of an unchanged file compare equal.
  EXPECT_EQ(first->size, 4);
  EXPECT_EQ(GetFileStamp(path), first);

  // Written again in place with the same size: only the time tells.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto rewritten = GetFileStamp(path);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->modifiedNs, 1700000000123456789);
  // A change made in place keeps the file id.
  EXPECT_EQ(rewritten->fileId, first->fileId);

  // Another file of the same size and time moved into its place.
  coralvane::testing::WriteFile(dir / "other.sql", "two\n");
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "other.sql").c_str(), times, 0), 0);
  // The rename puts a different file at the same path with equal size and time, and only the file
  // id tells them apart.
  std::filesystem::rename(dir / "other.sql", path);
  auto replaced = GetFileStamp(path);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size, rewritten->size);
  EXPECT_EQ(replaced->modifiedNs, rewritten->modifiedNs);
  EXPECT_NE(replaced->fileId, rewritten->fileId);

  auto missing = GetFileStamp((dir / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "stat " + (dir / "missing").string() + ": No such file or directory");
}

TEST(System, ConsoleSizeNeedsATerminal) {
  // The check only holds when standard output is not a terminal, so the test is skipped otherwise.
  if (IsTerminal(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal";
  EXPECT_EQ(GetConsoleSize(), std::nullopt);
}

TEST(System, InterruptsAreCaughtAndDelivered) {
  ASSERT_TRUE(CatchInterrupts());
  ASSERT_TRUE(CatchInterrupts()) << "a second call is harmless";
  // A background thread waits while the test sends SIGTERM to its own process; the wait must end
  // within 5 seconds.
  auto waited = std::async(std::launch::async, [] { WaitForInterrupt(); });
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Still alive: the request no longer ends the process.
  ASSERT_EQ(::raise(SIGINT), 0);
  WaitForInterrupt();
}

TEST(System, ExecElevatedHandsTheArgumentsToSudoUnchanged) {
  testing::TempDir tmp;
  // The fake sudo writes each argument on its own line to an args file beside itself and exits
  // with 7.
  testing::WriteFile(tmp / "sudo",
                     "#!/bin/sh\n"
                     "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"${0%/*}/args\"\n"
                     "exit 7\n");
  std::filesystem::permissions(tmp / "sudo", std::filesystem::perms(0755));
  std::string dir = tmp.str();
  // EXPECT_EXIT runs the block in a child process. Exit code 7 shows ExecElevated replaced the
  // process with the sudo found through PATH; 42 would mean it returned.
  EXPECT_EXIT(
      {
        ::setenv("PATH", dir.c_str(), 1);
        (void)ExecElevated("/opt/coralvane", {"start", "--wp-site-url=https://a.test/?a=1&b=2",
                                              "two words", "$(not run)"});
        std::_Exit(42);
      },
      ::testing::ExitedWithCode(7), "");
  // The program path comes first, then every argument byte for byte; $(not run) reaches sudo as
  // plain text.
  EXPECT_EQ(
      testing::ReadFile(tmp / "args"),
      "/opt/coralvane\nstart\n--wp-site-url=https://a.test/?a=1&b=2\ntwo words\n$(not run)\n");

  // Variables the copy must get are named to sudo, never their values.
  EXPECT_EXIT(
      {
        ::setenv("PATH", dir.c_str(), 1);
        ::setenv("CRLVN_A", "secret a", 1);
        (void)ExecElevated("/opt/coralvane", {"add"}, {"CRLVN_A", "CRLVN_B"});
        std::_Exit(42);
      },
      ::testing::ExitedWithCode(7), "");
  // Variables for the elevated copy go to sudo only by name, as one --preserve-env list before the
  // program; the value "secret a" is not among the arguments.
  EXPECT_EQ(testing::ReadFile(tmp / "args"),
            "--preserve-env=CRLVN_A,CRLVN_B\n/opt/coralvane\nadd\n");

  // With no sudo on PATH the call returns an error starting with "exec sudo: ", and codes 43 and
  // 44 carry that outcome out of the child.
  EXPECT_EXIT(
      {
        ::setenv("PATH", (dir + "/nothing-here").c_str(), 1);
        auto r = ExecElevated("/opt/coralvane", {});
        std::_Exit(!r && r.error().message.rfind("exec sudo: ", 0) == 0 ? 43 : 44);
      },
      ::testing::ExitedWithCode(43), "");
}

}  // namespace
}  // namespace coralvane::platform
