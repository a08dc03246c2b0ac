// Bad input to the Docker and site commands: each refusal ends with its
// message and exit code 1 before anything is created or started.
#include <gtest/gtest.h>

#include "dockerize_cli.h"
#include "platform/system.h"

namespace coralvane::testing {
namespace {

// Docker calls that change something (not the version and image probes).
std::vector<std::vector<std::string>> changingCalls(const DockerCli& cli) {
  // Every logged docker call is read; calls that only probe versions, images or running containers
  // are skipped, and everything else counts as a change.
  std::vector<std::vector<std::string>> found;
  for (auto& call : cli.Calls(cli.dockerLog())) {
    // call[0] is docker itself, so the subcommand sits at index 1; the size checks keep short
    // calls from being indexed past their end.
    if (call.size() > 1 && (call[1] == "version" || call[1] == "image" || call[1] == "ps")) continue;
    if (call.size() > 2 && call[1] == "compose" && call[2] == "version") continue;
    found.push_back(call);
  }
  return found;
}

TEST(DockerizeRefusals, BadInputEndsBeforeAnythingChanges) {
  // 64 characters is one more than the 63 a hostname label may hold.
  const std::string label64(64, 'a');
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"add", "https://my.site.local/blog"},
       "Dockerize: error: URL must not contain a path: https://my.site.local/blog\n"},
      {{"add", "shop.example.com"},
       "Dockerize: error: Unsupported TLD: .com (hostname: shop.example.com)\n"},
      {{"add", "shop.example.com"}, "Dockerize:   .local  - Recommended (shop.example.local)\n"},
      {{"add", label64 + ".local"},
       "Dockerize: error: Invalid hostname label length: " + label64 + "\n"},
      {{"add", "my.site.local", "--container-ip=127.3.2.300"},
       "Dockerize: error: Invalid container IP address: 127.3.2.300\n"},
      {{"add", "my.site.local", "--http-port=70000"},
       "Dockerize: error: Invalid HTTP port: 70000 (must be 1-65535)\n"},
      {{"add", "my.site.local", "--mailpit-http-port=-5"},
       "Dockerize: error: Invalid Mailpit HTTP port: -5 (must be 1-65535)\n"},
      {{"add", "my.site.local", "--admin-email=admin@local"},
       "Dockerize: error: Invalid WordPress admin email: admin@local\n"},
      {{"start", "nosuch.local"},
       "WordPress site 'nosuch.local' not available. Use `coralvane add nosuch.local` to create "
       "one.\n"},
      {{"stop", "nosuch.local"}, "WordPress site 'nosuch.local' not available."},
      {{"restart", "nosuch.local"}, "WordPress site 'nosuch.local' not available."},
      {{"reinstall-cert", "nosuch.local", "--yes"}, "WordPress site 'nosuch.local' not available."},
      // An unknown site is refused, never set up first only to be removed.
      {{"del", "nosuch.local", "--yes"}, "WordPress site 'nosuch.local' not available."},
      {{"del", ""},
       "missing required argument: <hostname>\n\nUsage:\n  coralvane del <hostname>\n\nRun "
       "'coralvane del --help' for more information\n"},
      {{"add", ""}, "missing required argument: <site-url>\n\nUsage:\n  coralvane add <site-url>\n"},
      {{"compose-info"}, "missing required argument: <hostname>\n\nUsage:\n  coralvane compose-info"},
  };
  // Each case gets a fresh DockerCli, so no files or logs from an earlier case carry over.
  for (const auto& c : cases) {
    DockerCli cli;
    RunResult r = cli.Run(c.args);
    // The joined arguments only name the failing case in the messages.
    std::string shown = util::Join(c.args, " ");
    EXPECT_EQ(r.exitCode, 1) << shown << "\n" << r.out << r.err;
    EXPECT_TRUE(Holds(r.out, c.message)) << shown;
    // No environment root means the refusal came before any setup.
    EXPECT_FALSE(fs::exists(cli.envRoot())) << shown;
    EXPECT_TRUE(changingCalls(cli).empty()) << shown;
    // The hosts file starts as this single localhost line; anything more would mean an entry was
    // written.
    EXPECT_EQ(ReadFile(cli.hostsFile()), "127.0.0.1\tlocalhost\n") << shown;
  }
  // A PHP version without images is refused with the flag, before any work.
  DockerCli cli;
  // 7.3 is refused while the flag is parsed, so the message goes to standard error, unlike the
  // cases above, which print to standard output.
  RunResult php = cli.Run({"add", "my.site.local", "--php=7.3"});
  EXPECT_EQ(php.exitCode, 1);
  EXPECT_TRUE(Holds(php.err,
                    "invalid argument \"7.3\" for \"--php\" flag: supported PHP versions are "
                    "7.4, 8.1, 8.2, 8.3, 8.4\n"))
      << php.err;
  EXPECT_FALSE(fs::exists(cli.envRoot()));
  EXPECT_TRUE(changingCalls(cli).empty());
}

