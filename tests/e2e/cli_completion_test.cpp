// End-to-end tests of `completion`: the bash script is loaded into bash and
// asked to complete; the zsh and fish scripts are checked by their shells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testutil.h"
#include "util/strings.h"

namespace coralvane::testing {
namespace {

// Runs `completion <shell>` with the allowance variable removed, so the call must succeed even
// when the tests run as root. Failures are recorded without stopping, and stdout is returned
// either way, so the caller still gets whatever script was printed.
std::string scriptOf(const CliSandbox& sandbox, const std::string& shell) {
  // No allowance: printing a script is no reason for the root guard.
  RunResult r = sandbox.Run({"completion", shell}, std::nullopt, {{"CRLVNCLI_ALLOW_ROOT", {}}});
  EXPECT_EQ(r.exitCode, 0) << shell << "\n" << r.out << r.err;
  EXPECT_EQ(r.err, "") << shell;
  return r.out;
}

// Starts an external program, here a shell, with a 60 second limit, so a shell that hangs on a
// broken script fails the run instead of stalling the suite.
RunResult runShell(const std::vector<std::string>& args) {
  platform::ProcessOptions options;
  options.args = args;
  options.timeout = std::chrono::seconds(60);
  return RunChecked(std::move(options));
}

TEST(CliCompletion, BashCompletesCommandsFlagsAndTheirValues) {
  CliSandbox sandbox;
  // The script is written to a file because the bash driver loads it with `source`.
  const fs::path script = sandbox.workDir() / "coralvane.bash";
  WriteFile(script, scriptOf(sandbox, "bash"));
  struct Case {
    std::vector<std::string> words;  // the last one is being completed
    std::string replies;
  } cases[] = {
      {{"coralvane", "ext"}, "extract"},
      {{"coralvane", "dump-"}, "dump-header dump-metadata dump-index"},
      {{"coralvane", "comp"}, "completion"},
      {{"coralvane", "extract", "--norm"}, "--normalizedb"},
      {{"coralvane", "extract", "-o", "out", "--only-p"}, "--only-plugins"},
      {{"coralvane", "--config", "my.conf", "dump-index", "--no"}, "--no-pager"},
      {{"coralvane", "list", "--js"}, "--json"},
      // An alias reaches its command's flags.
      {{"coralvane", "up", "--env-p"}, "--env-path"},
      {{"coralvane", "--debug", "clean", "c"}, "cache"},
      {{"coralvane", "restore", "--overwrite", ""}, "yes no all"},
      // bash splits "--overwrite=a" at the "=".
      {{"coralvane", "restore", "--overwrite", "=", "a"}, "all"},
      {{"coralvane", "extract", "--verify", "=", ""}, "true false"},
      {{"coralvane", "add", "--php", "8.3"}, "8.3"},
      {{"coralvane", "completion", ""}, "bash zsh fish"},
      {{"coralvane", "help", "dump-h"}, "dump-header"},
      // Free text is left to the shell's own completion.
      {{"coralvane", "extract", "--outputdir", ""}, ""},
      // Hidden commands and flags are not offered.
      {{"coralvane", "dump-a"}, ""},
      {{"coralvane", "add", "--php-v"}, ""},
  };
  // The driver loads the script and prints the registration line. It then defines t(), which puts
  // its arguments in COMP_WORDS and sets COMP_CWORD to the index of the last one. For `t
  // 'coralvane' 'ext'` that index is 1. t() clears COMPREPLY, calls _coralvane and echoes the
  // replies joined by spaces, so "extract" is printed.
  std::string driver = "source " + script.string() +
                       "\ncomplete -p coralvane\n"
                       "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMPREPLY=();\n"
                       "  _coralvane; echo \"${COMPREPLY[*]}\"; }\n";
  // The first output line must be this registration. `-o default` lets bash fall back to its own
  // completion when _coralvane offers nothing, which is why the free-text case expects an empty
  // line.
  std::string expected = "complete -o default -F _coralvane coralvane\n";
  for (const Case& c : cases) {
    driver += "t";
    // Each word is wrapped in single quotes and is not escaped, so no case word may itself contain
    // a single quote.
    for (const auto& word : c.words) driver += " '" + word + "'";
    driver += "\n";
    // Each case adds exactly one expected line, even an empty one, so output line i maps to
    // cases[i - 1].
    expected += c.replies + "\n";
  }
  RunResult r = runShell({"bash", "--norc", "--noprofile", "-c", driver});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> got = util::Split(r.out, "\n");
  std::vector<std::string> want = util::Split(expected, "\n");
  // Fatal, because the comparisons below index `got` by positions in `want`.
  ASSERT_EQ(got.size(), want.size()) << r.out;
  EXPECT_EQ(got[0], want[0]);
  for (size_t i = 1; i < want.size() - 1; ++i) {
    // The last split element is not compared; only the registration line and one line per case
    // are.
    EXPECT_EQ(got[i], want[i]) << util::Join(cases[i - 1].words, " ");
  }
}

// Only bash is driven through completions. zsh and fish scripts are searched for a hidden-free
// command name and a version value, then parsed with `-n`, which checks syntax without running
// anything.
TEST(CliCompletion, ZshAndFishScriptsPassTheirShellsChecks) {
  CliSandbox sandbox;
  for (const std::string shell : {"zsh", "fish"}) {
    std::string text = scriptOf(sandbox, shell);
    EXPECT_NE(text.find("dump-metadata"), std::string::npos) << shell;
    EXPECT_NE(text.find("8.3"), std::string::npos) << shell;
    // When the shell is not installed, only the text checks run and the test still passes.
    if (platform::FindExecutable(shell).empty()) {
      std::cout << shell << " is not installed; its syntax is not checked\n";
      continue;
    }
    const fs::path file = sandbox.workDir() / ("coralvane." + shell);
    WriteFile(file, text);
    RunResult r = runShell({shell, "-n", file.string()});
    EXPECT_EQ(r.exitCode, 0) << shell << "\n" << r.out << r.err;
  }
}

// Both a shell outside the list and a missing shell argument exit 1 with nothing on stdout. With
// one argument the framework's arg-count error is expected; with two, the command's own list of
// shells is expected.
TEST(CliCompletion, RefusesAnUnknownShell) {
  CliSandbox sandbox;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"completion", "powershell"},
                                               std::vector<std::string>{"completion"}}) {
    RunResult r = sandbox.Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(args.size() == 1 ? "accepts 1 arg(s), received 0"
                                          : "the shell is one of bash, zsh, fish"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace coralvane::testing
