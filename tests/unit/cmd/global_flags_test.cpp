#include "cmd/global_flags.h"

#include <gtest/gtest.h>

namespace coralvane::cmd {
namespace {

TEST(ResolveWorkingDir, AppendsTheNameUnlessAlreadyLast) {
  struct Case {
    std::string flag;
    std::string want;
  };
  const Case cases[] = {
      {"C:\\data", "C:/data/coralvane"},
      {"C:\\data\\coralvane", "C:/data/coralvane"},
      {"C:\\data\\.coralvane", "C:/data/.coralvane"},
      {"/srv/work/", "/srv/work/coralvane"},
      {"/srv/coralvane/", "/srv/coralvane"},
      {"./rel", "rel/coralvane"},
      {"/srv/coralvane-old", "/srv/coralvane-old/coralvane"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveWorkingDir(c.flag, "coralvane", "/home/u", "/appdata"), c.want) << c.flag;
  }
}

TEST(ResolveWorkingDir, DefaultFromAppDataElseHome) {
  EXPECT_EQ(resolveWorkingDir("", "coralvane", "/home/u", "/tmp/appdata/"),
            "/tmp/appdata/coralvane");
  EXPECT_EQ(resolveWorkingDir("", "coralvane", "/home/u", ""), "/home/u/AppData/Roaming/coralvane");
  // Without a home directory there is no default, even with APPDATA.
  EXPECT_EQ(resolveWorkingDir("", "coralvane", "", "/tmp/appdata"), "");
}

TEST(PromptTimeoutFrom, ZeroAndTheDefaultGiveTheDefault) {
  EXPECT_EQ(promptTimeoutFrom(0), 180);
  EXPECT_EQ(promptTimeoutFrom(180), 180);
  EXPECT_EQ(promptTimeoutFrom(5), 5);
  EXPECT_EQ(promptTimeoutFrom(-1), -1);
}

TEST(SanitizeDirName, ReplacesOddCharactersAndALeadingDash) {
  EXPECT_EQ(sanitizeDirName("coralvane"), "coralvane");
  EXPECT_EQ(sanitizeDirName("my app!"), "my_app_");
  EXPECT_EQ(sanitizeDirName("-x"), "_x");
  EXPECT_EQ(sanitizeDirName("a/b\\c.d"), "a_b_c_d");
  EXPECT_EQ(sanitizeDirName("caf\xc3\xa9"), "caf__");
}

TEST(CompleteAppInfo, DefaultsForBlankValues) {
  types::AppInfo info{"  ", "", "20251130-141412", "https://x", "./"};
  completeAppInfo(info, 1700000000);
  EXPECT_EQ(info.Name, "coralvane");
  EXPECT_EQ(info.Version, "0.0.0-dev.1700000000");
  EXPECT_EQ(info.DefaultOutputDir, "coralvane-output");

  types::AppInfo dev{"tool", "0.0.0-dev", "", "", "./out"};
  completeAppInfo(dev, 42);
  EXPECT_EQ(dev.Version, "0.0.0-dev.42");
  EXPECT_EQ(dev.DefaultOutputDir, "./out");

  types::AppInfo release{"coralvane", "1.4.2", "", "", "./coralvane-output"};
  completeAppInfo(release, 42);
  EXPECT_EQ(release.Version, "1.4.2");
}

}  // namespace
}  // namespace coralvane::cmd
