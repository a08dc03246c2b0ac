/*
 * Tests the env helpers that read and publish settings through process environment variables. Set
 * and Get trim surrounding whitespace. SetAppInfo joins four AppInfo fields into one variable that
 * GetAppInfo splits back into a map. The switches publish "1" or "0", GetAllowRoot accepts only
 * exact values, and the getters for required values exit the program when a value is blank.
 * TearDown unsets all five variables so no case leaks into the next.
 */
#include "env/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/testutil.h"

namespace coralvane::env {
namespace {

class EnvTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {kAppInfoVar, kWorkingPathVar, kDebugVar, kQuietVar, kAllowRootVar}) {
      unsetenv(name);
    }
  }
};

TEST_F(EnvTest, ValuesAreTrimmedBothWays) {
  ASSERT_TRUE(Set(kWorkingPathVar, "  /tmp/work \n"));
  EXPECT_STREQ(std::getenv(kWorkingPathVar), "/tmp/work");
  setenv(kWorkingPathVar, "\t/tmp/other  ", 1);
  EXPECT_EQ(Get(kWorkingPathVar), "/tmp/other");
  EXPECT_EQ(GetWorkingDir(), "/tmp/other");
  EXPECT_EQ(Get("CRLVNCLI_SURELY_NOT_SET"), "");
}

TEST_F(EnvTest, AppInfoRoundTrip) {
  // The fifth field, "out", does not appear in the published value, and the padded name is
  // trimmed.
  types::AppInfo info{" coralvane ", "1.4.2", "20251130-141412", "https://x.test", "out"};
  ASSERT_TRUE(SetAppInfo(info));
  EXPECT_STREQ(std::getenv(kAppInfoVar), "coralvane 1.4.2 20251130-141412 https://x.test");
  auto map = GetAppInfo();
  EXPECT_EQ(map["Name"], "coralvane");
  EXPECT_EQ(map["Version"], "1.4.2");
  EXPECT_EQ(map["BuildTime"], "20251130-141412");
  EXPECT_EQ(map["URL"], "https://x.test");
}

TEST_F(EnvTest, SwitchesPublishOneOrZero) {
  ASSERT_TRUE(EnableDebug(true));
  EXPECT_EQ(Get(kDebugVar), "1");
  ASSERT_TRUE(EnableQuiet(false));
  EXPECT_EQ(Get(kQuietVar), "0");
}

TEST_F(EnvTest, AllowRootOnlyForExactOneOrTrue) {
  struct Case {
    const char* value;
    bool allowed;
  };
  // " true " is accepted only because it is trimmed first; the match is case-sensitive, so "TRUE"
  // is refused.
  for (const Case& c : {Case{"1", true}, Case{"true", true}, Case{" true ", true},
                        Case{"TRUE", false}, Case{"yes", false}, Case{"", false}}) {
    setenv(kAllowRootVar, c.value, 1);
    EXPECT_EQ(GetAllowRoot(), c.allowed) << c.value;
  }
}

TEST_F(EnvTest, BlankRequiredValueEndsTheProgram) {
  setenv(kWorkingPathVar, "   ", 1);
  // EXPECT_EXIT runs the call in a child process and matches the message against its stderr.
  EXPECT_EXIT(GetWorkingDir(), ::testing::ExitedWithCode(1),
              "failed to get value for CRLVNCLI_WORKING_PATH");
  unsetenv(kAppInfoVar);
  EXPECT_EXIT(GetAppInfo(), ::testing::ExitedWithCode(1),
              "failed to get value for CRLVNCLI_APPINFO");
}

}  // namespace
}  // namespace coralvane::env
