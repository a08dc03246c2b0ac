#include "platform/process.h"

#include <gtest/gtest.h>

namespace coralvane::platform {
namespace {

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
  auto options = withArgs({"sh", "-c", "cat; printf '%s' \"$1\"", "sh", "a b&\"c"});
  options.input = std::string("line\n");
  auto r = RunProcess(options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "line\na b&\"c");
}

TEST(RunProcess, KillsAtTheDeadline) {
  auto options = withArgs({"sleep", "5"});
  options.timeout = std::chrono::milliseconds(200);
  auto r = RunProcess(options);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
}

TEST(RunProcess, ReportsAMissingProgram) {
  auto r = RunProcess(withArgs({"no-such-program-coralvane"}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("no-such-program-coralvane"), std::string::npos);
}

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotKillTheCaller) {
  auto options = withArgs({"true"});
  options.input = std::string(8 << 20, 'x');
  auto r = RunProcess(options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 0);
}

}  // namespace
}  // namespace coralvane::platform
