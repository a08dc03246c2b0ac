// End-to-end tests of the root guard and the clean commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/testutil.h"

namespace coralvane::testing {
namespace {

// Compared against the whole output, so any extra text fails the check.
const char* kRefusal =
    "This application cannot be run as root. To continue, run it with --allow-root.\n"
    "(Or set CRLVNCLI_ALLOW_ROOT=1 in its environment.)\n";

TEST(CliRootGuard, ElevatedRunsNeedAnExplicitAllowance) {
  // The guard acts only when the effective user is root, so elsewhere the test is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "needs an elevated process";
  CliSandbox sandbox;
  struct Case {
    std::optional<std::string> allowRoot;
    std::vector<std::string> args;
    bool refused;
  };
  // Only the exact values "true" and "1" allow the run; "TRUE", "yes" and an unset variable are
  // refused unless --allow-root is given.
  const Case cases[] = {
      {std::nullopt, {"clean"}, true},       {std::string("TRUE"), {"clean"}, true},
      {std::string("yes"), {"clean"}, true}, {std::string("true"), {"clean"}, false},
      {std::string("1"), {"clean"}, false},  {std::nullopt, {"--allow-root", "clean"}, false},
  };
  for (const Case& c : cases) {
    RunResult r = sandbox.Run(c.args, std::nullopt, {{"CRLVNCLI_ALLOW_ROOT", c.allowRoot}});
    std::string label = c.allowRoot.value_or("<unset>") + " " + c.args.front();
    if (c.refused) {
      EXPECT_EQ(r.exitCode, 1) << label;
      EXPECT_EQ(r.out, kRefusal) << label;
    } else {
      EXPECT_EQ(r.exitCode, 0) << label;
      // An allowed "clean" with no subcommand prints its usage and exits 0.
      EXPECT_NE(r.out.find("Usage:\n  coralvane clean"), std::string::npos) << label;
    }
  }
}

class CliClean : public ::testing::Test {
 protected:
  // Two files whose names start with "cache", one of them nested, and one that does not; "clean
  // cache" must remove only the first two.
  void SetUp() override {
    cache_ = sandbox_.appDir() / "cache";
    WriteFile(cache_ / "cache-0123456789ab-entry", "value");
    WriteFile(cache_ / "nested" / "cache-old", "value");
    WriteFile(cache_ / "keep-me.txt", "value");
  }
  CliSandbox sandbox_;
  std::filesystem::path cache_;
};

TEST_F(CliClean, DeclinedLeavesEverything) {
  // "n" declines the question, and a declined clean exits 1.
  RunResult r = sandbox_.Run({"clean", "cache"}, std::string("n\n"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Are you sure you want to clean up cache files?"), std::string::npos);
  EXPECT_NE(r.out.find("Cancelled.\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(cache_ / "cache-0123456789ab-entry"));
}

TEST_F(CliClean, ConfirmedRemovesOnlyCacheFiles) {
  RunResult r = sandbox_.Run({"clean", "cache"}, std::string("y\n"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Cache cleanup completed\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(cache_ / "cache-0123456789ab-entry"));
  EXPECT_FALSE(std::filesystem::exists(cache_ / "nested" / "cache-old"));
  EXPECT_TRUE(std::filesystem::exists(cache_ / "keep-me.txt"));

  WriteFile(cache_ / "cache-again", "value");
  // --yes skips the question, so no input is given and the output is exactly one line.
  RunResult all = sandbox_.Run({"--yes", "clean", "all"});
  EXPECT_EQ(all.exitCode, 0);
  EXPECT_EQ(all.out, "All resources cleaned successfully\n");
  EXPECT_FALSE(std::filesystem::exists(cache_ / "cache-again"));
}

}  // namespace
}  // namespace coralvane::testing
