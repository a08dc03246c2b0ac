#include "platform/process.h"

#include <gtest/gtest.h>

namespace coralvane::platform {
namespace {

TEST(RunProcess, CapturesOutputsAndExitCode) {
  auto r = RunProcess({.args = {"sh", "-c", "printf out; printf err >&2; exit 3"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exitCode, 3);
}

TEST(RunProcess, FeedsInputAndPassesArgumentsUnchanged) {
  auto r = RunProcess({.args = {"sh", "-c", "cat; printf '%s' \"$1\"", "sh", "a b&\"c"},
                       .input = std::string("line\n")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "line\na b&\"c");
}

TEST(RunProcess, KillsAtTheDeadline) {
  auto r = RunProcess({.args = {"sleep", "5"}, .timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
}

TEST(RunProcess, ReportsAMissingProgram) {
  auto r = RunProcess({.args = {"no-such-program-coralvane"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("no-such-program-coralvane"), std::string::npos);
}

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotKillTheCaller) {
  auto r = RunProcess({.args = {"true"}, .input = std::string(8 << 20, 'x')});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 0);
}

}  // namespace
}  // namespace coralvane::platform
