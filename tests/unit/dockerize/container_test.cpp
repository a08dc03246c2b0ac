#include "dockerize/container.h"

#include <chrono>

#include "dockerize/docker_cli.h"
#include "dockerize/dockerize.h"
#include "dockerize_test_util.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;
using testing::DockerSandbox;
using testing::WriteFile;
using Calls = std::vector<std::vector<std::string>>;

TEST(CheckRequirement, MessagesForEachDockerSetup) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool standalone;
    std::string message;  // empty: success
    std::vector<std::string> compose;
  } cases[] = {
      {"current", {}, false, "", {"docker", "compose"}},
      {"old engine",
       {{"FAKE_DOCKER_VERSION", "20.9.9"}},
       false,
       "`docker` version too old. Required >= 20.10.0, found 20.9.9",
       {}},
      {"engine down",
       {{"FAKE_DOCKER_VERSION", "fail"}},
       false,
       "`docker version` command failed: Cannot connect to the Docker daemon at "
       "unix:///var/run/docker.sock.",
       {}},
      {"empty version",
       {{"FAKE_DOCKER_VERSION", " "}},
       false,
       "unable to get Docker server version",
       {}},
      {"windows mode",
       {{"FAKE_DOCKER_OS", "windows"}},
       false,
       "`docker` is running in Windows container mode",
       {}},
      {"plug-in too old",
       {{"FAKE_COMPOSE_VERSION", "2.18.0"}},
       false,
       "`docker compose` version too old. Required >= 2.19.0, found: docker compose v2.18.0",
       {}},
      {"both too old",
       {{"FAKE_COMPOSE_VERSION", "2.18.0"}, {"FAKE_STANDALONE_VERSION", "1.29.2"}},
       true,
       "`docker compose` version too old. Required >= 2.19.0, found: docker compose v2.18.0, "
       "docker-compose v1.29.2",
       {}},
      {"stand-alone fallback", {{"FAKE_COMPOSE_VERSION", "2.18.0"}}, true, "", {"docker-compose"}},
      {"desktop build",
       {{"FAKE_COMPOSE_VERSION", "2.39.1-desktop.1"}},
       false,
       "",
       {"docker", "compose"}},
      {"no compose",
       {{"FAKE_COMPOSE_VERSION", "none"}},
       false,
       "`docker compose` or `docker-compose` not available or not working",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DockerSandbox box;
    for (const auto& [name, value] : c.env) box.Set(name, value);
    if (c.standalone) box.LinkStandaloneCompose();
    auto checked = CheckRequirement();
    if (c.message.empty()) {
      ASSERT_TRUE(checked) << checked.error().message;
      EXPECT_EQ(*getDockerComposeCommand(), c.compose);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.message);
      EXPECT_FALSE(getDockerComposeCommand());
    }
  }
}

TEST(CheckRequirement, MissingDockerAndHangingProbes) {
  {
    DockerSandbox box;
    box.Set("PATH", (box.root() / "empty").generic_string());
    auto checked = CheckRequirement();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message.rfind("`docker` is not installed: ", 0), 0u)
        << checked.error().message;
  }
  struct Case {
    const char* hang;
    const char* message;
  } cases[] = {{"version --format {{.Server.Version}}", "`docker version` command timed out"},
               {"docker compose version", "`docker compose` command timed out"}};
  for (const Case& c : cases) {
    DockerSandbox box;
    box.Set("FAKE_DOCKER_HANG", c.hang);
    auto start = std::chrono::steady_clock::now();
    auto checked = CheckRequirement();
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, c.message);
    EXPECT_LT(took, std::chrono::seconds(20));
  }
  EXPECT_EQ(kProbeTimeout, std::chrono::seconds(5));
}

