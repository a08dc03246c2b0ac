/*
 * Tests how the settings and cache folders are chosen. They come from either a --workingdir value
 * or the FolderEnv of home, APPDATA, XDG config, XDG cache and a Windows switch. A settings folder
 * of earlier versions is kept while it holds a config file and no new one exists. Smaller tests
 * cover the prompt timeout default, folder-name cleanup and how blank AppInfo fields are filled.
 */
#include "cmd/global_flags.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/testutil.h"

namespace coralvane::cmd {
namespace {

// Backslashes become slashes, and a trailing slash or leading "./" goes. The name is appended
// unless the last element is the name itself or the name with a leading dot; "coralvane-old" still
// gets it.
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
  // Home, APPDATA and the XDG variables are set, yet the flag alone decides the folder.
  const FolderEnv env{"/home/u", "/appdata", "/xdg/config", "/xdg/cache", false};
  for (const Case& c : cases) {
    AppFolders folders = resolveWorkingDir(c.flag, "coralvane", env);
    EXPECT_EQ(folders.settings, c.want) << c.flag;
    // A folder of the user's choice keeps everything together.
    EXPECT_EQ(folders.cache, c.want + "/cache") << c.flag;
  }
}

TEST(DefaultFolders, AppDataWinsThenTheSystemsOwnPlaces) {
  struct Case {
    const char* name;
    FolderEnv env;
    std::string settings;
    std::string cache;
  };
  // APPDATA wins on any system. On Windows without it, home/AppData/Roaming is used; otherwise the
  // XDG variables apply, falling back to ~/.config and ~/.cache. Relative XDG values are ignored,
  // and no home gives empty folders.
  const Case cases[] = {
      {"APPDATA anywhere",
       {"/home/u", "/tmp/appdata/", "/x/config", "/x/cache", false},
       "/tmp/appdata/coralvane",
       "/tmp/appdata/coralvane/cache"},
      {"APPDATA on Windows",
       {"C:/Users/u", "C:\\Users\\u\\AppData\\Roaming", "", "", true},
       "C:/Users/u/AppData/Roaming/coralvane",
       "C:/Users/u/AppData/Roaming/coralvane/cache"},
      {"Windows without APPDATA",
       {"C:/Users/u", "", "/x/config", "", true},
       "C:/Users/u/AppData/Roaming/coralvane",
       "C:/Users/u/AppData/Roaming/coralvane/cache"},
      {"XDG defaults",
       {"/home/u", "", "", "", false},
       "/home/u/.config/coralvane",
       "/home/u/.cache/coralvane"},
      {"XDG variables",
       {"/home/u", "", "/x/config/", "/x/cache", false},
       "/x/config/coralvane",
       "/x/cache/coralvane"},
      {"relative XDG variables are ignored",
       {"/home/u", "", "config", "./cache", false},
       "/home/u/.config/coralvane",
       "/home/u/.cache/coralvane"},
      {"no home", {"", "/tmp/appdata", "/x/config", "/x/cache", false}, "", ""},
  };
  for (const Case& c : cases) {
    AppFolders folders = defaultFolders("coralvane", c.env);
    EXPECT_EQ(folders.settings, c.settings) << c.name;
    EXPECT_EQ(folders.cache, c.cache) << c.name;
    // None of these homes holds an old settings file, so the legacy case never applies.
    EXPECT_FALSE(folders.legacySettings) << c.name;
    EXPECT_EQ(getDefaultWorkingDir("coralvane", c.env), c.settings) << c.name;
  }
}

TEST(DefaultFolders, SettingsOfEarlierVersionsStayInUseUntilNewOnesExist) {
  testing::TempDir home;
  const FolderEnv env{home.str(), "", "", "", false};
  const std::string old = home.str() + "/AppData/Roaming/coralvane";
  const std::string current = home.str() + "/.config/coralvane";
  // A folder of earlier versions holding only their cache moves nothing.
  std::filesystem::create_directories(old + "/cache");
  EXPECT_EQ(defaultFolders("coralvane", env).settings, current);

  testing::WriteFile(old + "/coralvane.conf", "--verify true\n");
  AppFolders folders = defaultFolders("coralvane", env);
  EXPECT_EQ(folders.settings, old);
  // The old settings folder is reused, but the cache still goes to the XDG place.
  EXPECT_TRUE(folders.legacySettings);
  EXPECT_EQ(folders.cache, home.str() + "/.cache/coralvane");

  testing::WriteFile(current + "/coralvane.conf", "--verify true\n");
  // Once the new folder has its own config file, it wins over the old one.
  EXPECT_EQ(defaultFolders("coralvane", env).settings, current);
}

TEST(PromptTimeoutFrom, ZeroAndTheDefaultGiveTheDefault) {
  // 0 and 180 give the default of 180, and any other value, even a negative one, passes through
  // unchanged.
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
  // Each byte outside the allowed set becomes "_": é is two bytes in UTF-8 and gives "__". A dot
  // and slashes are replaced too.
  EXPECT_EQ(sanitizeDirName("caf\xc3\xa9"), "caf__");
}

TEST(CompleteAppInfo, DefaultsForBlankValues) {
  types::AppInfo info{"  ", "", "20251130-141412", "https://x", "./"};
  // A name of only blanks becomes "coralvane", an empty version becomes "0.0.0-dev.<time>" using
  // the given number, and the output dir "./" is replaced by "coralvane-output".
  completeAppInfo(info, 1700000000);
  EXPECT_EQ(info.Name, "coralvane");
  EXPECT_EQ(info.Version, "0.0.0-dev.1700000000");
  EXPECT_EQ(info.DefaultOutputDir, "coralvane-output");

  types::AppInfo dev{"tool", "0.0.0-dev", "", "", "./out"};
  completeAppInfo(dev, 42);
  // "0.0.0-dev" also gets the time suffix, and an output dir other than "./" is kept.
  EXPECT_EQ(dev.Version, "0.0.0-dev.42");
  EXPECT_EQ(dev.DefaultOutputDir, "./out");

  types::AppInfo release{"coralvane", "1.4.2", "", "", "./coralvane-output"};
  completeAppInfo(release, 42);
  // A release version is left as it is.
  EXPECT_EQ(release.Version, "1.4.2");
}

}  // namespace
}  // namespace coralvane::cmd
