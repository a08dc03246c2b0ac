/*
 * Checks that Exit runs the hooks given to AddExitHook last-first, flushes standard output and
 * then ends with the code it was given. It also checks that two racing callers, or a hook that
 * calls Exit itself, still end the process only once. Every case runs inside a gtest death-test
 * child. The parent can only see what the child wrote, so each hook and message goes to a file in
 * tmp_ that the parent reads after the child has exited.
 */
#include "cmd/exit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cmd/runs.h"
#include "support/testutil.h"

namespace coralvane::cmd {
namespace {

using testing::ReadFile;
using testing::TempDir;

// In a death-test child: sends standard output to a file the parent reads.
void stdoutTo(const std::string& path) {
  if (!std::freopen(path.c_str(), "w", stdout)) std::abort();
}

// Append mode lets each hook add its own line in the order it ran. The file is created only on the
// first append, so if it does not exist, no hook ran.
void appendTo(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "a");
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

class ExitTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return (tmp_ / name).string(); }
  TempDir tmp_;
};

TEST_F(ExitTest, RunsHooksLastFirstAndFlushesOutput) {
  std::string out = file("out");
  std::string hooks = file("hooks");
  EXPECT_EXIT(
      {
        stdoutTo(out);
        AddExitHook([&] { appendTo(hooks, "first\n"); });
        AddExitHook([&] { appendTo(hooks, "second\n"); });
        std::printf("unflushed text");
        Exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(ReadFile(hooks), "second\nfirst\n");
  // The printf text has no newline and stdout points at a file, so it is still buffered when Exit
  // is called; finding it in the file shows that Exit flushes before the process ends.
  EXPECT_EQ(ReadFile(out), "unflushed text");
}

TEST_F(ExitTest, RacingCallersRunTheHooksOnceWithTheFirstCode) {
  std::string hooks = file("hooks");
  EXPECT_EXIT(
      {
        AddExitHook([&] {
          appendTo(hooks, "ran\n");
          // The 300 ms sleep keeps the hooks running while the main thread calls Exit(7) at 100
          // ms. Ending with 5 and one "ran" line shows that the first caller fixes the code and
          // the second caller never runs the hooks again.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        std::thread([] { Exit(5); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Exit(7);
      },
      ::testing::ExitedWithCode(5), "");
  EXPECT_EQ(ReadFile(hooks), "ran\n");
}

// Hooks run last-first, so the Exit(9) hook runs before the one that writes. Because the process
// ends at once with 9, the writing hook never runs and the file never appears.
TEST_F(ExitTest, HookThatExitsEndsAtOnce) {
  std::string hooks = file("hooks");
  EXPECT_EXIT(
      {
        AddExitHook([&] { appendTo(hooks, "never\n"); });
        AddExitHook([] { Exit(9); });
        Exit(0);
      },
      ::testing::ExitedWithCode(9), "");
  EXPECT_FALSE(std::filesystem::exists(hooks));
}

// Hooks that RunExitHooks has already run are dropped: two explicit runs and the final Exit still
// give one line.
TEST_F(ExitTest, HooksRunBeforeAReplacementDoNotRunAgain) {
  std::string hooks = file("hooks");
  EXPECT_EXIT(
      {
        AddExitHook([&] { appendTo(hooks, "ran\n"); });
        RunExitHooks();
        RunExitHooks();
        Exit(4);
      },
      ::testing::ExitedWithCode(4), "");
  EXPECT_EQ(ReadFile(hooks), "ran\n");
}

// With default options there is no backup file, so runRestore fails. It must end through Exit with
// code 1, so the hook still runs.
TEST_F(ExitTest, CommandRunsEndThroughTheHooks) {
  std::string out = file("out");
  std::string hooks = file("hooks");
  EXPECT_EXIT(
      {
        stdoutTo(out);
        AddExitHook([&] { appendTo(hooks, "ran\n"); });
        types::Options options;
        runRestore(options);
      },
      ::testing::ExitedWithCode(1), "");
  // A file is no terminal: the line comes without control sequences.
  EXPECT_EQ(ReadFile(out), "error: Backup file does not exist\n");
  EXPECT_EQ(ReadFile(hooks), "ran\n");
}

TEST_F(ExitTest, MessagesGoToStandardOutputTrimmed) {
  // Each case runs in its own child and writes to its own file (out0, out1, …), so the outputs
  // cannot mix. Leading and trailing whitespace is trimmed and one newline is added. A prefix is
  // joined as "prefix: message", and a failed Result gets "error: ".
  struct Case {
    std::function<void()> run;
    int code;
    const char* want;
  } cases[] = {
      {[] { exitWithError("  error: Backup file does not exist \n"); }, 1,
       "error: Backup file does not exist\n"},
      {[] { exitOnError(Error{"another instance is already running"}, "error: Lock"); }, 1,
       "error: Lock: another instance is already running\n"},
      {[] { exitOnError(Result<int>(fail("boom"))); }, 1, "error: boom\n"},
      {[] {
         // A successful Result makes exitOnError return rather than exit, so the success message
         // that follows decides the code 0.
         exitOnError(Result<int>(1));
         exitWithSuccess("\tCache cleanup completed ");
       },
       0, "Cache cleanup completed\n"},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string out = file("out" + std::to_string(i++));
    EXPECT_EXIT(
        {
          stdoutTo(out);
          c.run();
        },
        ::testing::ExitedWithCode(c.code), "");
    EXPECT_EQ(ReadFile(out), c.want);
  }
}

}  // namespace
}  // namespace coralvane::cmd