TEST(ContainerControl, UpDownRestartOnOneSite) {
  DockerSandbox box;
  box.ValidateCompose();
  Dockerize d = box.Site();
  // Without a compose file nothing runs.
  ASSERT_TRUE(d.Up());
  ASSERT_TRUE(d.Down());
  box.ClearCalls();
  ASSERT_TRUE(d.SetupEnvDirs());
  WriteFile(d.ComposeFilePath, "services: {}\n");
  ASSERT_TRUE(d.Restart());
  d.IsUpDownQuiet = true;
  ASSERT_TRUE(d.Up());
  const std::vector<std::string> prefix = {"docker",     "compose", "--ansi", "never",
                                           "--progress", "plain",   "--file", d.ComposeFilePath};
  auto with = [&prefix](std::vector<std::string> rest) {
    std::vector<std::string> all = prefix;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  EXPECT_EQ(box.DockerCalls(),
            (Calls{with({"down", "--volumes"}), with({"up", "--remove-orphans", "--detach"}),
                   with({"--progress", "quiet", "up", "--remove-orphans", "--detach"})}));

  box.Set("FAKE_DOCKER_FAIL", " up ");
  auto failed = d.Up();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "exit status 1");
}

TEST(ContainerControl, UpAllSkipsDisabledAndListedSites) {
  DockerSandbox box;
  box.ValidateCompose();
  Dockerize d = box.Site("a.test");
  EXPECT_TRUE(d.UpAll({}));  // no sites directory yet
  const fs::path sites = box.envRoot() / "sites";
  WriteFile(sites / "c.test/docker-compose.yml", "x");
  WriteFile(sites / "a.test/docker-compose.yml", "x");
  WriteFile(sites / "b.test/.docker-compose.yml.disabled", "x");
  WriteFile(sites / "d.test/docker-compose.yml", "x");
  box.ClearCalls();
  ASSERT_TRUE(d.UpAll({"d.test"}));
  Calls calls = box.DockerCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{
                          "docker", "compose", "--ansi", "never", "--progress", "quiet", "--file",
                          (sites / "a.test/docker-compose.yml").generic_string(), "up",
                          "--remove-orphans", "--detach"}));
  EXPECT_EQ(calls[1][7], (sites / "c.test/docker-compose.yml").generic_string());

  box.Set("FAKE_DOCKER_FAIL", "c.test");
  auto failed = d.UpAll({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "failed to start " + (sites / "c.test/docker-compose.yml").generic_string() +
                ": exit status 1: Error response from daemon: fake failure\n");
}

TEST(ContainerControl, DownAllRemovesInBatchesOfAHundred) {
  DockerSandbox box;
  std::string ps;
  for (int i = 0; i < 250; ++i)
    ps += "id" + std::to_string(i) + "|crlvn-s" + std::to_string(i) + "|Exited (0)|\n";
  ps += "other|unrelated|Up 1 hour|\n";
  WriteFile(box.root() / "ps", ps);
  WriteFile(box.root() / "volumes", "crlvn-a-vlm-mysql-socket\ncrlvn-b-data\nforeign-vlm\n");
  box.Set("FAKE_DOCKER_PS", (box.root() / "ps").generic_string());
  box.Set("FAKE_DOCKER_VOLUMES", (box.root() / "volumes").generic_string());
  Dockerize d = box.Site();
  ASSERT_TRUE(d.DownAll());
  Calls calls = box.DockerCalls();
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"docker", "ps", "-a", "--filter", "name=crlvn",
                                                "--format", "{{.ID}}"}));
  // Each batch is stopped and then removed before the next one is touched.
  size_t sizes[] = {100, 100, 50};
  for (int batch = 0; batch < 3; ++batch) {
    const auto& stop = calls[1 + 2 * batch];
    const auto& remove = calls[2 + 2 * batch];
    EXPECT_EQ(stop[1], "stop");
    EXPECT_EQ(stop.size(), 2 + sizes[batch]);
    EXPECT_EQ(stop[2], "id" + std::to_string(batch * 100));
    EXPECT_EQ(remove[1], "rm");
    EXPECT_EQ(std::vector<std::string>(remove.begin() + 2, remove.end()),
              std::vector<std::string>(stop.begin() + 2, stop.end()));
  }
  EXPECT_EQ(calls[7], (std::vector<std::string>{"docker", "volume", "ls", "--filter", "name=crlvn",
                                                "--format", "{{.Name}}"}));
  EXPECT_EQ(calls[8],
            (std::vector<std::string>{"docker", "volume", "rm", "crlvn-a-vlm-mysql-socket"}));

  box.Set("FAKE_DOCKER_FAIL", "stop id100");
  box.ClearCalls();
  auto failed = d.DownAll();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "failed to stop containers (batch 100-200): exit status 1: Error response from daemon: "
            "fake failure\n");
  // The first batch is gone; the failing one is left for the next try.
  Calls tried = box.DockerCalls();
  ASSERT_EQ(tried.size(), 4u);
  EXPECT_EQ(tried[2][1], "rm");
  EXPECT_EQ(tried[2][2], "id0");
  EXPECT_EQ(tried[3][1], "stop");
}

