// Starting, stopping and restarting sites against the fakes: batches,
// fallback ports and outside programs found by real loopback probes, the
// hosts file and its elevated re-run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "dockerize_cli.h"
#include "platform/system.h"
#include "support/loopback_listener.h"

namespace coralvane::testing {
namespace {

// The exact text the DockerCli constructor writes to the hosts file; comparing the whole file
// against it shows a run left the hosts file untouched.
const std::string kHostsStart = "127.0.0.1\tlocalhost\n";

std::string hostsWith(const std::vector<std::string>& entries) {
  std::string text = kHostsStart + "\n#-BEGIN-CORAL-VANE-CLI-HOSTS\n";
  for (const std::string& entry : entries) text += entry + "\n";
  return text + "#-END-CORAL-VANE-CLI-HOSTS\n";
}

// Stopping with no host should act on every crlvn- container, running or exited, and leave other
// containers, volumes and the hosts file alone.
TEST(DockerizeControl, StopWithoutAHostStopsAndRemovesEverythingInBatches) {
  DockerCli cli;
  // x1 has no crlvn- name, so none of the recorded stop or rm calls below may name it.
  std::string ps = "x1|other-app|Up 2 hours|\n";
  for (int i = 0; i < 150; ++i) {
    // Even i is exited and odd i is up; the batch sizes below show both kinds are stopped and
    // removed.
    ps += "id" + std::to_string(i) + "|crlvn-s" + std::to_string(i) + "-php|" +
          (i % 2 ? "Up 1 minute" : "Exited (0) 1 minute ago") + "|9000/tcp\n";
  }
  cli.SetContainers(ps);
  // Only the two crlvn- volumes should be removed; other-volume must not appear in the volume rm
  // call.
  WriteFile(cli.base() / "volumes", "crlvn-s1-vlm-db\ncrlvn-s2-vlm-db\nother-volume\n");
  RunResult r = cli.Run({"stop", "--yes"}, true,
                        {{"FAKE_DOCKER_VOLUMES", (cli.base() / "volumes").string()}});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Holds(r.out,
                    "Dockerize: Stopping all containers...\n"
                    "Dockerize: All containers stopped successfully\n"));
  // Batch by batch: a batch is stopped, then removed, then the next one.
  std::vector<std::vector<std::string>> batches;
  // Calls splits each log line on tabs, so call[0] is "docker" and call[1] is the verb.
  for (auto& call : DockerCli::Calls(cli.dockerLog())) {
    if (call.size() > 1 && (call[1] == "stop" || call[1] == "rm")) batches.push_back(call);
  }
  // 150 IDs in batches of 100 give one batch of 100 and one of 50, each stopped and then removed:
  // four calls in all.
  ASSERT_EQ(batches.size(), 4u);
  const char* verbs[] = {"stop", "rm", "stop", "rm"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(batches[i][1], verbs[i]) << i;
  // 102 words are "docker", "stop" and 100 IDs; 52 at batch three is the same two words and the 50
  // IDs left.
  EXPECT_EQ(batches[0].size(), 102u);  // "docker stop" and 100 IDs
  EXPECT_EQ(batches[0][2], "id0");
  EXPECT_EQ(batches[1].size(), 102u);
  EXPECT_EQ(batches[2].size(), 52u);
  EXPECT_EQ(batches[2].back(), "id149");
  EXPECT_EQ(batches[3].size(), 52u);
  // DockerCalls matches these words in order but not necessarily next to each other.
  auto volumes = cli.DockerCalls({"docker", "volume", "rm"});
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0], (std::vector<std::string>{"docker", "volume", "rm", "crlvn-s1-vlm-db",
                                                  "crlvn-s2-vlm-db"}));
  // Stopping pulls nothing and leaves the hosts file alone.
  EXPECT_TRUE(cli.DockerCalls({"docker", "image"}).empty());
  EXPECT_EQ(ReadFile(cli.hostsFile()), kHostsStart);
}