// The given root ends in default.default, not in the folder name the check requires.
TEST(DockerizeRefusals, UninstallRefusesARootWithoutTheApplicationName) {
  DockerCli cli;
  const fs::path root = cli.base() / "plain" / "sites" / "default.default";
  WriteFile(root / "keep.txt", "mine");
  RunResult r = cli.Run({"uninstall", "--yes", "--env-path=" + root.string()}, false);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(Holds(r.out,
                    "Dockerize: error: Invalid Dockerize path (its last folder must be named "
                    "'coralvane'): " +
                        root.string() + "\n"));
  // keep.txt surviving shows the refusal came before any removal.
  EXPECT_TRUE(fs::exists(root / "keep.txt"));
  EXPECT_TRUE(changingCalls(cli).empty());

  // What the message asks for is what the check takes: a root folder of
  // that name is removed.
  const fs::path named = cli.base() / "plain" / "coralvane";
  WriteFile(named / "sites" / "keep.txt", "environment");
  RunResult removed =
      cli.Run({"uninstall", "--yes", "--env-path=" + named.parent_path().string()}, false);
  EXPECT_EQ(removed.exitCode, 0) << removed.out;
  EXPECT_FALSE(fs::exists(named));
}

// HOME is set to the site directory itself, so the site's root is the home folder and deleting it
// must be refused.
TEST(DockerizeRefusals, DelRefusesAProtectedSiteDirectory) {
  DockerCli cli;
  // The site directory is the user's home directory itself.
  const fs::path home = cli.base() / "people" / "sites" / "p.local";
  WriteFile(home / ".docker-compose.yml.disabled", "name: crlvn-p-local\n");
  RunResult r = cli.Run({"del", "p.local", "--yes", "--env-path=" + home.string()}, false,
                        {{"HOME", home.string()}});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(Holds(r.out, "error: Cannot remove -- WordPress root path is protected: " +
                               home.string() + "\n"));
  // The disabled compose file is still there, so nothing in the folder was removed.
  EXPECT_TRUE(fs::exists(home / ".docker-compose.yml.disabled"));
  EXPECT_TRUE(changingCalls(cli).empty());
}

TEST(DockerizeRefusals, DockerMissingOrTooOldEndsWithInstructionsForThisSystem) {
  // The expected instructions are the Linux texts, so other systems skip the test.
  if (platform::CurrentSystem() != platform::System::Linux) GTEST_SKIP() << "Linux texts";
  DockerCli cli;
  using Env = std::map<std::string, std::optional<std::string>>;
  // All cases share one DockerCli; removing docker cannot be undone, so the case that does it is
  // listed last.
  struct Case {
    const char* name;
    Env env;
    bool removeDocker;
    std::vector<std::string> lines;  // in this order, each a whole line
  } cases[] = {
      {"engine too old",
       {{"FAKE_DOCKER_VERSION", "19.03.1"}},
       false,
       {"`docker` version too old.",
        "To update Docker:", "  - Update the Docker package with your package manager",
        "  - When your distribution's version is too old, install the current one from Docker's "
        "own repository: https://docs.docker.com/engine/install/"}},
      {"no Compose",
       {{"FAKE_COMPOSE_VERSION", "none"}},
       false,
       {"To install Docker Compose:",
        "  - Install the Compose plugin package (docker-compose-v2 on Ubuntu, "
        "docker-compose-plugin from Docker's repository, docker-compose elsewhere)",
        "  - See: https://docs.docker.com/compose/install/linux/"}},
      {"Compose too old",
       {{"FAKE_COMPOSE_VERSION", "1.0.0"}},
       false,
       {"To update Docker Compose:",
        "  - Update the Compose plugin package with your package manager"}},
      {"no docker",
       {},
       true,
       {"To install Docker:",
        "  - Install your distribution's Docker package (docker.io on Debian and Ubuntu, docker "
        "on Fedora and Arch)",
        "  - Or from Docker's own repository: https://docs.docker.com/engine/install/"}},
  };
  // Each case sets only its own variable, so the version cases do not affect one another.
  for (const Case& c : cases) {
    if (c.removeDocker) fs::remove(cli.bin() / "docker");
    RunResult r = cli.Run({"status"}, true, c.env);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_TRUE(Holds(r.out, "Dockerize: Docker requirement check failed:\nDockerize: " +
                                 std::string(80, '-') + "\n"))
        << c.name << r.out;
    // at holds where the previous line was found, so each line must appear at or after it; for
    // example, if the first line is found at 120, the search for the second starts at 120. A
    // missing line leaves at unchanged, so the lines after it are still checked.
    size_t at = 0;
    for (const std::string& line : c.lines) {
      size_t found = r.out.find("Dockerize: " + line, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": " << line << "\n" << r.out;
      if (found != std::string::npos) at = found;
    }
    // Nothing of another system's installer.
    EXPECT_EQ(r.out.find("Docker Desktop"), std::string::npos) << c.name << r.out;
    // The lower-case word is checked as well as the capitalised product name.
    EXPECT_EQ(r.out.find("windows"), std::string::npos) << c.name << r.out;
  }
}

}  // namespace
}  // namespace coralvane::testing