TEST(ContainerControl, ListingsShellImagesAndBuildTime) {
  DockerSandbox box;
  box.ValidateCompose();
  WriteFile(
      box.root() / "ps",
      "1|crlvn-my-site-local-php|Up 2 minutes|\n"
      "2|crlvn-my-site-local-nginx|Up 2 minutes|127.3.2.1:80->80/tcp, 127.3.2.1:443->443/tcp\n"
      "3|crlvn-old-mariadb|Exited (1)|\n");
  box.Set("FAKE_DOCKER_PS", (box.root() / "ps").generic_string());
  Dockerize d = box.Site();
  EXPECT_TRUE(IsContainerRunning("crlvn"));
  EXPECT_TRUE(IsContainerRunning("my-site-local"));
  EXPECT_FALSE(IsContainerRunning("crlvn-old-mariadb"));
  auto addresses = GetContainersListeningAddresses();
  ASSERT_TRUE(addresses);
  EXPECT_EQ(addresses->size(), 2u);
  EXPECT_EQ((*addresses)["crlvn-my-site-local-php"], std::vector<std::string>{});
  EXPECT_EQ((*addresses)["crlvn-my-site-local-nginx"],
            (std::vector<std::string>{"127.3.2.1:80", "127.3.2.1:443"}));

  ASSERT_TRUE(d.SetupEnvDirs());
  box.ClearCalls();
  d.Options.DockerizeSubCmd = "root";
  ASSERT_TRUE(d.OpenShell());
  Calls calls = box.DockerCalls();
  ASSERT_EQ(calls.size(), 2u);
  std::vector<std::string> shell(calls[1].begin() + 8, calls[1].end());
  ASSERT_GE(shell.size(), 20u);
  EXPECT_EQ(shell[0], "exec");
  EXPECT_EQ(shell[2], "PS1=[\\u@\\h \\W]\\$ ");
  EXPECT_EQ(std::vector<std::string>(shell.end() - 7, shell.end()),
            (std::vector<std::string>{"-e", "WP_CLI_CUSTOM_SHELL=/usr/libexec/docker-wp-shell",
                                      "-it", "-u", "0:0", "crlvn-my-site-local-php", "sh"}));
  Dockerize stopped = box.Site("stopped.test");
  auto notRunning = stopped.OpenShell();
  ASSERT_FALSE(notRunning);
  EXPECT_EQ(notRunning.error().message, "container crlvn-stopped-test-php is not running");

  WriteFile(box.root() / "images", "nginx:stable-alpine-slim\n");
  box.Set("FAKE_DOCKER_IMAGES", (box.root() / "images").generic_string());
  EXPECT_TRUE(IsImageExists("nginx:stable-alpine-slim"));
  EXPECT_FALSE(IsImageExists("mariadb:latest"));
  std::vector<std::string> names;
  for (const DockerImage& image : d.GetRequiredImages()) names.push_back(image.Name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"nginx:stable-alpine-slim", "mariadb:latest",
                                      "axllent/mailpit:latest", "coralvane/dockerize:php-8.1"}));
  EXPECT_TRUE(PullDockerImage("mariadb:latest"));
  box.Set("FAKE_DOCKER_FAIL", "pull");
  EXPECT_FALSE(PullDockerImage("mariadb:latest"));

  EXPECT_EQ(*d.CheckBuildTimeSync(), true);
  EXPECT_EQ(testing::ReadFile(box.envRoot() / ".buildtime"), "20251130-141412");
  EXPECT_EQ(*d.CheckBuildTimeSync(), false);
  d.App.BuildTime = "unknown";
  fs::remove(box.envRoot() / ".buildtime");
  EXPECT_EQ(*d.CheckBuildTimeSync(), false);
  EXPECT_FALSE(fs::exists(box.envRoot() / ".buildtime"));
}

}  // namespace
}  // namespace coralvane::dockerize
