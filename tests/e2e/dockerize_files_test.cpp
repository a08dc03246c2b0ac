// The commands that regenerate a site's files, its certificate, and the
// shell in its PHP container.
#include <gtest/gtest.h>

#include "dockerize_cli.h"

namespace coralvane::testing {
namespace {

// The compose file is deleted first so the command must write it again; even with --quiet the
// settings table is printed, with values read from the .env that MakeSite wrote, while plain
// messages such as the configuration heading are dropped.
TEST(DockerizeFiles, GenerateComposeFileShowsTheSettingsEvenWhenQuiet) {
  DockerCli cli;
  cli.MakeSite("g.local", "127.3.2.245");
  fs::remove(cli.site("g.local") / "docker-compose.yml");
  RunResult r = cli.Run({"generate-compose-file", "g.local", "--yes", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Holds(r.out,
                    "Dockerize:   Container IP    : 127.3.2.245\n"
                    "Dockerize:   HTTP Port       : 80\n"
                    "Dockerize:   HTTPS Port      : 443\n"
                    "Dockerize:   MariaDB Port    : 3306\n"
                    "Dockerize:   Mailpit Port    : 8025\n"
                    "Dockerize:   PHP Version     : 8.1\n"
                    "Dockerize:   External DB     : false\n"
                    "Dockerize:   Disable Mailpit : false\n"));
  // Quiet mode drops the plain messages.
  EXPECT_EQ(r.out.find("Configuration from .env:"), std::string::npos);
  // The rewritten file must carry the address given to MakeSite, so its values come from the
  // site's .env.
  EXPECT_TRUE(fs::exists(cli.site("g.local") / "docker-compose.yml"));
  EXPECT_TRUE(Holds(ReadFile(cli.site("g.local") / "docker-compose.yml"), "127.3.2.245"));

  // A hostname with no site folder has no .env to load, so the command stops with exit code 1
  // before generating anything.
  RunResult missing = cli.Run({"generate-compose-file", "none.local", "--yes"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(Holds(missing.out, "Dockerize: Failed to load .env file: "));
}

// php.ini is removed so its reappearance shows whether the files were regenerated.
TEST(DockerizeFiles, GenerateDockerFileAsksFirst) {
  DockerCli cli;
  cli.MakeSite("d.local", "127.3.2.246");
  const fs::path php = cli.site("d.local") / "docker" / "php" / "config" / "php.ini";
  fs::remove(php);
  // Nobody to answer (standard input at its end): it stops at the question.
  RunResult no = cli.Run({"generate-docker-file", "d.local"});
  // With standard input already at its end, the question gets no answer and counts as no; the run
  // exits 1 and names --yes as the way round it.
  EXPECT_EQ(no.exitCode, 1);
  EXPECT_TRUE(
      no.out.ends_with("Continue? (auto-cancel in 3m) [y/N]: \n"
                       "this needs confirmation: re-run with --yes\n"))
      << no.out;
  // The file is still absent, so nothing was regenerated before the question.
  EXPECT_FALSE(fs::exists(php));
  // --yes skips the question, and the removed php.ini is written again.
  RunResult yes = cli.Run({"generate-docker-file", "d.local", "--yes"});
  ASSERT_EQ(yes.exitCode, 0) << yes.out;
  EXPECT_TRUE(Holds(yes.out, "Dockerize: Regenerating Docker-related files at "));
  EXPECT_TRUE(fs::exists(php));
}

TEST(DockerizeFiles, ReinstallCertWithTheAuthority) {
  DockerCli cli;
  cli.MakeSite("c.local", "127.3.2.247");
  const fs::path certs = cli.site("c.local") / "docker" / "nginx" / "certs";
  const fs::path ca = cli.envRoot() / "stack" / "mkcert" / "ca";
  // An old certificate and key are planted so the deletion messages have files to name.
  WriteFile(certs / "c.local.crt", "old certificate");
  WriteFile(certs / "c.local.key", "old key");
  // The authority must already exist, or the "Deleting CA" line below would prove nothing.
  ASSERT_TRUE(fs::exists(ca / "rootCA.pem"));
  // The log is removed so only this run's mkcert calls are read back.
  fs::remove(cli.base() / "mkcert.log");
  RunResult r = cli.Run({"reinstall-cert", "c.local", "--reinstall-ca", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Holds(r.out, "Dockerize: Deleting CA at " + ca.string() + "\n"));
  EXPECT_TRUE(Holds(r.out, "Dockerize: Deleting " + (certs / "c.local.crt").string() + "\n"));
  EXPECT_TRUE(Holds(r.out,
                    "Dockerize: Installation complete. Your browser will now trust the SSL "
                    "certificates.\n"));
  EXPECT_TRUE(Holds(r.out,
                    "Dockerize: mkcert SSL certificate reinstalled successfully.\n"
                    "Dockerize: Run 'coralvane restart c.local' to apply changes.\n"));
  // The planted text is gone: the certificate file now holds what the run's mkcert call wrote.
  EXPECT_EQ(ReadFile(certs / "c.local.crt"), "fake certificate\n");
  auto calls = DockerCli::Calls(cli.base() / "mkcert.log");
  bool installed = false;
  // call[0] is the program, so -install is looked for as its first argument; the size check keeps
  // a call with no arguments from being indexed past its end.
  for (const auto& call : calls) installed |= call.size() > 1 && call[1] == "-install";
  EXPECT_TRUE(installed);
}

TEST(DockerizeFiles, ShellOpensAsRootOnlyWhenAsked) {
  DockerCli cli;
  cli.MakeSite("sh.local", "127.3.2.248");
  // One running PHP container named after the site is listed, which is the container the shell
  // command execs into.
  cli.SetContainers("1|crlvn-sh-local-php|Up 1 minute|9000/tcp\n");
  // Earlier docker calls are dropped so exactly the two shell runs are counted.
  cli.ClearLogs();
  ASSERT_EQ(cli.Run({"shell", "sh.local", "root"}).exitCode, 0);
  ASSERT_EQ(cli.Run({"shell", "sh.local", "admin"}).exitCode, 0);
  auto shells = cli.DockerCalls({"compose", "exec", "crlvn-sh-local-php", "sh"});
  ASSERT_EQ(shells.size(), 2u);
  auto has = [](const std::vector<std::string>& call, const std::string& word) {
    return std::find(call.begin(), call.end(), word) != call.end();
  };
  // Only the run with the word root passes the user 0:0.
  EXPECT_TRUE(has(shells[0], "0:0"));
  EXPECT_FALSE(has(shells[1], "0:0"));
  // A third positional argument is refused by the argument count, on standard error.
  RunResult three = cli.Run({"shell", "sh.local", "root", "extra"});
  EXPECT_EQ(three.exitCode, 1);
  EXPECT_TRUE(Holds(three.err, "accepts between 1 and 2 arg(s), received 3"));
}

}  // namespace
}  // namespace coralvane::testing
