// End-to-end tests of the pager of dump-index: run under a pseudo-terminal
// (script), with a recording pager in place of the real one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/testutil.h"
#include "util/strings.h"

namespace coralvane::testing {
namespace {

// Wraps text in single quotes for sh, turning each ' inside into '\'' (close, escaped quote,
// reopen); for example, it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
  return "'" + util::ReplaceAll(text, "'", "'\\''") + "'";
}

TEST(CliPager, FollowsPagerLessAndNoPagerOnATerminal) {
  // script gives the program a pseudo-terminal, and the pager is only used on a terminal, so
  // without script the test is skipped.
  if (platform::FindExecutable("script").empty()) GTEST_SKIP() << "script is missing";
  CliSandbox sandbox;
  // The space in the folder name checks that paths reach the shell quoted.
  const fs::path bin = sandbox.workDir() / "bin dir";
  const fs::path log = sandbox.workDir() / "pager.log";
  const fs::path seen = sandbox.workDir() / "pager.input";
  // The recording pager appends LESS (or <unset>) and each argument, one per line, to the log,
  // then saves its standard input, the paged text.
  const std::string recorder =
      "#!/bin/sh\n"
      "{ echo \"LESS=${LESS-<unset>}\"; for a in \"$@\"; do echo \"arg=$a\"; done; } >> " +
      shellQuote(log.string()) + "\ncat > " + shellQuote(seen.string()) + "\n";
  // Installed as "less" for the default cases and as "my pager" for a PAGER whose program name has
  // a space.
  for (const char* name : {"less", "my pager"}) {
    WriteFile(bin / name, recorder);
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  const std::string archive = (sandbox.workDir() / "backup.crlvn").string();
  ArchiveWriter().AddFile("crlvn_a_index.php", "<?php\n").WriteTo(archive);
  // This file appears only if the "; touch" part of PAGER reaches a shell.
  const fs::path pwned = sandbox.workDir() / "pwned";

  struct Case {
    const char* name;
    std::optional<std::string> pager;
    std::optional<std::string> less;
    std::vector<std::string> flags;
    std::string calls;  // the log; empty: no pager ran
  } cases[] = {
      {"less by default, with FRX", std::nullopt, std::nullopt, {}, "LESS=FRX\n"},
      {"the user's LESS stays", std::nullopt, std::string("-i"), {}, "LESS=-i\n"},
      {"PAGER split into words, no shell",
       "'" + (bin / "my pager").string() + "' -S 'a b' ; touch " + pwned.string(),
       std::nullopt,
       {},
       "LESS=FRX\narg=-S\narg=a b\narg=;\narg=touch\narg=" + pwned.string() + "\n"},
      {"--no-pager", std::nullopt, std::nullopt, {"--no-pager"}, ""},
      {"PAGER=cat", std::string("cat"), std::nullopt, {}, ""},
  };
  // Removing both files first keeps a previous case's log from passing a case in which no pager
  // should run.
  for (const Case& c : cases) {
    fs::remove(log);
    fs::remove(seen);
    std::string command = shellQuote(CoralvaneBinary()) + " dump-index";
    for (const auto& flag : c.flags) command += " " + flag;
    command += " " + shellQuote(archive);
    platform::ProcessOptions options;
    // script -q is quiet, -e passes on the child's exit code, -f flushes output, -c runs the
    // command, and /dev/null discards the typescript.
    options.args = {"script", "-qefc", command, "/dev/null"};
    options.workingDir = sandbox.workDir().string();
    options.timeout = std::chrono::seconds(60);
    // PATH puts the recorder folder first, so "less" resolves to the recorder.
    options.env = {{"HOME", sandbox.home().string()},
                   {"APPDATA", sandbox.appData().string()},
                   {"PATH", bin.string() + ":/usr/bin:/bin"},
                   {"CRLVNCLI_ALLOW_ROOT", std::string("1")},
                   {"CORALVANE_TEST_ROOT", sandbox.workDir().string()},
                   {"TERM", std::string("dumb")},
                   {"PAGER", c.pager},
                   {"LESS", c.less}};
    RunResult r = RunChecked(std::move(options));
    EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.out << r.err;
    // With no pager, the listing goes straight to the terminal and so appears in r.out.
    if (c.calls.empty()) {
      EXPECT_FALSE(fs::exists(log)) << c.name;
      EXPECT_NE(r.out.find("crlvn_a_index.php"), std::string::npos) << c.name << "\n" << r.out;
    } else {
      EXPECT_EQ(fs::exists(log) ? ReadFile(log) : "", c.calls) << c.name;
      EXPECT_NE(ReadFile(seen).find("crlvn_a_index.php"), std::string::npos) << c.name;
    }
    EXPECT_FALSE(fs::exists(pwned)) << c.name;
  }

  // Without a terminal nothing is paged, PAGER or not.
  fs::remove(log);
  // Run with its output captured and no terminal: even with PAGER pointing at the recorder, no log
  // is written.
  RunResult piped = sandbox.Run({"dump-index", archive}, std::nullopt,
                                {{"PATH", bin.string()}, {"PAGER", (bin / "less").string()}});
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_NE(piped.out.find("crlvn_a_index.php"), std::string::npos);
}

}  // namespace
}  // namespace coralvane::testing
