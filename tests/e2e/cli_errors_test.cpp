// End-to-end tests of framework errors and positional-argument rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testutil.h"

namespace coralvane::testing {
namespace {

// The size check comes first because `text.size() - tail.size()` is unsigned and would wrap around
// for a shorter text.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// For every framework error, stderr must start with the usage block, contain the command's usage
// line, and end with the error as its last line. Stdout must stay empty. An alias such as `di`
// must report the usage of dump-index.
TEST(CliErrors, FrameworkErrorsPrintUsageThenTheErrorOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;
    std::string error;
  };
  const Case cases[] = {
      {{"dump-index"},
       "  coralvane dump-index <backupfile.crlvn> [flags]",
       "accepts 1 arg(s), received 0"},
      {{"di", "a.crlvn", "b.crlvn"}, "  coralvane dump-index", "accepts 1 arg(s), received 2"},
      {{"extract", "--bogus", "a.crlvn"}, "  coralvane extract [flags]", "unknown flag: --bogus"},
      {{"extract", "-x", "a.crlvn"},
       "  coralvane extract [flags]",
       "unknown shorthand flag: 'x' in -x"},
      {{"extract", "-v", "a.crlvn"},
       "  coralvane extract [flags]",
       "unknown shorthand flag: 'v' in -v"},
      {{"--prompt-timeout=abc", "clean"},
       "Usage:",
       "invalid argument \"abc\" for \"--prompt-timeout\" flag"},
      // Yes/no flags take only the parser's yes/no texts, never an empty one.
      {{"extract", "--verify=yes", "a.crlvn"},
       "  coralvane extract [flags]",
       "invalid argument \"yes\" for \"--verify\" flag"},
      {{"extract", "-n=", "a.crlvn"},
       "  coralvane extract [flags]",
       "invalid argument \"\" for \"--normalizedb\" flag"},
      {{"extract", "a.crlvn", "--outputdir"},
       "  coralvane extract [flags]",
       "flag needs an argument: --outputdir"},
      {{"shell", "site.local", "root", "extra"},
       "  coralvane shell <hostname> [root] [flags]",
       "accepts between 1 and 2 arg(s), received 3"},
      {{"--show-all", "del", "site.local", "--compose-file=x.yml"},
       "  coralvane del <hostname> [flags]",
       "unknown flag: --compose-file"},
  };
  CliSandbox sandbox;
  for (const Case& c : cases) {
    RunResult r = sandbox.Run(c.args);
    // The label names the first two arguments, e.g. "extract --bogus", so a failing case can be
    // told apart from the others of the same command.
    std::string label = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.exitCode, 1) << label;
    EXPECT_EQ(r.out, "") << label;
    // `rfind(x, 0) == 0` is the starts-with test: it only looks for a match at position 0.
    EXPECT_EQ(r.err.rfind("Usage:\n", 0), 0u) << label << "\n" << r.err;
    EXPECT_NE(r.err.find(c.usage), std::string::npos) << label << "\n" << r.err;
    // The error text plus its newline must close stderr, so nothing may be printed after it.
    EXPECT_TRUE(EndsWith(r.err, c.error + "\n")) << label << "\n" << r.err;
  }
}

// A mistyped command yields exactly this text on stderr and no usage block. The match for a
// suggestion ignores case: "STATUS" suggests "status".
TEST(CliErrors, AMistypedCommandPrintsTheErrorAndSuggestionThenOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string suggestion;  // empty: none offered
  };
  const Case cases[] = {
      {{"nosuch"}, "unknown command \"nosuch\" for \"coralvane\"", ""},
      {{"extarct", "a.crlvn"}, "unknown command \"extarct\" for \"coralvane\"", "extract"},
      {{"lst"}, "unknown command \"lst\" for \"coralvane\"", "list"},
      {{"--yes", "STATUS"}, "unknown command \"STATUS\" for \"coralvane\"", "status"},
      {{"help", "extrac"}, "Unknown help topic [`extrac`]", "extract"},
  };
  CliSandbox sandbox;
  for (const Case& c : cases) {
    RunResult r = sandbox.Run(c.args);
    const std::string& label = c.args.front();
    EXPECT_EQ(r.exitCode, 1) << label;
    EXPECT_EQ(r.out, "") << label;
    std::string expected = c.error + "\n";
    // For "lst" the whole text is the error line, a blank line, "Did you mean this?", a tab and
    // "list", a blank line, and then the closing hint. When the suggestion is empty, the middle
    // block is left out.
    if (!c.suggestion.empty()) expected += "\nDid you mean this?\n\t" + c.suggestion + "\n";
    expected += "\nRun 'coralvane --help' for usage.\n";
    EXPECT_EQ(r.err, expected) << label;
  }
}

