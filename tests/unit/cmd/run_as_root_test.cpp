/*
 * Tests for refusing root runs and for launching the command again with elevated rights.
 * rootGuardRefuses is checked as a pure function of platform, elevation, the --allow-root flag and
 * the CRLVNCLI_ALLOW_ROOT value. applyRootGuard and runAsRoot are checked only when the test
 * process is itself root. elevatedArgs and elevatedRun build the arguments and environment for the
 * elevated copy, and takeElevatedPasswords is the receiving side that turns that environment back
 * into options.
 */
#include "cmd/run_as_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace coralvane::cmd {
namespace {

using Args = std::vector<std::string>;

// A run is refused only when it is elevated, not on Windows, and has neither the flag nor an
// accepted variable. The variable is accepted as "1" or "true", even with surrounding spaces;
// unset, empty, "TRUE", "yes" and "0" are not accepted.
TEST(RootGuard, RefusesOnlyAnElevatedUnallowedRun) {
  struct Case {
    bool windows;
    bool elevated;
    bool flag;
    std::optional<std::string> env;
    bool refuses;
  } cases[] = {
      {false, true, false, std::nullopt, true}, {false, true, false, "", true},
      {false, true, false, "TRUE", true},       {false, true, false, "yes", true},
      {false, true, false, "0", true},          {false, true, false, "1", false},
      {false, true, false, "true", false},      {false, true, false, " 1 ", false},
      {false, true, true, std::nullopt, false}, {false, false, false, std::nullopt, false},
      {true, true, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rootGuardRefuses(c.windows, c.elevated, c.flag, c.env), c.refuses)
        << c.windows << c.elevated << c.flag << c.env.value_or("<unset>");
  }
}

TEST(RootGuard, EndsAnElevatedRunWithTheMessage) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs an elevated process";
  testing::TempDir tmp;
  std::string out = (tmp / "out").string();
  types::Options options;
  // The variable is removed so that only the options decide, and the message is sent to a file for
  // the parent to compare.
  EXPECT_EXIT(
      {
        if (!std::freopen(out.c_str(), "w", stdout)) std::abort();
        ::unsetenv("CRLVNCLI_ALLOW_ROOT");
        applyRootGuard(options);
        std::_Exit(42);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(testing::ReadFile(out),
            "This application cannot be run as root. To continue, run it with --allow-root.\n"
            "(Or set CRLVNCLI_ALLOW_ROOT=1 in its environment.)\n");

  // The flag is set in the parent, so the second child inherits it and returns from
  // applyRootGuard.
  options.IsAllowRoot = true;
  EXPECT_EXIT(
      {
        applyRootGuard(options);
        std::_Exit(42);
      },
      ::testing::ExitedWithCode(42), "");
}

TEST(ElevatedArgs, AddsWhatIsMissing) {
  types::Options options;
  options.WorkingDir = "/home/me/.coralvane";
  // Missing --workingdir and --allow-root are appended, in that order, after the given arguments,
  // with --debug last when asked. The working directory uses the "=" form.
  EXPECT_EQ(elevatedArgs({"restore", "site.crlvn"}, options, false),
            (Args{"restore", "site.crlvn", "--workingdir=/home/me/.coralvane", "--allow-root"}));
  EXPECT_EQ(elevatedArgs({"status"}, options, true),
            (Args{"status", "--workingdir=/home/me/.coralvane", "--allow-root", "--debug"}));

  // Present means exactly "--name" or "-name"; the "=" form does not count.
  EXPECT_EQ(elevatedArgs({"x", "--workingdir", "/w", "-allow-root", "-debug"}, options, true),
            (Args{"x", "--workingdir", "/w", "-allow-root", "-debug"}));
  // "--workingdir=/w" does not count as present, so a second working-directory option is appended.
  EXPECT_EQ(elevatedArgs({"x", "--workingdir=/w"}, options, false),
            (Args{"x", "--workingdir=/w", "--workingdir=/home/me/.coralvane", "--allow-root"}));

  options.WorkingDir.clear();
  // With an empty WorkingDir the bare flag is appended with no value.
  EXPECT_EQ(elevatedArgs({}, options, false), (Args{"--workingdir", "--allow-root"}));
}

TEST(ElevatedArgs, DockerRunsForwardTheirEnvironment) {
  types::Options options;
  options.WorkingDir = "/w";
  options.IsDockerizeRun = true;
  options.DockerizeWorkingDir = "/docker";
  options.DockerizeComposeFile = "";
  options.DockerizeContainerIP = "";
  options.DockerizeWpSiteUrl = "https://a.test/?x=1&y=2";
  // The Docker options come before --workingdir. An empty value yields the bare flag, as with
  // --compose-file, and the URL with "?" and "&" stays one argument.
  EXPECT_EQ(elevatedArgs({"start", "a.test"}, options, false),
            (Args{"start", "a.test", "--dockerize-path=/docker", "--compose-file",
                  "--wp-site-url=https://a.test/?x=1&y=2", "--workingdir=/w", "--allow-root"}));

  options.DockerizeContainerIP = "127.0.0.5";
  // The path and IP options are already present, one with a single dash, so neither is added
  // again, even though the container IP now has a value.
  EXPECT_EQ(elevatedArgs({"start", "-dockerize-path", "--container-ip"}, options, false),
            (Args{"start", "-dockerize-path", "--container-ip", "--compose-file",
                  "--wp-site-url=https://a.test/?x=1&y=2", "--workingdir=/w", "--allow-root"}));

  // Not a Docker run: none of the Docker options.
  options.IsDockerizeRun = false;
  EXPECT_EQ(elevatedArgs({"extract"}, options, false),
            (Args{"extract", "--workingdir=/w", "--allow-root"}));
}

// Every local user can read a process's arguments: the passwords of the
// forwarded ones reach the elevated copy through its environment, and it
// takes them back as options.
TEST(ElevatedRun, PasswordsTravelInTheEnvironment) {
  types::Options options;
  options.WorkingDir = "/w";
  // Each password option, whether written "--name value", "--name=value" or with a single dash, is
  // removed together with its value. It becomes a CRLVNCLI_ELEVATED_ variable named after it in
  // upper case, and a value starting with dashes still counts as the value. "--mysql-root file"
  // after "--" stays in the arguments.
  ElevatedRun run = elevatedRun(
      {"add", "a.local", "--db-pass", "s3cret db", "--admin-pass=adm=in", "-db-root=r00t",
       "--db-password", "--dash-first", "--db-name=n", "--", "--mysql-root", "file"},
      options, false);
  EXPECT_EQ(run.args, (Args{"add", "a.local", "--db-name=n", "--", "--mysql-root", "file",
                            "--workingdir=/w", "--allow-root"}));
  EXPECT_EQ(run.environment,
            (std::map<std::string, std::string>{{"CRLVNCLI_ELEVATED_ADMIN_PASS", "adm=in"},
                                                {"CRLVNCLI_ELEVATED_DB_PASS", "s3cret db"},
                                                {"CRLVNCLI_ELEVATED_DB_PASSWORD", "--dash-first"},
                                                {"CRLVNCLI_ELEVATED_DB_ROOT", "r00t"}}));

  for (const auto& [variable, value] : run.environment) {
    ::setenv(variable.c_str(), value.c_str(), 1);
  }
  Args copy = {"prog", "add", "a.local"};
  // true marks the process as elevated. Each variable becomes an "=" option appended in a fixed
  // order, not the map's order, and is then unset.
  takeElevatedPasswords(copy, true);
  EXPECT_EQ(copy, (Args{"prog", "add", "a.local", "--db-password=--dash-first",
                        "--db-pass=s3cret db", "--db-root=r00t", "--admin-pass=adm=in"}));
  for (const auto& [variable, value] : run.environment) {
    EXPECT_EQ(::getenv(variable.c_str()), nullptr) << variable;
  }

  // A process that is not elevated was handed nothing: a leftover variable
  // is dropped, never taken for an option.
  ::setenv("CRLVNCLI_ELEVATED_DB_PASS", "left over", 1);
  Args plain = {"prog", "add"};
  takeElevatedPasswords(plain, false);
  EXPECT_EQ(plain, (Args{"prog", "add"}));
  EXPECT_EQ(::getenv("CRLVNCLI_ELEVATED_DB_PASS"), nullptr);
}

TEST(RunAsRoot, ElevatedProcessGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs an elevated process";
  // An already elevated process gets true back, so the caller carries on.
  EXPECT_TRUE(runAsRoot(types::Options{}, {"status"}));
}

}  // namespace
}  // namespace coralvane::cmd
