// End-to-end tests of the help layout, version, about and dump-all-help.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "util/strings.h"

namespace coralvane::testing {
namespace {

// Fails when the parts do not occur in `text` in the given order.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  // Each search starts where the previous match ended, so parts cannot overlap. In "ab ab", two
  // parts "ab" are found at 0 and then 3. An ASSERT in this helper returns only from the helper;
  // the calling test keeps running.
  size_t at = 0;
  for (const auto& part : parts) {
    size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
    at = found + part.size();
  }
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CliHelp, NoArgumentsPrintRootHelpWithGroupsInOrder) {
  CliSandbox sandbox;
  RunResult r = sandbox.Run({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  // Commands must appear under their group headings in this order, and the closing note must
  // follow the global flags and the help hint.
  ExpectInOrder(r.out, {"CORAL VANE CLI\n",
                        "Usage:\n  coralvane [flags]\n  coralvane [command]\n",
                        "\nSite Commands:\n  add ",
                        "\n  list ",
                        "\n  del ",
                        "\n  enable ",
                        "\n  disable ",
                        "\n  reset ",
                        "\nBackup Commands:\n  extract ",
                        "\n  restore ",
                        "\n  dump-header ",
                        "\n  dump-index ",
                        "\n  dump-metadata ",
                        "\nDocker Commands:\n  start ",
                        "\n  stop ",
                        "\n  restart ",
                        "\n  status ",
                        "\n  shell ",
                        "\n  uninstall ",
                        "\n  update-hosts-file ",
                        "\n  generate-compose-file ",
                        "\n  generate-docker-file ",
                        "\nOther Commands:\n  clean ",
                        "\n  help ",
                        "\nGlobal Flags:\n",
                        "Use \"coralvane [command] --help\" for more information",
                        "\nNote:\n  CORAL VANE CLI is an independent project"});
  // The name column is as wide as the longest command name.
  EXPECT_TRUE(Contains(r.out, "\n  generate-compose-file Generate a docker-compose.yml file\n"));
  // Names are padded to the width of generate-compose-file, 21 characters, plus one space, so
  // short names such as add carry long padding.
  EXPECT_TRUE(Contains(r.out, "\n  add                   Add a new WordPress site\n"));
  EXPECT_TRUE(Contains(
      r.out, "      --prompt-timeout int   Timeout for user input in seconds (default 180)\n"));
  // Global flags are listed in this fixed order, not alphabetically.
  ExpectInOrder(r.out, {"--workingdir", "--skip-config", "--config", "--prompt-timeout", "--yes",
                        "--debug", "--quiet", "--version", "--about", "--help"});
}

// Hidden flags and commands appear only when the argument is exactly `--show-all`. Plain --help
// and `--show-all=true` must both keep them out.
TEST(CliHelp, HiddenItemsOnlyWithTheExactShowAllWord) {
  CliSandbox sandbox;
  // --allow-root is left out: root sees it (HelpNeedsNoAllowance below).
  const std::vector<std::string> hidden = {"--options", "--show-all", "dump-all-help",
                                           "compose-info", "reinstall-cert"};
  for (const auto& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"--show-all=true"}}) {
    RunResult r = sandbox.Run(args);
    EXPECT_EQ(r.exitCode, 0);
    for (const auto& item : hidden) EXPECT_FALSE(Contains(r.out, item)) << item;
  }
  RunResult shown = sandbox.Run({"--show-all"});
  EXPECT_EQ(shown.exitCode, 0);
  for (const auto& item : hidden) EXPECT_TRUE(Contains(shown.out, item)) << item;
  // When shown, dump-all-help is listed after help in the Other Commands group.
  ExpectInOrder(shown.out, {"\nOther Commands:\n  clean ", "\n  help ", "\n  dump-all-help "});

  // Hidden commands still run and explain themselves when named.
  RunResult info = sandbox.Run({"compose-info", "--help"});
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_TRUE(Contains(info.out, "Usage:\n  coralvane compose-info <hostname> [flags]\n"));
  // `help <hidden>` works too; the reinstall-ca flag proves the real command help was printed.
  RunResult viaHelp = sandbox.Run({"help", "reinstall-cert"});
  EXPECT_EQ(viaHelp.exitCode, 0);
  EXPECT_TRUE(Contains(viaHelp.out, "--reinstall-ca"));
}

// Runs the program as `user` ("root" or "nobody") without
// CRLVNCLI_ALLOW_ROOT, in a folder that user can read.
RunResult RunAs(const std::string& user, const std::vector<std::string>& args) {
  // The temporary folder is made readable and enterable by everyone, so the program can still
  // enter it when run as user 65534.
  TempDir dir(fs::temp_directory_path());
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  platform::ProcessOptions options;
  if (user == "nobody") {
    // setpriv switches real and effective user and group to 65534 and drops supplementary groups
    // before starting the program; for root, the program is started directly.
    options.args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  options.args.push_back(CoralvaneBinary());
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.workingDir = dir.str();
  options.timeout = std::chrono::seconds(60);
  // Variables set to nullopt are removed, so neither an allowance, debug or quiet mode, nor an
  // inherited working path can change what is printed. HOME and the test root both point at the
  // temporary folder.
  options.env = {{"HOME", dir.str()},
                 {"APPDATA", std::nullopt},
                 {"CRLVNCLI_ALLOW_ROOT", std::nullopt},
                 {"CRLVNCLI_DEBUG", std::nullopt},
                 {"CRLVNCLI_QUIET", std::nullopt},
                 {"CRLVNCLI_WORKING_PATH", std::nullopt},
                 {"CRLVNCLI_APPINFO", std::nullopt},
                 {"CORALVANE_TEST_ROOT", dir.str()}};
  return RunChecked(std::move(options));
}

TEST(CliHelp, HelpNeedsNoAllowanceAndRootSeesTheWayPastTheGuard) {
  // Only root can run the program both as itself and, through setpriv, as another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as root and as nobody";
  if (platform::FindExecutable("setpriv").empty()) GTEST_SKIP() << "setpriv is missing";
  struct Case {
    std::vector<std::string> args;
    std::string start;
  };
  // Every way of asking for help must pass the root guard. "help clean cache" has an empty start,
  // so only its Usage block and the missing refusal are checked.
  const Case cases[] = {
      {{}, "CORAL VANE CLI\n"},
      {{"help"}, "CORAL VANE CLI\n"},
      {{"--help"}, "CORAL VANE CLI\n"},
      {{"help", "extract"}, "Extract items from a CORAL VANE backup file."},
      {{"extract", "--help"}, "Extract items from a CORAL VANE backup file."},
      {{"help", "clean", "cache"}, ""},
  };
  for (const std::string user : {"root", "nobody"}) {
    for (const Case& c : cases) {
      RunResult r = RunAs(user, c.args);
      std::string label = user + " " + (c.args.empty() ? "" : c.args.front());
      EXPECT_EQ(r.exitCode, 0) << label << "\n" << r.out << r.err;
      EXPECT_EQ(r.err, "") << label;
      EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << label << "\n" << r.out;
      EXPECT_TRUE(Contains(r.out, "Usage:\n")) << label;
      EXPECT_FALSE(Contains(r.out, "cannot be run as root")) << label;
    }
    // The root help lists the allowance only where the guard would ask for it.
    RunResult root = RunAs(user, {});
    // Both the flag row and its note about the variable must be present, and only in root's help.
    const bool shown = Contains(root.out, "      --allow-root ") &&
                       Contains(root.out, "(or set CRLVNCLI_ALLOW_ROOT=1)");
    EXPECT_EQ(shown, user == "root") << user << "\n" << root.out;
  }
  // A command that works is still guarded, and the refusal names both ways.
  RunResult refused = RunAs("root", {"clean", "cache"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Contains(refused.out, "--allow-root") &&
              Contains(refused.out, "CRLVNCLI_ALLOW_ROOT=1"))
      << refused.out;
}

TEST(CliHelp, VersionAndAbout) {
  CliSandbox sandbox;
  for (const char* flag : {"--version", "-v"}) {
    RunResult r = sandbox.Run({flag});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "coralvane version 1.4.2\n");
    EXPECT_EQ(r.err, "");
  }
  // Naming the flags with a false value asks for neither.
  RunResult noVersion = sandbox.Run({"--version=false"});
  EXPECT_EQ(noVersion.exitCode, 0);
  EXPECT_TRUE(Contains(noVersion.out, "Usage:\n  coralvane [flags]\n"));
  EXPECT_FALSE(Contains(noVersion.out, "version 1.4.2"));
  // `--help=false` lets dump-header run, so the missing-argument path and its exit 1 are reached.
  RunResult noHelp = sandbox.Run({"dump-header", "--help=false"});
  EXPECT_EQ(noHelp.exitCode, 1);
  EXPECT_TRUE(Contains(noHelp.out, "Missing required argument. See usage above.\n"));
  RunResult about = sandbox.Run({"--about"});
  EXPECT_EQ(about.exitCode, 0);
  EXPECT_FALSE(about.out.empty());
  EXPECT_EQ(about.out.back(), '\n');
  EXPECT_FALSE(Contains(about.out, "Usage:"));
}

TEST(CliHelp, ExtractListsItsFlagsFirstAndFiltersInTheirSections) {
  CliSandbox sandbox;
  RunResult r = sandbox.Run({"extract", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  // The fixed flags come first, then the filter flags under their own headings, with their short
  // letters.
  ExpectInOrder(
      r.out,
      {"Usage:\n  coralvane extract [flags] <backupfile.crlvn>\n",
       "\nExamples:\n  coralvane extract backup.crlvn\n", "\nFlags:\n  -o, --outputdir string ",
       "--normalizedb", "--overwrite", "--site-url", "--verify", "--db-prefix", "--help",
       "\n\nOnly-Filters Flags:\n", "-r, --only-wproot", "-f, --only-file string",
       "\n\nSkip-Filters Flags:\n", "-R, --skip-wproot", "-F, --skip-file string"});
  // A flag outside the fixed list follows it, with its usage.
  ExpectInOrder(r.out, {"--help", "--url-forms", "Also replace the other forms of the old URL",
                        "\n\nOnly-Filters Flags:\n"});
  // The Flags section is cut from its heading to the first filter heading, so any only- or skip-
  // flag found there was listed twice.
  size_t flagsStart = r.out.find("\nFlags:\n");
  std::string flagsSection =
      r.out.substr(flagsStart, r.out.find("Only-Filters Flags:") - flagsStart);
  EXPECT_FALSE(Contains(flagsSection, "--only-") || Contains(flagsSection, "--skip-"));
  // Global flags are listed only by the root.
  EXPECT_FALSE(Contains(r.out, "--workingdir"));
  // Yes/no flags show their type and a quoted default.
  EXPECT_TRUE(Contains(r.out, "(yes/no) (default \"yes\")\n"));
}

TEST(CliHelp, RestoreAndDockerListings) {
  CliSandbox sandbox;
  RunResult restore = sandbox.Run({"restore", "-h"});
  EXPECT_EQ(restore.exitCode, 0);
  // Restore adds a DB-related section between its own flags and the two filter sections.
  ExpectInOrder(restore.out,
                {"\nFlags:\n  -o, --outputdir", "-p, --path", "--site-url", "--overwrite string",
                 "--overwrite-db", "--overwrite-wproot", "--db-prefix", "--db-innodb-strict-mode",
                 "--db-file", "--db-batch-size int", "--db-timeout string", "--verify",
                 "--skip-extract", "--help", "\n\nWordpress DB-related Flags:\n", "--db-host",
                 "--db-ssl-mode", "\n\nOnly-Filters Flags:\n", "\n\nSkip-Filters Flags:\n"});
  ExpectInOrder(restore.out, {"--help", "--url-forms", "\n\nWordpress DB-related Flags:\n"});

  // The alias `up` must print the start help, with its aliases, examples and grouped flags.
  RunResult start = sandbox.Run({"up", "--help"});
  EXPECT_EQ(start.exitCode, 0);
  ExpectInOrder(start.out, {"\nAliases:\n  start, up\n", "\nExamples:\n  coralvane start ",
                            "# Start all sites\n", "# Start specific site", "\nEnv Flags:\n",
                            "--env-path", "\n\nOther Flags:\n  -h, --help"});
  EXPECT_FALSE(Contains(start.out, "--compose-file"));
  EXPECT_FALSE(Contains(start.out, "--wp-site-url"));
  // Comments of the two example lines start in the same column.
  size_t first = start.out.find("# Start all sites");
  size_t second = start.out.find("# Start specific site");
  // rfind('\n', pos) finds the start of each line, so equal distances mean both comments begin in
  // the same column.
  EXPECT_EQ(first - start.out.rfind('\n', first), second - start.out.rfind('\n', second));

  RunResult add = sandbox.Run({"add", "--help"});
  ExpectInOrder(add.out, {"\nEnv Flags:\n", "--php string", "--env-path", "--compose-file",
                          "--container-ip string", "--http-port int", "\n\nWordPress Flags:\n",
                          "--wp string", "--db-host", "--admin-email", "--secure-credentials",
                          "--multisite", "\n\nOther Flags:\n  -h, --help"});
  // Alternate flag names stay out of the help. The trailing space in "--ip " makes the check ask
  // for that whole flag name.
  for (const char* alias : {"--php-version", "--ip ", "--mysql-root", "--external-db"}) {
    EXPECT_FALSE(Contains(add.out, alias)) << alias;
  }
}

TEST(CliHelp, DumpAllHelpDocuments) {
  CliSandbox sandbox;
  RunResult text = sandbox.Run({"dump-all-help"});
  EXPECT_EQ(text.exitCode, 0);
  // Each command block starts after an 80-character rule of '='. Subcommands such as clean all
  // appear, and help itself is never listed.
  ExpectInOrder(text.out,
                {"CORAL VANE CLI\n", std::string(80, '=') + "\n\nCommand: add\n",
                 "Command: extract\n", "Command: clean\n", "Command: clean all\n",
                 "Command: clean cache\n", "Command: dump-all-help\n", "\nGenerated on "});
  // The last five characters are " UTC\n", so the generation time closes the text output.
  EXPECT_EQ(text.out.substr(text.out.size() - 5), " UTC\n");
  EXPECT_FALSE(Contains(text.out, "Command: help\n"));

  // With both --markdown and --html, Markdown is printed: the output opens with its table of
  // contents.
  RunResult md = sandbox.Run({"dump-all-help", "--markdown", "--html"});
  EXPECT_EQ(md.exitCode, 0);
  EXPECT_EQ(md.out.rfind("# Table of Contents\n\n- [add](#command-add)\n", 0), 0u);
  ExpectInOrder(
      md.out,
      {"- [clean](#command-clean)\n  - [all](#command-clean-all)\n", "\n**Hidden Commands:**\n",
       "(#hidden-command-dump-all-help)", "<a id=\"root-command\"></a>", "# Root Command Help",
       "<a id=\"command-add\"></a>\n# Command: add\n```\n", "# Command: clean all\n",
       "# Hidden Commands\n", "## Hidden Command: compose-info\n", "\n---\n\n*Generated on "});
  // The Markdown footer is in italics, so the output ends with " UTC*\n".
  EXPECT_EQ(md.out.substr(md.out.size() - 6), " UTC*\n");

  RunResult html = sandbox.Run({"dump-all-help", "--html"});
  EXPECT_EQ(html.exitCode, 0);
  EXPECT_EQ(html.out.rfind("<!DOCTYPE html>", 0), 0u);
  ExpectInOrder(
      html.out,
      {"<title>CORAL VANE CLI - Command Reference</title>", "Table of Contents",
       "            <li><a href=\"#command-add\">add</a></li>\n",
       "Hidden Commands:", "CORAL VANE CLI - Command Reference</h1>", "id=\"root-command\"",
       "coralvane extract [flags] &lt;backupfile.crlvn&gt;", "Generated on ", "</html>\n"});
  // Angle brackets in usage lines are escaped in HTML, so the raw form must not occur.
  EXPECT_FALSE(Contains(html.out, "<backupfile.crlvn>"));
}

// The README opens with the two make commands; every command of its quick
// start names a real command, and every flag it names is one that command
// (or, in the prose, some command) has.
TEST(CliHelp, TheReadmeQuickStartUsesRealCommandsAndFlags) {
  // CORALVANE_SOURCE_DIR must be defined when the tests are built, pointing at the source tree.
  const std::string readme = ReadFile(fs::path(CORALVANE_SOURCE_DIR) / "README.md");
  EXPECT_EQ(readme.rfind("# coralvane\n\n```sh\nmake run    #", 0), 0u);
  EXPECT_NE(readme.find("\nmake check  #"), std::string::npos);
  const size_t start = readme.find("\n## Quick start\n");
  // The search starts at start + 1 so the Quick start heading itself is skipped. If there is no
  // later heading, end is npos, and substr takes the rest of the file.
  const size_t end = readme.find("\n## ", start + 1);
  ASSERT_NE(start, std::string::npos);
  ASSERT_LT(start, end);
  const std::string quick = readme.substr(start, end - start);

  CliSandbox sandbox;
  // The full help of every command, hidden ones included, is the pool for flags named in prose.
  RunResult all = sandbox.Run({"dump-all-help", "--show-all"});
  ASSERT_EQ(all.exitCode, 0);
  // Global flags are listed by the root help alone.
  RunResult global = sandbox.Run({"--help", "--show-all"});
  // The flag must be followed by a space or newline, so "--db" does not match "--db-host".
  auto hasFlag = [](const std::string& help, const std::string& flag) {
    return Contains(help, flag + " ") || Contains(help, flag + "\n");
  };
  int commands = 0;
  bool inCode = false;
  for (const std::string& rawLine : util::Split(quick, "\n")) {
    // Each fence line toggles code mode and is itself skipped.
    if (rawLine.rfind("```", 0) == 0) {
      inCode = !inCode;
      continue;
    }
    // Flags in the prose exist somewhere.
    for (const std::string& word : util::Split(rawLine, " ")) {
      size_t dash = word.find("--");
      if (dash == std::string::npos) continue;
      std::string flag = word.substr(dash);
      // For the word "(`--overwrite=all`),", the text from the dashes is cut at the first
      // backtick, '=', comma, period, parenthesis or space, leaving "--overwrite". A bare "--" is
      // skipped by the size check.
      flag = flag.substr(0, flag.find_first_of("`=,.) "));
      if (flag.size() > 2) {
        EXPECT_TRUE(hasFlag(all.out, flag)) << flag;
      }
    }
    if (!inCode) continue;
    // A trailing comment starting with two spaces and '#' is removed before the line is split into
    // commands chained with " && ".
    std::string line = rawLine.substr(0, rawLine.find("  #"));
    for (std::string command : util::Split(line, " && ")) {
      std::vector<std::string> words;
      for (const auto& word : util::Split(util::TrimSpace(command), " ")) {
        if (!word.empty()) words.push_back(word);
      }
      if (words.empty()) continue;
      ASSERT_EQ(words[0], "coralvane") << command;
      ++commands;
      // words[1] is the command name; its help is asked for with --show-all so hidden flags count
      // too.
      RunResult help = sandbox.Run({words[1], "--help", "--show-all"});
      EXPECT_EQ(help.exitCode, 0) << command << "\n" << help.err;
      for (size_t i = 2; i < words.size(); ++i) {
        if (words[i].rfind("--", 0) != 0) continue;
        // A flag is matched without its "=value" part, either in the command's help or among the
        // global flags of the root help.
        std::string flag = words[i].substr(0, words[i].find('='));
        EXPECT_TRUE(hasFlag(help.out, flag) || hasFlag(global.out, flag))
            << command << ": " << flag;
      }
    }
  }
  // The minimum count keeps the test from passing when the section was found but no command lines
  // were parsed.
  EXPECT_GE(commands, 10);
}

}  // namespace
}  // namespace coralvane::testing