// The site asks for HTTP port 8081 on its own address. Both 8081 and the first fallback, 8844, are
// held, so start should pick 8845 and write it back.
TEST(DockerizeControl, StartMovesATakenPortToTheFirstFreeFallbackAndSaysSo) {
  DockerCli cli;
  cli.MakeSite("p.local", "127.3.2.230", {"--http-port=8081"});
  LoopbackListener taken("127.3.2.230", 8081);
  LoopbackListener firstFallback("127.3.2.230", 8844);
  // Real listeners on the loopback address are what the program's port probe sees; if either bind
  // fails, the test has no conflict to show.
  ASSERT_TRUE(taken.ok() && firstFallback.ok()) << taken.error() << firstFallback.error();
  // Clearing the logs after MakeSite means the single up call counted below comes from this start
  // alone.
  cli.ClearLogs();
  RunResult r = cli.Run({"start", "p.local", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Holds(r.out,
                    "Dockerize: HTTP port 8081 is already in use on IP 127.3.2.230. "
                    "Automatically switching to port 8845.\n"));
  EXPECT_TRUE(Holds(r.out, "Dockerize: Containers started successfully\n"));
  // ends_with checks that the success line is the very last output, so nothing is printed after
  // it.
  EXPECT_TRUE(r.out.ends_with("Dockerize: Site running at https://p.local\n")) << r.out;
  // The new port has to reach both .env and docker-compose.yml, or the next start would go back to
  // 8081.
  EXPECT_EQ(ReadEnvFile(cli.site("p.local"))["HTTP_PORT"], "8845");
  EXPECT_TRUE(Holds(ReadFile(cli.site("p.local") / "docker-compose.yml"), "8845"));
  EXPECT_EQ(
      cli.DockerCalls({"compose", (cli.site("p.local") / "docker-compose.yml").string(), "up"})
          .size(),
      1u);
  // Start rewrites the hosts file when no skip flag is given, adding the site's address and name.
  EXPECT_EQ(ReadFile(cli.hostsFile()), hostsWith({"127.3.2.230\tp.local"}));

  // The port the site's own container publishes is no conflict.
  LoopbackListener ownHttps("127.3.2.230", 443);
  ASSERT_TRUE(ownHttps.ok()) << ownHttps.error();
  // The fake ps reports the site's own nginx container publishing 443 on the same address, so the
  // listener held at 443 must not count as a conflict.
  cli.SetContainers(
      "1|crlvn-p-local-nginx|Up 1 minute|127.3.2.230:8845->80/tcp, "
      "127.3.2.230:443->443/tcp\n");
  // The skip flag keeps this second run away from the hosts file already checked above.
  RunResult again = cli.Run({"start", "p.local", "--yes", "--skip-update-hosts-file"});
  ASSERT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(again.out.find("Automatically switching"), std::string::npos) << again.out;
  // HTTPS_PORT stays 443 because no switch took place.
  EXPECT_EQ(ReadEnvFile(cli.site("p.local"))["HTTPS_PORT"], "443");
}

// A port is also taken when another site's .env names the same address and port, even with nothing
// listening on it.
TEST(DockerizeControl, APortAnotherSiteClaimsMovesToo) {
  DockerCli cli;
  // b.local is made without --http-port, and the message below shows its HTTP port is 80.
  cli.MakeSite("b.local", "127.3.2.233");
  // An older site whose settings name the same address and port 80.
  WriteFile(cli.site("a.local") / ".env", "CONTAINER_IP=127.3.2.233\nHTTP_PORT=80\n");
  RunResult r = cli.Run({"start", "b.local", "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Holds(r.out,
                    "Dockerize: HTTP port 80 on IP 127.3.2.233 is claimed by site "
                    "'a.local'. Automatically switching to port 8844.\n"));
  // 8844, the first fallback, is used here because no listener holds it in this test.
  EXPECT_EQ(ReadEnvFile(cli.site("b.local"))["HTTP_PORT"], "8844");

  // A new site asking for that address is refused with a free one named.
  RunResult add = cli.Run({"add", "c.local", "--yes", "--container-ip=127.3.2.233"});
  // Adding a site on an address that another site's settings name is refused, and the suggested
  // address is the next one, 127.3.2.234.
  EXPECT_EQ(add.exitCode, 1);
  EXPECT_TRUE(Holds(add.out,
                    "Dockerize: The IP address 127.3.2.233 is already in use by 'a.local'.\n"
                    "Dockerize: \nDockerize: You can either:\n"
                    "Dockerize:   - Use the next available IP: --container-ip=127.3.2.234\n"));
  // The refusal happens before anything is written, so the site folder never exists.
  EXPECT_FALSE(fs::exists(cli.site("c.local")));
}

// A listener not owned by any site's container blocks start on that address; starting all sites
// skips the blocked one but still reports failure.
TEST(DockerizeControl, AnOutsideWebServerOnTheSitesAddressBlocksItsStart) {
  DockerCli cli;
  cli.MakeSite("x.local", "127.3.2.231");
  cli.MakeSite("y.local", "127.3.2.232");
  // Kept in an optional so the listener can be closed before the final restart by resetting it.
  std::optional<LoopbackListener> web;
  web.emplace("127.3.2.231", 80);
  ASSERT_TRUE(web->ok()) << web->error();
  cli.ClearLogs();
  RunResult one = cli.Run({"start", "x.local", "--yes"});
  EXPECT_EQ(one.exitCode, 1);
  EXPECT_TRUE(Holds(one.out,
                    "Dockerize: Cannot start site. External services are using IP "
                    "127.3.2.231:\nDockerize:   - HTTP (port 80): external service\n"));
  // The conflict is found before compose runs, so no up call is recorded.
  EXPECT_TRUE(cli.DockerCalls({"up"}).empty());

  // Starting or restarting all sites starts the others, names the blocked
  // one, and fails: no success line, exit code 1.
  struct Case {
    const char* command;
    std::string success;
    std::string failure;
  } cases[] = {
      {"start", "All containers started successfully",
       "Dockerize: Failed to start all containers.: not started because of the conflicts above: "
       "x.local\n"},
      {"restart", "All containers restarted successfully",
       "Dockerize: Failed to restart all containers: not started because of the conflicts above: "
       "x.local\n"},
  };
  // Each command gets fresh logs, so the up counts below belong to that command alone.
  for (const Case& c : cases) {
    cli.ClearLogs();
    RunResult all = cli.Run({c.command, "--yes"});
    EXPECT_EQ(all.exitCode, 1) << c.command << all.out;
    EXPECT_EQ(all.out.find(c.success), std::string::npos) << all.out;
    EXPECT_TRUE(Holds(all.out,
                      "Dockerize: The following sites could not start due to conflict with "
                      "external services:\nDockerize:   - x.local: HTTP (port 80) used by external "
                      "service\n"));
    // The lookup command of this system, never another's.
    if (platform::CurrentSystem() == platform::System::Linux) {
      // On Linux the advice uses ss with the conflicting port and never mentions netstat.
      EXPECT_TRUE(Holds(all.out,
                        "Dockerize: To check which service is using a port:\nDockerize:   "
                        "ss -ltnp 'sport = :80'\n"))
          << all.out;
      EXPECT_EQ(all.out.find("netstat"), std::string::npos);
    }
    EXPECT_TRUE(Holds(all.out, c.failure));
    // y.local starts exactly once, and the blocked x.local never reaches compose up.
    EXPECT_EQ(cli.DockerCalls({(cli.site("y.local") / "docker-compose.yml").string(), "up"}).size(),
              1u)
        << c.command;
    EXPECT_TRUE(
        cli.DockerCalls({(cli.site("x.local") / "docker-compose.yml").string(), "up"}).empty());
  }

  // Once the address is free again, every site starts and the run succeeds.
  web.reset();
  // With port 80 free again, restarting all sites succeeds; the skip flag leaves the hosts file
  // alone.
  RunResult freed = cli.Run({"restart", "--yes", "--skip-update-hosts-file"});
  EXPECT_EQ(freed.exitCode, 0) << freed.out;
  EXPECT_TRUE(Holds(freed.out, "Dockerize: All containers restarted successfully\n"));
}

// CRLVNCLI_MACOS_IP_TEST set to 1 makes start check the address for a loopback alias and refuse it
// with the ifconfig command, on whatever system the test runs.
TEST(DockerizeControl, WithTheAliasTestSwitchAnUnassignedAddressIsRefused) {
  DockerCli cli;
  cli.MakeSite("m.local", "127.3.2.235");
  RunResult r =
      cli.Run({"start", "m.local", "--yes"}, true, {{"CRLVNCLI_MACOS_IP_TEST", std::string("1")}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Holds(r.out,
                    "Dockerize: Container IP address 127.3.2.235 is not configured on "
                    "macOS.\nDockerize: \nDockerize: macOS requires explicit loopback IP "
                    "aliases. Please run:\nDockerize:   sudo ifconfig lo0 alias 127.3.2.235 "
                    "netmask 255.255.255.255\n"));
}

TEST(DockerizeControl, HostsFileFollowsTheSitesAndRestartDelAndUninstall) {
  DockerCli cli;
  cli.MakeSite("h.local", "127.3.2.236");
  cli.MakeSite("i.local", "127.3.2.237");
  // Both MakeSite calls stop at the database error, and the hosts file is still unchanged at that
  // point.
  EXPECT_EQ(ReadFile(cli.hostsFile()), kHostsStart);
  RunResult update = cli.Run({"update-hosts-file"});
  ASSERT_EQ(update.exitCode, 0) << update.out;
  EXPECT_TRUE(Holds(update.out, "Dockerize: Updating hosts file successfully\n"));
  // update-hosts-file writes one entry per site, in the order h then i.
  EXPECT_EQ(ReadFile(cli.hostsFile()), hostsWith({"127.3.2.236\th.local", "127.3.2.237\ti.local"}));
  // The backup holds the content from before the update and sits next to the hosts file as
  // hosts.bak.
  EXPECT_EQ(ReadFile(cli.base() / "hosts.bak"), kHostsStart);

  cli.ClearLogs();
  RunResult restart = cli.Run({"restart", "h.local", "--yes"});
  ASSERT_EQ(restart.exitCode, 0) << restart.out;
  EXPECT_TRUE(Holds(restart.out, "Dockerize: Containers restarted successfully\n"));
  const std::string hCompose = (cli.site("h.local") / "docker-compose.yml").string();
  // A single-site restart is one compose down followed by one compose up for that site's compose
  // file.
  EXPECT_EQ(cli.DockerCalls({hCompose, "down"}).size(), 1u);
  EXPECT_EQ(cli.DockerCalls({hCompose, "up"}).size(), 1u);

  RunResult del = cli.Run({"del", "h.local", "--yes", "--skip-update-hosts-file"});
  ASSERT_EQ(del.exitCode, 0) << del.out;
  EXPECT_TRUE(Holds(del.out, "Dockerize: Site h.local deleted successfully.\n"));
  EXPECT_FALSE(fs::exists(cli.site("h.local")));
  // Skipped: the removed site stays in the block until the next update.
  EXPECT_EQ(ReadFile(cli.hostsFile()), hostsWith({"127.3.2.236\th.local", "127.3.2.237\ti.local"}));

  cli.ClearLogs();
  RunResult uninstall = cli.Run({"uninstall", "--yes"});
  ASSERT_EQ(uninstall.exitCode, 0) << uninstall.out;
  EXPECT_TRUE(Holds(uninstall.out, "Dockerize: Dockerize setup removed successfully: " +
                                       cli.envRoot().string() + "\n"));
  EXPECT_FALSE(fs::exists(cli.envRoot()));
  // The block is gone; the blank line that separated it stays.
  EXPECT_EQ(ReadFile(cli.hostsFile()), kHostsStart + "\n");
  // A second uninstall finds no environment root and exits with code 1.
  RunResult twice = cli.Run({"uninstall", "--yes"});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_TRUE(Holds(twice.out, "Dockerize: Nothing to uninstall. The environment setup at: " +
                                   cli.envRoot().string() + "\nDockerize: already removed.\n"));
}

// A hosts file mounted onto its path (as in a container) cannot be replaced
// by a rename: it is rewritten in place, after the backup.
TEST(DockerizeControl, AMountedHostsFileIsRewrittenInPlace) {
  // The test needs unshare to make a private mount namespace; it is skipped when unshare is not
  // present.
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is missing";
  DockerCli cli;
  cli.MakeSite("k.local", "127.3.2.226");
  // Writes made through the bind mount land in this file, while the real hosts path outside the
  // namespace keeps its old text.
  const fs::path mounted = cli.base() / "mounted-hosts";
  WriteFile(mounted, kHostsStart);
  // The program runs in a mount namespace of its own in which that file is
  // bound over the hosts file's path.
  const std::vector<std::string> mountedOver = {
      "/usr/bin/unshare",
      "--mount",
      "/bin/sh",
      "-c",
      "/bin/mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
      "sh",
      mounted.string(),
      cli.hostsFile().string()};
  // Inside sh, "sh" becomes $0, the two paths become $1 and $2, and after shift 2 the rest (the
  // program and its arguments) is run with exec.
  RunResult r = cli.Run({"update-hosts-file"}, true, {}, mountedOver);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The update reached the mounted file, and the backup was still taken from the content before
  // the update.
  EXPECT_EQ(ReadFile(mounted), hostsWith({"127.3.2.226\tk.local"}));
  EXPECT_EQ(ReadFile(cli.base() / "hosts.bak"), kHostsStart);
  // The path under the mount was never replaced, and no temporary file is
  // left beside it.
  EXPECT_EQ(ReadFile(cli.hostsFile()), kHostsStart);
  // Any name containing ".tmp-" left in the base folder would mean a temporary file was created
  // and not cleaned up.
  for (const auto& entry : fs::directory_iterator(cli.base())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST(DockerizeControl, AHostsFileWithAnUnclosedBlockIsRefused) {
  DockerCli cli;
  cli.MakeSite("u.local", "127.3.2.227");
  const std::string text = kHostsStart +
                           "#-BEGIN-CORAL-VANE-CLI-HOSTS\n127.3.2.9\told.local\n"
                           "10.0.0.5 printer\n";
  WriteFile(cli.hostsFile(), text);
  RunResult r = cli.Run({"update-hosts-file"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Holds(r.out, "Dockerize: Failed to update hosts file: " + cli.hostsFile().string() +
                               " line 2: \"#-BEGIN-CORAL-VANE-CLI-HOSTS\" has no "
                               "\"#-END-CORAL-VANE-CLI-HOSTS\" after it; add that line after this "
                               "program's entries (or remove line 2) and run the command again\n"));
  // Nothing is written and no backup is made, so the refusal comes before any change to the file.
  EXPECT_EQ(ReadFile(cli.hostsFile()), text);
  EXPECT_FALSE(fs::exists(cli.base() / "hosts.bak"));
}

TEST(DockerizeControl, WithoutRightsTheHostsFileIsLeftToAnElevatedRerun) {
  DockerCli cli;
  cli.MakeSite("n.local", "127.3.2.238");
  platform::ProcessOptions chown;
  // Changes ownership of the whole sandbox to uid and gid 65534, the user that setpriv switches to
  // below.
  chown.args = {"chown", "-R", "65534:65534", cli.base().string()};
  auto owned = platform::RunProcess(chown);
  ASSERT_TRUE(owned && owned->exitCode == 0);
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
  cli.ClearLogs();
  // The site folder is deleted as uid 65534, and the hosts file update goes to sudo.
  RunResult del = cli.Run({"del", "n.local", "--yes"}, true, {}, asNobody);
  ASSERT_EQ(del.exitCode, 0) << del.out << del.err;
  EXPECT_FALSE(fs::exists(cli.site("n.local")));
  // The elevated copy takes over: this process says nothing more, after one
  // line that tells why sudo asks for a password.
  EXPECT_EQ(del.out.find("deleted successfully"), std::string::npos) << del.out;
  EXPECT_TRUE(Holds(del.out, "Dockerize: Updating the hosts file " + cli.hostsFile().string() +
                                 " needs administrator rights; sudo may ask for your "
                                 "password.\n[fake sudo] password:\n"));
  // Each line in the fake sudo's log is one call, split into its arguments.
  auto sudo = DockerCli::Calls(cli.sudoLog());
  ASSERT_EQ(sudo.size(), 1u);
  const std::vector<std::string>& call = sudo[0];
  ASSERT_GE(call.size(), 4u);
  // The copy keeps this run's cache folder, which sudo would not pass on.
  EXPECT_EQ(call[0], "--preserve-env=CRLVNCLI_ELEVATED_CACHE_PATH");
  EXPECT_EQ(call[1], CoralvaneBinary());
  EXPECT_EQ(call[2], "update-hosts-file");
  EXPECT_NE(std::find(call.begin(), call.end(), "--allow-root"), call.end());
  EXPECT_NE(std::find(call.begin(), call.end(), "--dockerize-path=" + cli.site("n.local").string()),
            call.end());
  // This process left the update to the elevated copy, so the hosts file still holds only its
  // starting text.
  EXPECT_EQ(ReadFile(cli.hostsFile()), kHostsStart);
}

}  // namespace
}  // namespace coralvane::testing
