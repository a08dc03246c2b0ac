/*
 * Checks RunProcess, which runs a program from ProcessOptions (arguments, input, timeout and
 * working directory). It returns captured output and error text, the exit code and a timedOut
 * flag. CheckExit turns such a result into an error that names the program. Every poll in this
 * binary passes through __wrap_poll, so one test can make polling fail.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cerrno>

#include "support/testutil.h"

// The test binary is linked with --wrap=poll: every poll comes here first
// and fails with failPollWith when that is set.
namespace {
// Zero lets poll run normally; any other value is the errno that every poll call fails with.
std::atomic<int> failPollWith{0};
}  // namespace

extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeout);
// The forced failure sets errno and returns -1, just as a real failing poll would; otherwise the
// call goes to the real poll unchanged.
extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
  if (int error = failPollWith.load()) {
    errno = error;
    return -1;
  }
  return __real_poll(fds, count, timeout);
}

namespace coralvane::platform {
namespace {

// Builds options with only the arguments set, leaving every other field at its default.
ProcessOptions withArgs(std::vector<std::string> args) {
  ProcessOptions options;
  options.args = std::move(args);
  return options;
}

TEST(RunProcess, CapturesOutputsAndExitCode) {
  auto r = RunProcess(withArgs({"sh", "-c", "printf out; printf err >&2; exit 3"}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exitCode, 3);
}

TEST(RunProcess, FeedsInputAndPassesArgumentsUnchanged) {
  // With sh -c the next argument becomes $0 and the one after it $1. The ampersand and quote reach
  // the script intact, so no shell parses the arguments on the way.
  auto options = withArgs({"sh", "-c", "cat; printf '%s' \"$1\"", "sh", "a b&\"c"});
  options.input = std::string("line\n");
  auto r = RunProcess(options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "line\na b&\"c");
}

TEST(RunProcess, KillsAtTheDeadline) {
  auto options = withArgs({"sleep", "5"});
  // sleep 5 outlasts the 200 ms deadline; the run still returns a result, with timedOut set rather
  // than an error.
  options.timeout = std::chrono::milliseconds(200);
  auto r = RunProcess(options);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
}

TEST(RunProcess, ReportsAMissingProgram) {
  // A program that cannot be started gives an error rather than a result, and the message names
  // the program.
  auto r = RunProcess(withArgs({"no-such-program-coralvane"}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("no-such-program-coralvane"), std::string::npos);
}

TEST(RunProcess, AMissingWorkingDirectoryIsNotAMissingProgram) {
  coralvane::testing::TempDir dir;
  coralvane::testing::WriteFile(dir / "file", "");
  // Both a path that does not exist and a regular file give NotFound, with the program and the
  // directory named first, so the program is not blamed.
  for (const auto& workingDir : {dir / "none", dir / "file"}) {
    auto options = withArgs({"true"});
    options.workingDir = workingDir.string();
    auto r = RunProcess(options);
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().message.starts_with("true: working directory " + workingDir.string() + ": "))
        << r.error().message;
    EXPECT_TRUE(r.error().is(ErrorKind::NotFound));
  }
  auto options = withArgs({"pwd"});
  options.workingDir = dir.str();
  auto r = RunProcess(options);
  ASSERT_TRUE(r) << r.error().message;
  // pwd shows the child really starts in the given directory.
  EXPECT_EQ(r->out, dir.str() + "\n");
}

TEST(RunProcess, AFailingPollEndsTheRunAndTheChild) {
  // Retrying a failed poll would wait forever; the child is killed and
  // reaped, not waited for.
  failPollWith = ENOMEM;
  auto r = RunProcess(withArgs({"sleep", "30"}));
  failPollWith = 0;
  ASSERT_FALSE(r);
  // The message names the program, the failed call and the system's error text, and the error kind
  // is Io.
  EXPECT_EQ(r.error().message, "sleep: poll: Cannot allocate memory");
  EXPECT_TRUE(r.error().is(ErrorKind::Io));
}

TEST(CheckExit, NamesTheProgramAndItsStatus) {
  struct Case {
    std::string script;
    std::string message;  // empty: no error
    int code;
  } cases[] = {
      {"exit 0", "", 0},
      {"exit 3", "sh: exit status 3", 3},
      {"kill -TERM $$", "sh: killed by signal 15", 143},
  };
  for (const auto& c : cases) {
    auto r = RunProcess(withArgs({"sh", "-c", c.script}));
    ASSERT_TRUE(r) << r.error().message;
    auto checked = CheckExit("sh", *r);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.script;
      continue;
    }
    ASSERT_FALSE(checked) << c.script;
    EXPECT_EQ(checked.error().message, c.message);
    EXPECT_TRUE(checked.error().is(ErrorKind::Process));
    EXPECT_EQ(checked.error().code, c.code);
  }
  auto options = withArgs({"sleep", "5"});
  options.timeout = std::chrono::milliseconds(100);
  auto r = RunProcess(options);
  ASSERT_TRUE(r);
  auto checked = CheckExit("sleep", *r);
  ASSERT_FALSE(checked);
  // A timed-out run is an error from CheckExit even though RunProcess itself succeeded.
  EXPECT_EQ(checked.error().message, "sleep: timed out");
}

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotKillTheCaller) {
  auto options = withArgs({"true"});
  // 8 MiB is sent to a child that exits without reading any of it. Writing to the closed pipe must
  // not end the test process, and the run still reports exit code 0.
  options.input = std::string(8 << 20, 'x');
  auto r = RunProcess(options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 0);
}

}  // namespace
}  // namespace coralvane::platform
