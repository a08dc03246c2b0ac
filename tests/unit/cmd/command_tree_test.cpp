/*
 * Builds the real command tree of root, Docker and backup commands, and checks how
 * ParseCommandLine routes words to commands, flags and positionals. It also checks how the apply
 * functions copy parsed values into the global Options. Parsing only fills FlagValues and marks
 * flags Changed; the options change only when applyDockerizeFlags, applyFilterFlags or
 * applyRestoreFlags runs. Because flag values, options and the environment are shared by the whole
 * process, the fixture resets the first two and snapshots the touched variables before each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>

#include "cmd/command.h"
#include "cmd/commands.h"
#include "cmd/flag_values.h"
#include "cmd/state.h"
#include "support/testutil.h"

namespace coralvane::cmd {
namespace {

using Args = std::vector<std::string>;

// A fresh tree of the Docker and backup commands over reset flag storage.
class CommandTree : public ::testing::Test {
 protected:
  // Resets the shared flag storage and options so values from an earlier test cannot pass for
  // parsed ones.
  void SetUp() override {
    GetFlagValues() = FlagValues{};
    GetOptions() = types::Options{};
    for (const char* name : kTouched) {
      const char* value = std::getenv(name);
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    // The global options end with the root guard; tests may run elevated.
    setenv("CRLVNCLI_ALLOW_ROOT", "1", 1);
  }
  // The global options publish debug and quiet; other tests of this binary
  // must not see what these tests set.
  void TearDown() override {
    // Restores each variable in kTouched from the snapshot taken in SetUp, matched by index, and
    // removes the ones that had no value.
    for (size_t i = 0; i < std::size(kTouched); ++i) {
      if (saved_[i]) {
        setenv(kTouched[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kTouched[i]);
      }
    }
  }
  // Lists the variables SetUp snapshots and TearDown restores; saved_ holds one entry for each, in
  // the same order.
  static constexpr const char* kTouched[] = {"CRLVNCLI_ALLOW_ROOT", "CRLVNCLI_DEBUG",
                                             "CRLVNCLI_QUIET"};
  std::vector<std::optional<std::string>> saved_;

  // showAll goes only to the Docker registration, where it decides whether del keeps its hidden
  // compose-file flag.
  std::unique_ptr<Command> build(bool showAll) {
    auto root = NewRootCommand("coralvane");
    registerDockerizeCommands(*root, showAll);
    registerBackupCommands(*root);
    return root;
  }
};

// --php and --php-version write one field, so the last occurrence wins in either order, whether
// the value is a separate word or follows "=".
TEST_F(CommandTree, AliasesOfOneSettingTakeTheLastValueGiven) {
  auto root = build(false);
  ParseOutcome first =
      ParseCommandLine(*root, {"add", "site.local", "--php", "8.3", "--php-version", "8.2"});
  ASSERT_EQ(first.error, "");
  EXPECT_EQ(first.command->Name(), "add");
  EXPECT_EQ(GetFlagValues().Dockerize.VersionPHP, "8.2");

  auto again = build(false);
  // A new tree still parses into the same global storage, so the storage is cleared again.
  GetFlagValues() = FlagValues{};
  ParseOutcome second = ParseCommandLine(*again, {"add", "--php-version=8.2", "--php=8.3", "s"});
  ASSERT_EQ(second.error, "");
  EXPECT_EQ(GetFlagValues().Dockerize.VersionPHP, "8.3");
}

TEST_F(CommandTree, ContainerIPFlagSetEvenWithTheDefaultValue) {
  for (const Args& args :
       {Args{"add", "s", "--ip", "127.9.9.9"}, Args{"add", "s", "--container-ip", "127.3.2.1"}}) {
    auto root = build(false);
    ParseOutcome outcome = ParseCommandLine(*root, args);
    ASSERT_EQ(outcome.error, "");
    applyDockerizeFlags(outcome.command);
    EXPECT_TRUE(GetOptions().IsDockerizeContainerIPFlagSet) << args[2];
    EXPECT_TRUE(GetOptions().IsDockerizeRun);
    EXPECT_EQ(GetOptions().DockerizeVersionNginx, "stable-alpine-slim");
  }
  auto root = build(false);
  ParseOutcome plain = ParseCommandLine(*root, {"add", "s"});
  applyDockerizeFlags(plain.command);
  EXPECT_FALSE(GetOptions().IsDockerizeContainerIPFlagSet);
  EXPECT_EQ(GetOptions().DockerizeContainerIP, "127.3.2.1");
  EXPECT_EQ(GetOptions().DockerizeHttpPort, 80);
  // Without a command the field keeps what it had.
  GetOptions().IsDockerizeContainerIPFlagSet = true;
  applyDockerizeFlags();
  EXPECT_TRUE(GetOptions().IsDockerizeContainerIPFlagSet);
}

// "up" selects start. Once a command is chosen, later words are positionals even when they name
// other commands.
TEST_F(CommandTree, AliasesSelectTheCommandAndLaterWordsAreArguments) {
  auto root = build(false);
  ParseOutcome outcome = ParseCommandLine(*root, {"up", "start", "list"});
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.command->Name(), "start");
  EXPECT_EQ(outcome.command->Positionals, (Args{"start", "list"}));
}

// Without showAll, del accepts the hidden flag; with showAll, the same word is an unknown flag,
// and the outcome still names del.
TEST_F(CommandTree, ComposeFileOfDelExistsOnlyWithoutShowAll) {
  auto hidden = build(false);
  ParseOutcome accepted = ParseCommandLine(*hidden, {"del", "s", "--compose-file", "x.yml"});
  EXPECT_EQ(accepted.error, "");
  EXPECT_TRUE(accepted.command->Lookup("compose-file")->Hidden);

  auto shown = build(true);
  ParseOutcome refused = ParseCommandLine(*shown, {"del", "s", "--compose-file", "x.yml"});
  EXPECT_EQ(refused.error, "unknown flag: --compose-file");
  EXPECT_EQ(refused.command->Name(), "del");
}

// Set parses through the flag's own type. "yes" and an empty text are refused for a boolean, and
// "many" is refused for the batch size. A refused value leaves both Changed and the stored value
// untouched; the batch size stays at its default of 1000.
TEST_F(CommandTree, SetGoesThroughTheFlagsOwnParser) {
  auto root = build(false);
  ASSERT_EQ(ParseCommandLine(*root, {"extract", "x.crlvn"}).error, "");
  // Starts from the last command as a fallback, then picks extract by name.
  Command* extract = root->Commands.back().get();
  for (const auto& child : root->Commands) {
    if (child->Name() == "extract") extract = child.get();
  }
  Flag* verify = extract->Lookup("verify");
  ASSERT_NE(verify, nullptr);
  EXPECT_FALSE(verify->Set(""));
  EXPECT_FALSE(verify->Set("yes"));
  EXPECT_FALSE(verify->Changed());
  EXPECT_FALSE(GetFlagValues().Verify);
  EXPECT_TRUE(verify->Set("true"));
  EXPECT_TRUE(verify->Changed());
  EXPECT_TRUE(GetFlagValues().Verify);

  Flag* batch = nullptr;
  for (const auto& child : root->Commands) {
    if (child->Name() == "restore") batch = child->Lookup("db-batch-size");
  }
  ASSERT_NE(batch, nullptr);
  EXPECT_FALSE(batch->Set("many"));
  EXPECT_EQ(GetFlagValues().DbBatchSize, 1000);
  EXPECT_TRUE(batch->Set("50"));
  EXPECT_EQ(GetFlagValues().DbBatchSize, 50);
}

// "--only-file=" stores one empty string and marks the flag changed. Apply then drops empty
// entries, so no only-filter is set.
TEST_F(CommandTree, EmptyValueAfterEqualsStaysEmpty) {
  auto root = build(false);
  ParseOutcome outcome = ParseCommandLine(*root, {"extract", "--only-file=", "x.crlvn"});
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.command->Positionals, (Args{"x.crlvn"}));
  EXPECT_EQ(GetFlagValues().Filters.Only.OnlyFile, Args{""});
  EXPECT_TRUE(outcome.command->Lookup("only-file")->Changed());
  // An empty text restricts nothing: the options hold none.
  applyFilterFlags(GetOptions());
  EXPECT_EQ(GetOptions().OnlyFile, Args{});
  EXPECT_FALSE(GetOptions().IsHasOnly);
}

// Repeated uses collect in order with duplicates kept. "b c" stays one value, and "[x,y]" is not
// split at the comma. "-F=" adds an empty value that apply drops, while "-Fz" attaches z directly.
TEST_F(CommandTree, NameFiltersCollectEveryUseInOrder) {
  auto root = build(false);
  ParseOutcome outcome =
      ParseCommandLine(*root, {"extract", "-f", "a", "--skip-file", "[x,y]", "--only-file=b c",
                               "-F=", "-Fz", "--only-file", "a", "x.crlvn"});
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.command->Positionals, (Args{"x.crlvn"}));
  EXPECT_EQ(GetFlagValues().Filters.Only.OnlyFile, (Args{"a", "b c", "a"}));
  applyFilterFlags(GetOptions());
  EXPECT_EQ(GetOptions().OnlyFile, (Args{"a", "b c", "a"}));
  EXPECT_EQ(GetOptions().SkipFile, (Args{"[x,y]", "z"}));
  EXPECT_TRUE(GetOptions().IsHasOnly);

  // The options file sets a flag the command line left alone to its one
  // value.
  Flag* skip = outcome.command->Lookup("skip-file");
  ASSERT_NE(skip, nullptr);
  // Clearing the storage first makes the check show only what this one Set stored.
  GetFlagValues() = FlagValues{};
  ASSERT_TRUE(skip->Set("cache"));
  EXPECT_EQ(GetFlagValues().Filters.Skip.SkipFile, Args{"cache"});
  EXPECT_TRUE(skip->Changed());
}

// Short flags take values after "=", booleans included, and a value with a space stays whole.
TEST_F(CommandTree, ShortFormsTakeValuesAfterEquals) {
  auto root = build(false);
  ParseOutcome outcome =
      ParseCommandLine(*root, {"extract", "-o=out dir", "-n=true", "-u=false", "x.crlvn"});
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(GetFlagValues().OutputDir, "out dir");
  EXPECT_TRUE(GetFlagValues().NormalizeDb);
  EXPECT_FALSE(GetFlagValues().Filters.Only.IsOnlyUploads);
  EXPECT_EQ(outcome.command->Positionals, (Args{"x.crlvn"}));
}

// --overwrite=all turns on every overwrite even though --overwrite-db=no comes later. A key file
// turns on SSL, and restore clears the IsNormalizeDb set beforehand. Without a home URL, the site
// URL is used for both, and the database timeout defaults to "15s".
TEST_F(CommandTree, RestoreOverwriteAllTurnsOnEveryOverwrite) {
  // The site URL check asks the Docker layout, which reads the published
  // application name.
  coralvane::testing::ScopedEnv appInfo("CRLVNCLI_APPINFO",
                                        "coralvane 1.4.2 unknown https://coralvane.example");
  auto root = build(false);
  std::string site = ::testing::TempDir();
  ParseOutcome outcome =
      ParseCommandLine(*root, {"restore", "--overwrite=all", "--overwrite-db=no", "--path", site,
                               "--db-ssl-key", "k.pem", "--site-url", "https://x.test", "b.crlvn"});
  ASSERT_EQ(outcome.error, "");
  types::Options& options = GetOptions();
  options.IsNormalizeDb = true;
  applyRestoreFlags(options);
  EXPECT_TRUE(options.IsOverwrite);
  EXPECT_TRUE(options.IsOverwriteDb);
  EXPECT_TRUE(options.IsOverwriteWpRoot);
  EXPECT_TRUE(options.IsDbUseSSL);
  EXPECT_FALSE(options.IsNormalizeDb);
  EXPECT_EQ(options.SiteUrl, "https://x.test");
  EXPECT_EQ(options.HomeUrl, "https://x.test");
  EXPECT_EQ(options.DbTimeout, "15s");
}

}  // namespace
}  // namespace coralvane::cmd
