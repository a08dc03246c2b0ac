// The site commands against the fakes: the environment a new site gets,
// disable and enable, the list, and add with an unreachable outside
// database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dockerize_cli.h"

namespace coralvane::testing {
namespace {

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits; if stat fails the test is marked failed and the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(DockerizeSites, DisableThenEnableMovesTheComposeFileAndLeavesTheHostsFile) {
  DockerCli cli;
  // A site command for a new site prepares its environment first.
  RunResult first = cli.Run({"disable", "new.local", "--yes"});
  ASSERT_EQ(first.exitCode, 0) << first.out;
  const fs::path site = cli.site("new.local");
  EXPECT_TRUE(Holds(first.out, "Dockerize: Environment setup completed.\n"));
  EXPECT_TRUE(Holds(first.out, "Dockerize: Site disabled successfully: https://new.local\n"));
  EXPECT_FALSE(fs::exists(site / "docker-compose.yml"));
  // 0600 is read and write for the owner only, for files that hold passwords.
  EXPECT_EQ(modeOf(site / ".docker-compose.yml.disabled"), 0600);
  EXPECT_EQ(modeOf(site / ".env"), 0600);
  auto env = ReadEnvFile(site);
  // A site added without an address gets 127.3.2.1.
  EXPECT_EQ(env["CONTAINER_IP"], "127.3.2.1");
  // The database name is the hostname with the dot replaced: new.local gives new_local.
  EXPECT_EQ(env["DB_NAME"], "new_local");
  EXPECT_EQ(env["DB_USER"], "wp_user");
  // Without --secure-credentials the built-in defaults; never on screen.
  EXPECT_EQ(env["DB_PASSWORD"], "lanterns");
  EXPECT_EQ(env["DB_ROOT_PASSWORD"], "480917");
  EXPECT_EQ(env["WP_ADMIN_PASSWORD"], "qwilt");
  // None of the default passwords may appear in the output.
  for (const char* secret : {"lanterns", "480917", "qwilt"}) {
    EXPECT_EQ(first.out.find(secret), std::string::npos) << secret;
  }
  EXPECT_TRUE(fs::is_directory(site / "www"));
  EXPECT_TRUE(fs::is_directory(cli.envRoot() / "stack" / "docker" / "cli"));

  // The compose file has already been moved away, so a second disable exits 1.
  RunResult again = cli.Run({"disable", "new.local", "--yes"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(Holds(again.out, "Dockerize: Site is already disabled: https://new.local\n"));

  // Starting a disabled site is refused before anything starts.
  cli.ClearLogs();
  RunResult start = cli.Run({"start", "new.local", "--yes"});
  EXPECT_EQ(start.exitCode, 1);
  EXPECT_TRUE(Holds(start.out,
                    "Dockerize: Site is disabled: https://new.local\n"
                    "Dockerize: Run 'coralvane enable new.local' to enable it.\n"));
  // Nothing is brought up or pulled, and the compose file stays disabled.
  EXPECT_TRUE(cli.DockerCalls({"compose", "up"}).empty());
  EXPECT_TRUE(cli.DockerCalls({"docker", "pull"}).empty());
  EXPECT_FALSE(fs::exists(site / "docker-compose.yml"));
  EXPECT_EQ(ReadFile(cli.hostsFile()), "127.0.0.1\tlocalhost\n");

  // The logs are cleared so the single compose up counted next belongs to enable.
  cli.ClearLogs();
  RunResult enable = cli.Run({"enable", "new.local", "--yes"});
  ASSERT_EQ(enable.exitCode, 0) << enable.out;
  EXPECT_TRUE(Holds(enable.out, "Dockerize: Site enabled successfully: https://new.local\n"));
  EXPECT_TRUE(fs::exists(site / "docker-compose.yml"));
  EXPECT_FALSE(fs::exists(site / ".docker-compose.yml.disabled"));
  EXPECT_EQ(cli.DockerCalls({"compose", (site / "docker-compose.yml").string(), "up"}).size(), 1u);
  // enable brings the site up but writes no hosts entry.
  EXPECT_EQ(ReadFile(cli.hostsFile()), "127.0.0.1\tlocalhost\n");

  // The same message covers both an enabled site and a missing disabled file, so a second enable
  // exits 1.
  RunResult enabledAgain = cli.Run({"enable", "new.local", "--yes"});
  EXPECT_EQ(enabledAgain.exitCode, 1);
  EXPECT_TRUE(Holds(enabledAgain.out,
                    "Dockerize: Site is already enabled or .docker-compose.yml.disabled not found: "
                    "https://new.local\n"));
}

TEST(DockerizeSites, SecureCredentialsAreGeneratedAndKeptOutOfTheOptionDump) {
  DockerCli cli;
  // --options prints the prepared settings; each password setting shows as eight asterisks
  // whatever its value.
  RunResult dump = cli.Run({"disable", "s.local", "--options"});
  ASSERT_EQ(dump.exitCode, 0) << dump.out;
  EXPECT_TRUE(Holds(dump.out, "DockerizeMysqlRootPass: ********\n"));
  EXPECT_TRUE(Holds(dump.out, "DockerizeWpAdminPass: ********\n"));
  EXPECT_TRUE(Holds(dump.out, "DockerizeWpDbPass: ********\n"));
  for (const char* secret : {"lanterns", "480917", "qwilt"}) {
    EXPECT_EQ(dump.out.find(secret), std::string::npos) << secret;
  }
  // Passwords typed on the command line are masked in the run's arguments
  // too, in every spelling.
  RunResult typed = cli.Run({"add", "s.local", "--options", "--db-pass", "typed db",
                             "--admin-pass=typed-admin", "--mysql-root", "typed-root"});
  // Both spellings are masked, --flag value and --flag=value, including a value with a blank.
  ASSERT_EQ(typed.exitCode, 0) << typed.out << typed.err;
  EXPECT_TRUE(Holds(typed.out,
                    " add s.local --options --db-pass ******** "
                    "--admin-pass=******** --mysql-root ******** --env-path="));
  for (const char* secret : {"typed db", "typed-admin", "typed-root"}) {
    EXPECT_EQ(typed.out.find(secret), std::string::npos) << secret;
  }
  // --options shows the settings and changes nothing.
  EXPECT_FALSE(fs::exists(cli.site("s.local")));

  // A fresh DockerCli starts with no site; the unreachable database host makes add exit 1, but
  // only after .env is written, so the generated values can be read.
  DockerCli secure;
  RunResult r = secure.Run({"add", "s.local", "--yes", "--secure-credentials", "--external-db",
                            "--db-host=127.3.2.250:3306", "--db-root=my-own-root"});
  ASSERT_EQ(r.exitCode, 1) << r.out;
  auto env = ReadEnvFile(secure.site("s.local"));
  // Generated passwords are 32 characters for the database user and 24 for the admin.
  EXPECT_EQ(env["DB_PASSWORD"].size(), 32u);
  EXPECT_EQ(env["WP_ADMIN_PASSWORD"].size(), 24u);
  // An explicit root password stays.
  EXPECT_EQ(env["DB_ROOT_PASSWORD"], "my-own-root");
  // The generated value is not the built-in default.
  EXPECT_NE(env["DB_PASSWORD"], "lanterns");
}

TEST(DockerizeSites, AddWithAnUnreachableOutsideDatabaseDropsTheSetting) {
  DockerCli cli;
  RunResult r = cli.Run({"add", "ext.local", "--yes", "--external-db", "--container-ip=127.3.2.240",
                         "--db-host=127.3.2.250:3306", "--db-name=shop", "--db-user=shopper"});
  // The run exits 1 at the external database check; the message names the .env file, the host it
  // tried and the flag that overrides it.
  ASSERT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(Holds(r.out, "error: cannot connect to the external database of "));
  EXPECT_TRUE(Holds(r.out,
                    "ext.local/.env (DB_HOST 127.3.2.250:3306): no database server answers "
                    "at 127.3.2.250:3306; override with --db-host\n"))
      << r.out;
  EXPECT_TRUE(Holds(r.out,
                    "\n\nConnection details:\n  Host: 127.3.2.250:3306\n  Database: shop\n"
                    "  User: shopper\n\nPlease ensure:\n"));
  // After the failure EXTERNAL_DB is removed from .env.
  EXPECT_TRUE(Holds(r.out, "Dockerize: Updated .env file (removed EXTERNAL_DB)\n"));
  auto env = ReadEnvFile(cli.site("ext.local"));
  // count is used because indexing would insert the key and hide its absence.
  EXPECT_EQ(env.count("EXTERNAL_DB"), 0u);
  EXPECT_EQ(env["CONTAINER_IP"], "127.3.2.240");
  // The containers were brought up before the database was tried.
  EXPECT_FALSE(
      cli.DockerCalls({"compose", (cli.site("ext.local") / "docker-compose.yml").string(), "up"})
          .empty());
}

// With no site folders, list exits 1 with a hint to add one.
TEST(DockerizeSites, ListWithoutSitesAndWithAMissingRoot) {
  DockerCli cli;
  RunResult none = cli.Run({"list"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(Holds(none.out,
                    "Dockerize: No WordPress sites available. Use `coralvane add <url>` to create "
                    "one.\n"));

  cli.MakeSite("a.local", "127.3.2.1");
  cli.MakeSite("b.local", "127.3.2.2");
  cli.MakeSite("c.local", "127.3.2.3");
  // c.local is disabled through the command, which moves its compose file away.
  ASSERT_EQ(cli.Run({"disable", "c.local", "--yes"}).exitCode, 0);
  // Removing www gives b.local a missing root path.
  fs::remove_all(cli.site("b.local") / "www");
  // Only a.local's nginx container is listed as up, so only a.local counts as running.
  cli.SetContainers("1|crlvn-a-local-nginx|Up 5 minutes|127.3.2.1:80->80/tcp\n");
  RunResult list = cli.Run({"list"});
  ASSERT_EQ(list.exitCode, 0) << list.out;
  EXPECT_TRUE(Holds(list.out,
                    "Dockerize: Host   : a.local\nDockerize: URL    : https://a.local\n"
                    "Dockerize: Path   : " +
                        (cli.site("a.local") / "www").string() +
                        "\nDockerize: Status : Enabled - Running\n"));
  EXPECT_TRUE(
      Holds(list.out, "Dockerize: Host   : b.local\nDockerize: URL    : https://b.local\n"));
  EXPECT_TRUE(Holds(list.out, "Dockerize: Status : Missing root path - Stopped\nDockerize: \n"));
  EXPECT_TRUE(Holds(list.out, "Dockerize: Status : Disabled - Stopped\nDockerize: \n"));
  // Of 3 sites, a runs and b and c are stopped; c also counts as disabled and b as missing, so
  // these two counts fall within the stopped count.
  EXPECT_TRUE(
      Holds(list.out, "Dockerize: Total: 3, Running: 1, Stopped: 2, Disabled: 1, Missing: 1\n"));

  RunResult one = cli.Run({"list", "a.local"});
  // With a single site named, the summary carries only total, running and stopped.
  EXPECT_TRUE(Holds(one.out, "Dockerize: Total: 1, Running: 1, Stopped: 0\nDockerize: ---"));
}

TEST(DockerizeSites, CommandLinePreparation) {
  DockerCli cli;
  // up is taken as the start command.
  RunResult up = cli.Run({"up", "--options"});
  ASSERT_EQ(up.exitCode, 0) << up.out;
  EXPECT_TRUE(Holds(up.out, "DockerizeCmd: start\n"));
  EXPECT_TRUE(Holds(up.out, "IsDockerizeRun: true\n"));

  // Only the first site URL is used, and 8.2 from --php-version is what is kept over 8.3 from
  // --php.
  RunResult add = cli.Run({"add", "first.local", "second.local", "--php", "8.3", "--php-version",
                           "8.2", "--ip", "127.3.2.1", "--options"});
  ASSERT_EQ(add.exitCode, 0) << add.out;
  EXPECT_TRUE(Holds(add.out, "DockerizeWpSiteUrl: https://first.local\n"));
  EXPECT_TRUE(Holds(add.out, "DockerizeVersionPHP: 8.2\n"));
  EXPECT_TRUE(Holds(add.out, "IsDockerizeContainerIPFlagSet: true\n"));

  // The flag set on the command line counts even with the default address.
  RunResult same = cli.Run({"add", "s.local", "--container-ip=127.3.2.1", "--options"});
  ASSERT_EQ(same.exitCode, 0) << same.out;
  EXPECT_TRUE(Holds(same.out, "IsDockerizeContainerIPFlagSet: true\n"));

  RunResult shell = cli.Run({"shell", "s.local", "root", "--options"});
  ASSERT_EQ(shell.exitCode, 0) << shell.out;
  EXPECT_TRUE(Holds(shell.out, "DockerizeSubCmd: root\n"));
  // Only the lower-case word root becomes the subcommand; ROOT leaves it empty.
  RunResult plain = cli.Run({"shell", "s.local", "ROOT", "--options"});
  ASSERT_EQ(plain.exitCode, 0) << plain.out;
  EXPECT_TRUE(Holds(plain.out, "DockerizeSubCmd: \n"));
  // --options shows the settings and changes nothing.
  EXPECT_FALSE(fs::exists(cli.envRoot() / "sites"));
}

TEST(DockerizeSites, PasswordsFromTheOptionsFileReachTheSiteFilesOnly) {
  DockerCli cli;
  const fs::path conf = cli.base() / "site.conf";
  // The options file uses both the --flag=value and the --flag value spellings, one with blanks in
  // the value.
  WriteFile(conf,
            "--db-root=file-root-secret\n--admin-pass file admin secret\n--db-pass f1le-db\n");
  RunResult r = cli.Run({"add", "cfg.local", "--yes", "--external-db", "--db-host=127.3.2.250:3306",
                         "--config=" + conf.string()},
                        true, {{"CRLVNCLI_DEBUG", std::string("1")}});
  ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
  ASSERT_TRUE(Holds(r.out, "cannot connect to the external database"));
  const std::string shown = r.out + r.err;
  for (const char* secret : {"file-root-secret", "file admin secret", "f1le-db"}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret << "\n" << shown;
  }
  EXPECT_TRUE(Holds(r.out, "> --db-root=********\n"));
  EXPECT_TRUE(Holds(r.out, "> --admin-pass ********\n"));
  EXPECT_TRUE(Holds(r.err, "Successfully set flag --db-pass to ********"));
  // The unmasked values still reach .env as written in the options file.
  auto env = ReadEnvFile(cli.site("cfg.local"));
  EXPECT_EQ(env["DB_ROOT_PASSWORD"], "file-root-secret");
  EXPECT_EQ(env["WP_ADMIN_PASSWORD"], "file admin secret");
  EXPECT_EQ(env["DB_PASSWORD"], "f1le-db");
}

// Questions whose yes destroys data or changes the system's trust store: a
// time-out (at once with a negative limit) answers no and says how to
// answer yes in advance.
TEST(DockerizeSites, DestructiveQuestionsNeverAnswerThemselves) {
  DockerCli cli;
  // With a negative limit the question times out at once, and the time-out counts as no.
  const std::string hint =
      "Input timed out after -1s.\n"
      "Dockerize: To go ahead without this question, run the command again with --yes.\n";
  // A new site asks before the certificate authority enters the trust store.
  RunResult add = cli.Run({"add", "q.local", "--external-db", "--db-host=127.3.2.250:3306",
                           "--container-ip=127.3.2.219", "--prompt-timeout=-1"});
  // add runs on past the skipped question and stops at the unreachable database, so the site's
  // .env exists for the commands below.
  ASSERT_EQ(add.exitCode, 1) << add.out;
  ASSERT_TRUE(Holds(add.out, "cannot connect to the external database"));
  EXPECT_TRUE(Holds(add.out, "Dockerize: Continue to install? (auto-cancel in -1s) [y/N]: \n" +
                                 hint + "Dockerize: Skipped. Your browser may show"));
  // No mkcert call installs the authority into the trust store.
  for (const auto& call : DockerCli::Calls(cli.base() / "mkcert.log")) {
    EXPECT_EQ(std::find(call.begin(), call.end(), "-install"), call.end());
  }

  // reset may remove the site's data, del and uninstall do.
  const std::string envBefore = ReadFile(cli.site("q.local") / ".env");
  // Each command runs against the same half-made site with the same immediate time-out.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"reset", "q.local"}, {"del", "q.local"}, {"uninstall"}}) {
    cli.ClearLogs();
    std::vector<std::string> args = command;
    args.push_back("--prompt-timeout=-1");
    RunResult r = cli.Run(args);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    // The match begins after the first letter so it fits whichever question each command asks.
    EXPECT_TRUE(Holds(r.out, "ontinue? (auto-cancel in -1s) [y/N]: \n" + hint + "Cancelled.\n"))
        << command[0];
    EXPECT_TRUE(cli.DockerCalls({"compose", "down"}).empty()) << command[0];
    EXPECT_TRUE(cli.DockerCalls({"compose", "exec"}).empty()) << command[0];
    // No compose down or exec ran and .env is byte for byte what it was.
    EXPECT_EQ(ReadFile(cli.site("q.local") / ".env"), envBefore) << command[0];
  }
}

TEST(DockerizeSites, DelOfAHalfCreatedSiteBuildsNothing) {
  DockerCli cli;
  // What an add stopped at the certificate question leaves: the site's
  // folder and settings, no compose file, no certificate authority.
  const fs::path site = cli.site("half.local");
  // Only a .env and a config folder exist: no compose file and no environment stack.
  WriteFile(site / ".env", "CONTAINER_IP=127.3.2.220\nSITE_URL=https://half.local\n");
  fs::create_directories(site / "config");
  RunResult del = cli.Run({"del", "half.local", "--yes"});
  ASSERT_EQ(del.exitCode, 0) << del.out;
  EXPECT_TRUE(Holds(del.out, "Dockerize: Site half.local deleted successfully.\n"));
  EXPECT_FALSE(fs::exists(site));
  // The trust store, the certificates and the images are left alone.
  EXPECT_FALSE(fs::exists(cli.base() / "mkcert.log"));
  EXPECT_FALSE(fs::exists(cli.envRoot() / "stack"));
  EXPECT_TRUE(cli.DockerCalls({"config"}).empty());
  EXPECT_TRUE(cli.DockerCalls({"docker", "image"}).empty());
  EXPECT_TRUE(cli.DockerCalls({"docker", "pull"}).empty());
  EXPECT_EQ(del.out.find("Setup environment"), std::string::npos) << del.out;
}

TEST(DockerizeSites, HostNamesAreCheckedOnceWhenASiteIsAdded) {
  DockerCli cli;
  struct Case {
    const char* name;
    const char* shown;
  } refused[] = {{"my_site.local", "my_site.local"},
                 {"https://-edge.local", "-edge.local"},
                 {"edge-.Local", "edge-.local"},
                 {"a+b.local", "a+b.local"}};
  for (const Case& c : refused) {
    RunResult r = cli.Run({"add", c.name, "--yes"});
    EXPECT_EQ(r.exitCode, 1) << c.name << r.out;
    EXPECT_TRUE(Holds(r.out, std::string("Dockerize: error: Invalid hostname: ") + c.shown +
                                 " (each label may hold only letters, digits and hyphens, and "
                                 "may not begin or end with a hyphen)\n"))
        << c.name;
  }
  // All four were refused before any site folder was made.
  EXPECT_FALSE(fs::exists(cli.envRoot() / "sites"));

  // A name in capitals is the same site in lower case.
  cli.MakeSite("Mixed-Case.LOCAL", "127.3.2.224");
  // The folder and SITE_URL both use the lower-case name.
  EXPECT_TRUE(fs::exists(cli.site("mixed-case.local") / ".env"));
  EXPECT_EQ(ReadEnvFile(cli.site("mixed-case.local"))["SITE_URL"], "https://mixed-case.local");
  // Every other command finds it under any spelling of its name.
  RunResult disabled = cli.Run({"disable", "MIXED-CASE.local", "--yes"});
  EXPECT_EQ(disabled.exitCode, 0) << disabled.out;
  EXPECT_TRUE(fs::exists(cli.site("mixed-case.local") / ".docker-compose.yml.disabled"));
  RunResult enabled = cli.Run({"enable", "Mixed-Case.Local", "--yes"});
  EXPECT_EQ(enabled.exitCode, 0) << enabled.out;
  EXPECT_FALSE(fs::exists(cli.site("mixed-case.local") / ".docker-compose.yml.disabled"));
  EXPECT_TRUE(fs::exists(cli.site("mixed-case.local") / "docker-compose.yml"));

  // A folder made before the rule (or by hand) is still listed and deleted,
  // with the admin address an add of that name stored.
  const fs::path old = cli.site("my_site.local");
  // A folder whose name breaks the hostname rule is written by hand, with the values an add would
  // have stored.
  WriteFile(old / ".env",
            "CONTAINER_IP=127.3.2.225\nSITE_URL=https://my_site.local\n"
            "WP_ADMIN_EMAIL=admin@my_site.local\n");
  WriteFile(old / "docker-compose.yml", "name: crlvn-my-site-local\n");
  RunResult list = cli.Run({"list"});
  EXPECT_EQ(list.exitCode, 0) << list.out;
  // list does not check existing names, so no Invalid message appears.
  EXPECT_EQ(list.out.find("Invalid"), std::string::npos) << list.out;
  // del accepts the old name and removes the folder.
  RunResult del = cli.Run({"del", "my_site.local", "--yes"});
  ASSERT_EQ(del.exitCode, 0) << del.out;
  EXPECT_TRUE(Holds(del.out, "Dockerize: Site my_site.local deleted successfully.\n"));
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace coralvane::testing