// Unlike framework errors, a missing required argument prints the command's help and the closing
// note on stdout, leaves stderr empty, and still exits 1.
TEST(CliErrors, MissingRequiredArgumentPrintsHelpOnStandardOutput) {
  CliSandbox sandbox;
  for (const char* command : {"dump-header", "extract", "restore", "add", "shell"}) {
    RunResult r = sandbox.Run({command});
    EXPECT_EQ(r.exitCode, 1) << command;
    EXPECT_EQ(r.err, "") << command;
    EXPECT_NE(r.out.find("Usage:\n  coralvane " + std::string(command)), std::string::npos)
        << command;
    EXPECT_TRUE(EndsWith(r.out, "\n\nMissing required argument. See usage above.\n")) << command;
  }
}

TEST(CliErrors, AcceptedFlagsAndSurplusArgumentsReachTheCommand) {
  CliSandbox sandbox;
  // Without --show-all, del carries a hidden --compose-file that parses.
  RunResult del = sandbox.Run({"del", "site.local", "--compose-file=x.yml"});
  // Only the absence of the parse error is checked; whatever del then does with the host is not.
  EXPECT_EQ(del.err.find("unknown flag"), std::string::npos) << del.err;
  // dump-header reads the first argument and ignores the second.
  RunResult header = sandbox.Run({"dump-header", "missing.crlvn", "other.crlvn"});
  // Exit 1 with empty stderr means the command ran and failed on the missing file. An arg-count
  // error would have put usage on stderr.
  EXPECT_EQ(header.exitCode, 1);
  EXPECT_EQ(header.err, "");
}

TEST(CliErrors, RestoreOutsideAWordPressRootNeedsAPath) {
  CliSandbox sandbox;
  // The sandbox's folder is not a WordPress root, so restore needs --path and reports this on
  // stdout.
  RunResult r = sandbox.Run({"restore", "site.crlvn"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "error: The Restore command requires a valid --path\n");
  EXPECT_EQ(r.err, "");
}

TEST(CliErrors, DebugLinesGoToStandardError) {
  CliSandbox sandbox;
  // --debug takes effect with the global options, after the working
  // directory is resolved; the variable is on from the start.
  RunResult flag = sandbox.Run({"-d", "extract", "--options", "site.crlvn"});
  EXPECT_EQ(flag.exitCode, 0);
  // len(os.Args)=5 counts the program itself plus the four arguments -d, extract, --options and
  // site.crlvn.
  EXPECT_NE(flag.err.find("[DEBUG] cmd.applyFlagsFromConfigFile: cmd.Use=extract [flags] "
                          "<backupfile.crlvn>, len(os.Args)=5\n"),
            std::string::npos)
      << flag.err;
  // The options dump still goes to stdout and shows the debug setting as true.
  EXPECT_EQ(flag.out.find("[DEBUG]"), std::string::npos);
  EXPECT_NE(flag.out.find("\nIsDebug: true\n"), std::string::npos);

  RunResult variable = sandbox.Run({"extract", "--options", "site.crlvn"}, std::nullopt,
                                   {{"CRLVNCLI_DEBUG", std::string("1")}});
  // The initWorkingDir line appears only with the variable, because the flag takes effect after
  // that step. The folder it names must be the sandbox's app folder.
  EXPECT_NE(variable.err.find("[DEBUG] cmd.initWorkingDir: Final options.WorkingDir: \"" +
                              sandbox.appDir().string() + "\"\n"),
            std::string::npos)
      << variable.err;
  EXPECT_NE(variable.out.find("\nIsDebug: true\n"), std::string::npos);
}

}  // namespace
}  // namespace coralvane::testing
