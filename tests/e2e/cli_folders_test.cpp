// End-to-end tests of where the program keeps its settings and its cache:
// APPDATA when the user set it, else the XDG base directories, and the
// folder of earlier versions while it holds the only options file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "support/sample_site.h"
#include "support/testutil.h"

namespace coralvane::testing {
namespace {

class CliFolders : public ::testing::Test {
 protected:
  // The environment of one case: every folder variable set or removed.
  using Env = std::map<std::string, std::optional<std::string>>;

  // Runs `extract` of the sample archive (which takes its lock in the cache
  // folder) and a dump of the options (which shows the settings folder).
  void Check(const std::string& name, const Env& env, const fs::path& settings,
             const fs::path& cache) {
    SCOPED_TRACE(name);
    fs::remove_all(sandbox_.home());
    fs::create_directories(sandbox_.home());
    fs::remove_all(sandbox_.appData());
    WriteFile(settings / "coralvane.conf", "--prompt-timeout 42\n");

    RunResult dump = sandbox_.Run({"extract", "--options", "x.crlvn"}, std::nullopt, env);
    EXPECT_EQ(dump.exitCode, 0) << dump.out << dump.err;
    EXPECT_EQ(dump.out.rfind(
                  "> Loaded 1 options from " + (settings / "coralvane.conf").string() + "\n", 0),
              0u)
        << dump.out;
    EXPECT_NE(dump.out.find("\nWorkingDir: " + settings.string() + "\n"), std::string::npos)
        << dump.out;
    EXPECT_NE(dump.out.find("\nPromptTimeout: 42\n"), std::string::npos);

    RunResult extract =
        sandbox_.Run({"extract", "--yes", "-o", "out", archive_}, std::nullopt, env);
    EXPECT_EQ(extract.exitCode, 0) << extract.out << extract.err;
    EXPECT_TRUE(fs::is_directory(cache)) << cache;
    // Nothing lands in the places of the other rules.
    for (const fs::path& other :
         {sandbox_.home() / ".cache" / "coralvane", sandbox_.home() / ".config" / "coralvane",
          sandbox_.home() / "AppData" / "Roaming" / "coralvane" / "cache",
          sandbox_.appData() / "coralvane" / "cache", settings / "cache"}) {
      if (other != cache && other != settings) {
        EXPECT_FALSE(fs::exists(other)) << other;
      }
    }
  }

  void SetUp() override {
    archive_ = (sandbox_.workDir() / "site.crlvn").string();
    SampleSiteArchive().WriteTo(archive_);
  }

  CliSandbox sandbox_;
  std::string archive_;
};

TEST_F(CliFolders, AppDataWinsElseTheBaseDirectories) {
  const fs::path home = sandbox_.home();
  const fs::path xdg = sandbox_.workDir() / "xdg";
  struct Case {
    std::string name;
    Env env;
    fs::path settings;
    fs::path cache;
  };
  const Case cases[] = {
      {"APPDATA set",
       {{"APPDATA", sandbox_.appData().string()},
        {"XDG_CONFIG_HOME", (xdg / "config").string()},
        {"XDG_CACHE_HOME", (xdg / "cache").string()}},
       sandbox_.appData() / "coralvane",
       sandbox_.appData() / "coralvane" / "cache"},
      {"defaults without variables",
       {{"APPDATA", std::nullopt}},
       home / ".config" / "coralvane",
       home / ".cache" / "coralvane"},
      {"empty APPDATA and XDG variables",
       {{"APPDATA", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}},
       home / ".config" / "coralvane",
       home / ".cache" / "coralvane"},
      {"XDG variables",
       {{"APPDATA", std::nullopt},
        {"XDG_CONFIG_HOME", (xdg / "config").string()},
        {"XDG_CACHE_HOME", (xdg / "cache").string()}},
       xdg / "config" / "coralvane",
       xdg / "cache" / "coralvane"},
      {"relative XDG variables",
       {{"APPDATA", std::nullopt}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_CACHE_HOME", "rel"}},
       home / ".config" / "coralvane",
       home / ".cache" / "coralvane"},
  };
  for (const Case& c : cases) Check(c.name, c.env, c.settings, c.cache);
}

TEST_F(CliFolders, SettingsOfEarlierVersionsAreStillRead) {
  const fs::path old = sandbox_.home() / "AppData" / "Roaming" / "coralvane";
  const fs::path current = sandbox_.home() / ".config" / "coralvane";
  const Env env = {{"APPDATA", std::nullopt}};
  WriteFile(old / "coralvane.conf", "--prompt-timeout 42\n");
  RunResult r = sandbox_.Run({"extract", "--options", "x.crlvn"}, std::nullopt, env);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("> Loaded 1 options from " + (old / "coralvane.conf").string() + "\n", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\nPromptTimeout: 42\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(current));

  // Once the new folder has an options file, that one is read.
  WriteFile(current / "coralvane.conf", "--prompt-timeout 43\n");
  r = sandbox_.Run({"extract", "--options", "x.crlvn"}, std::nullopt, env);
  EXPECT_NE(r.out.find("\nPromptTimeout: 43\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nWorkingDir: " + current.string() + "\n"), std::string::npos);
}

// The copy that sudo starts is handed the settings folder as --workingdir
// and its starter's cache in a variable, so it never makes a cache of its
// own in the user's settings folder.
TEST_F(CliFolders, AnElevatedCopyKeepsTheCacheOfTheRunThatStartedIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs administrator rights";
  const fs::path settings = sandbox_.home() / ".config" / "coralvane";
  const fs::path cache = sandbox_.home() / ".cache" / "coralvane";
  RunResult r = sandbox_.Run(
      {"extract", "--yes", "-o", "out", "--workingdir=" + settings.string(), archive_},
      std::nullopt, {{"APPDATA", std::nullopt}, {"CRLVNCLI_ELEVATED_CACHE_PATH", cache.string()}});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_FALSE(fs::exists(settings / "cache"));
}

}  // namespace
}  // namespace coralvane::testing
