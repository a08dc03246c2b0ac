// The Docker commands of the Windows program under wine, against a fake
// docker.exe (tests/tools/fake_docker.cpp) first on PATH: the program finds
// it by its extension, starts it without a shell and reads its answers;
// the hosts-file block goes into a test hosts file given by the setting.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/fs.h"
#include "platform/system.h"
#include "support/testutil.h"
#include "util/strings.h"

namespace coralvane::testing {
namespace {

using platform::FsPath;
using platform::PathString;
using Call = std::vector<std::string>;

class WindowsDocker : public ::testing::Test {
 protected:
  fs::path base() const { return sandbox_.workDir().parent_path(); }
  // Settings and sites below a folder with a non-ASCII name.
  fs::path envBase() const { return base() / FsPath("Umgebung ü"); }
  fs::path site(const std::string& host) const {
    return envBase() / "coralvane" / "sites" / FsPath(host);
  }
  fs::path hostsFile() const { return base() / "hosts"; }
  fs::path dockerLog() const { return base() / "docker.log"; }
  fs::path psFile() const { return base() / "containers.txt"; }
  fs::path imagesFile() const { return base() / "images.txt"; }

  void SetUp() override {
    std::string images;
    for (const char* php : {"7.4", "8.1", "8.2", "8.3", "8.4"}) {
      images += std::string("coralvane/dockerize:php-") + php + "\n";
    }
    WriteFile(imagesFile(),
              images + "nginx:stable-alpine-slim\nmariadb:latest\naxllent/mailpit:latest\n");
  }

  RunResult run(std::vector<std::string> args, const std::optional<std::string>& input = {},
                std::map<std::string, std::optional<std::string>> env = {}) const {
    args.push_back("--env-path=" + PathString(envBase()));
    std::map<std::string, std::optional<std::string>> all = {
        {"PATH", BuildPath(FAKE_DOCKER_DIR) + ";" + platform::GetEnv("PATH").value_or("")},
        {"CRLVNCLI_HOSTS_FILE", PathString(hostsFile())},
        {"FAKE_DOCKER_LOG", PathString(dockerLog())},
        {"FAKE_DOCKER_PS", PathString(psFile())},
        {"FAKE_DOCKER_IMAGES", PathString(imagesFile())},
        {"FAKE_DOCKER_OS", std::nullopt},
        {"FAKE_DOCKER_VERSION", std::nullopt},
        {"FAKE_COMPOSE_VERSION", std::nullopt},
        {"FAKE_DOCKER_FAIL", std::nullopt},
    };
    for (auto& [name, value] : env) all[name] = value;
    RunResult r = sandbox_.Run(args, input, all);
    // A Windows program's text output ends its lines with CR LF.
    EXPECT_EQ(util::ReplaceAll(r.out, "\r\n", "").find('\n'), std::string::npos) << r.out;
    r.out = util::ReplaceAll(r.out, "\r\n", "\n");
    return r;
  }

  // The recorded calls, each as its words (program name first).
  std::vector<Call> calls() const {
    std::vector<Call> found;
    std::ifstream in(dockerLog(), std::ios::binary);
    for (std::string line; std::getline(in, line);) found.push_back(util::Split(line, "\t"));
    return found;
  }

  // A site as the program left it after an add, as far as the commands
  // here read it: its settings and its nginx server file.
  void makeSite(const std::string& host, const std::string& ip) const {
    WriteFile(site(host) / ".env", "CONTAINER_IP=" + ip + "\nHTTP_PORT=80\nHTTPS_PORT=443\n");
    WriteFile(site(host) / "docker" / "nginx" / "config" / "www" / FsPath(host + ".conf"),
              "server {\n    listen 443 ssl;\n    server_name " + host +
                  ";\n    root /var/www/html;\n}\n");
  }

  CliSandbox sandbox_;
};

TEST_F(WindowsDocker, StatusAndListReadTheContainersThroughDockerExe) {
  makeSite("run.local", "127.3.2.241");
  makeSite("off.local", "127.3.2.242");
  for (const char* host : {"run.local", "off.local"}) {
    fs::create_directories(site(host) / "www" / "html");
    WriteFile(site(host) / "docker-compose.yml", "services: {}\n");
  }
  WriteFile(
      psFile(),
      "1|crlvn-run-local-nginx|Up 3 minutes|127.3.2.241:80->80/tcp, 127.3.2.241:443->443/tcp\n"
      "2|crlvn-run-local-php|Up 3 minutes|9000/tcp\n"
      "3|crlvn-off-local-php|Exited (0) 2 hours ago|\n");

  RunResult status = run({"status"});
  ASSERT_EQ(status.exitCode, 0) << status.out << status.err;
  // Running containers first, then each stopped site's from its settings,
  // a rule between the groups.
  using Row = std::vector<std::string>;
  const std::vector<std::vector<Row>> groups = {
      {{"CONTAINER", "STATUS", "PORTS"}},
      {{"crlvn-run-local-nginx", "Up 3 minutes",
        "127.3.2.241:80->80/tcp, 127.3.2.241:443->443/tcp"},
       {"crlvn-run-local-php", "Up 3 minutes", "9000/tcp"}},
      {{"crlvn-off-local-nginx", "Stopped", "127.3.2.242:80->80/tcp, 127.3.2.242:443->443/tcp"},
       {"crlvn-off-local-php", "Stopped", "9000/tcp"}}};
  std::vector<size_t> widths(3, 0);
  for (const auto& group : groups) {
    for (const Row& row : group) {
      for (size_t i = 0; i < 3; ++i) widths[i] = std::max(widths[i], row[i].size());
    }
  }
  const std::string rule =
      "Dockerize: " + std::string(widths[0] + widths[1] + widths[2] + 6, '-') + "\n";
  std::string table;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) table += rule;
    for (const Row& row : groups[g]) {
      table += "Dockerize:";
      for (size_t i = 0; i < 3; ++i) {
        std::string cell = row[i];
        cell.resize(widths[i], ' ');
        table += (i == 0 ? " " : "   ") + cell;
      }
      table += "\n";
    }
  }
  EXPECT_EQ(status.out, table);
  // The engine, its system and the plug-in checked, then the containers
  // asked for with the template as one argument, the tab escape included.
  const std::vector<Call> expected = {
      {"docker", "version", "--format", "{{.Server.Version}}"},
      {"docker", "version", "--format", "{{.Server.Os}}"},
      {"docker", "compose", "version", "--short"},
  };
  std::vector<Call> got = calls();
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(std::vector<Call>(got.begin(), got.begin() + 3), expected);
  EXPECT_NE(std::find(got.begin(), got.end(),
                      Call{"docker", "ps", "--filter", "name=crlvn", "--format",
                           "{{.Names}}\\t{{.Status}}\\t{{.Ports}}"}),
            got.end());

  fs::remove(dockerLog());
  RunResult list = run({"list"});
  ASSERT_EQ(list.exitCode, 0) << list.out << list.err;
  const std::string sites = platform::GenericPathString(envBase() / "coralvane" / "sites");
  for (const auto& [host, state] :
       {std::pair<std::string, std::string>{"off.local", "Enabled - Stopped"},
        {"run.local", "Enabled - Running"}}) {
    EXPECT_NE(list.out.find("Dockerize: Host   : " + host + "\nDockerize: URL    : https://" +
                            host + "\nDockerize: Path   : " + sites + "/" + host +
                            "/www/html\nDockerize: Status : " + state + "\n"),
              std::string::npos)
        << list.out;
  }
  EXPECT_NE(list.out.find("Dockerize: Total: 2, Running: 1, Stopped: 1\n"), std::string::npos)
      << list.out;
  got = calls();
  EXPECT_NE(
      std::find(got.begin(), got.end(),
                Call{"docker", "ps", "--filter", "name=crlvn-run-local", "--format", "{{.Names}}"}),
      got.end());
}

// Whether the program runs under wine (whose C: drive is a folder of the
// throwaway prefix), not on a Windows machine.
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Docker Desktop's own program, where the program looks for it: the fake,
// under wine only, and only where nothing is installed; removed again.
class InstalledDockerCli {
 public:
  InstalledDockerCli() {
    if (fs::exists(kFolder)) return;
    fs::create_directories(kDir);
    fs::copy_file(FsPath(BuildPath(FAKE_DOCKER_DIR "/DockerCli.exe")), kDir / "DockerCli.exe");
    installed_ = true;
  }
  ~InstalledDockerCli() {
    std::error_code ec;
    if (installed_) fs::remove_all(kFolder, ec);
  }
  bool installed() const { return installed_; }

 private:
  inline static const fs::path kFolder = "C:\\Program Files\\Docker";
  inline static const fs::path kDir = "C:\\Program Files\\Docker\\Docker";
  bool installed_ = false;
};

TEST_F(WindowsDocker, AnEngineInWindowsModeIsSwitchedToLinuxContainersOnConsent) {
  if (!underWine()) GTEST_SKIP() << "would switch this machine's Docker Desktop";
  InstalledDockerCli cli;
  ASSERT_TRUE(cli.installed()) << "C:\\Program Files\\Docker exists in this wine prefix";
  const std::string manual =
      "Dockerize: To switch to Linux containers manually:\n"
      "Dockerize:   1. Right-click Docker Desktop icon in system tray\n"
      "Dockerize:   2. Select \"Switch to Linux containers...\"\n";
  struct Case {
    const char* name;
    std::string answer;
    std::string exitCode;  // of DockerCli
    bool switched;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"confirmed",
       "y\n",
       "0",
       true,
       {"Dockerize: Switching to Linux containers...\n"
        "Dockerize: Successfully switched to Linux containers.\n"
        "Dockerize: Please run your command again.\n"}},
      {"failing",
       "y\n",
       "3",
       true,
       {"Dockerize: Switching to Linux containers...\nDockerize: \n"
        "Dockerize: Failed to switch: exit status 3\n"
        "Dockerize: Output: Switching the engine\n",
        manual}},
      {"declined", "n\n", "0", false, {manual}},
  };
  for (const Case& c : cases) {
    fs::remove(dockerLog());
    RunResult r = run({"status"}, c.answer,
                      {{"FAKE_DOCKER_OS", "windows"}, {"FAKE_DOCKERCLI_EXIT", c.exitCode}});
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_NE(r.out.find("Dockerize: `docker` is running in Windows container mode\n"),
              std::string::npos)
        << c.name << r.out;
    EXPECT_NE(r.out.find("Dockerize: Coral Vane CLI requires Linux containers to work properly.\n"),
              std::string::npos)
        << c.name << r.out;
    for (const std::string& text : c.said) {
      EXPECT_NE(r.out.find(text), std::string::npos) << c.name << ": " << text << "\n" << r.out;
    }
    std::vector<Call> switches;
    for (const Call& call : calls()) {
      if (call.front() == "DockerCli") switches.push_back(call);
    }
    // The exact command: the fixed path, one argument, no shell between.
    const std::vector<Call> expected =
        c.switched ? std::vector<Call>{{"DockerCli", "-SwitchLinuxEngine"}} : std::vector<Call>{};
    EXPECT_EQ(switches, expected) << c.name;
  }
}

TEST_F(WindowsDocker, TheHostsFileGivenByTheSettingGetsTheBlockAndItsBackup) {
  auto elevated = platform::IsElevated();
  ASSERT_TRUE(elevated) << elevated.error().message;
  // Without the rights the program would ask the shell for them.
  if (!*elevated) GTEST_SKIP() << "needs an elevated process (wine's are)";
  makeSite("h.local", "127.3.2.236");
  makeSite("i.local", "127.3.2.237");
  makeSite("shop.com", "127.3.2.238");  // not a local name: never published
  // A Windows hosts file: line ends of two characters.
  const std::string original =
      "# Copyright (c) Microsoft Corp.\r\n127.0.0.1\tlocalhost\r\n::1\tlocalhost\r\n\r\n";
  WriteFile(hostsFile(), original);

  RunResult r = run({"update-hosts-file"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Dockerize: Updating hosts file successfully\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("needs administrator rights"), std::string::npos) << r.out;
  const std::string block =
      "#-BEGIN-CORAL-VANE-CLI-HOSTS\n127.3.2.236\th.local\n127.3.2.237\ti.local\n"
      "#-END-CORAL-VANE-CLI-HOSTS\n";
  // The user's lines as they were, the closing blank dropped, one empty
  // line before the block.
  EXPECT_EQ(
      ReadFile(hostsFile()),
      "# Copyright (c) Microsoft Corp.\r\n127.0.0.1\tlocalhost\r\n::1\tlocalhost\r\n\n" + block);
  fs::path backup = hostsFile();
  backup += ".bak";
  EXPECT_EQ(ReadFile(backup), original);

  // Nothing changed: neither the file nor its backup is written again.
  fs::remove(backup);
  RunResult again = run({"update-hosts-file"});
  ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_FALSE(fs::exists(backup));

  // A site gone: its entry goes, the backup holds the file before.
  const std::string withBoth = ReadFile(hostsFile());
  fs::remove_all(site("i.local"));
  RunResult removed = run({"update-hosts-file"});
  ASSERT_EQ(removed.exitCode, 0) << removed.out << removed.err;
  EXPECT_EQ(ReadFile(hostsFile()),
            "# Copyright (c) Microsoft Corp.\r\n127.0.0.1\tlocalhost\r\n::1\tlocalhost\r\n\n"
            "#-BEGIN-CORAL-VANE-CLI-HOSTS\n127.3.2.236\th.local\n#-END-CORAL-VANE-CLI-HOSTS\n");
  EXPECT_EQ(ReadFile(backup), withBoth);
}

// The program's questions read standard input on Windows as anywhere: a
// pipe (line ends of either kind, a last line without one) answers them;
// the end of the input, at once (a pipe closed empty, the NUL device) or
// after a line that is no answer, stops the run with how to answer in
// advance. The question here is whether to pull the missing images.
TEST_F(WindowsDocker, QuestionsAreAnsweredThroughPipesAndEndWithTheInput) {
  WriteFile(imagesFile(), "nginx:stable-alpine-slim\n");
  const std::string question =
      "Dockerize: Docker images not found locally:\n"
      "Dockerize:   mariadb:latest\n"
      "Dockerize:   axllent/mailpit:latest\n"
      "Dockerize:   coralvane/dockerize:php-8.1\n"
      "Dockerize: These images will be pulled from the repository.\n"
      "Dockerize: Continue? (auto-proceed in 3m) [Y/n]: ";
  const std::string pulled =
      "\nPulling image mariadb:latest...\n"
      "Pulling image axllent/mailpit:latest...\n"
      "Pulling image coralvane/dockerize:php-8.1...\n"
      "Dockerize: Pulled missing Docker images successfully\n"
      "Dockerize: No running containers found.\n"
      "Dockerize: Run 'list' command to display available site.\n";
  const std::string unanswered = "\nthis needs confirmation: re-run with --yes\n";
  struct Case {
    const char* name;
    std::optional<std::string> input;
    std::string after;  // what follows the question
    bool pulls;
  };
  const Case cases[] = {
      {"the NUL device", std::nullopt, unanswered, false},
      {"a pipe closed empty", "", unanswered, false},
      {"yes", "y\n", pulled, true},
      {"yes with CR LF", "YES\r\n", pulled, true},
      {"yes without a line end", "y", pulled, true},
      {"no", "n\n", "\nCancelled.\n", false},
      {"no answer in a pipe", "ja\ny\n",
       "Invalid input, please enter 'y' or 'n'\nthis needs confirmation: re-run with --yes\n",
       false},
  };
  for (const Case& c : cases) {
    fs::remove(dockerLog());
    RunResult r = run({"status"}, c.input);
    // Without containers the status ends with 1 even after the pull.
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, question + c.after) << c.name;
    std::vector<Call> pulls;
    for (const Call& call : calls()) {
      if (call.size() > 1 && call[1] == "pull") pulls.push_back(call);
    }
    const std::vector<Call> expected =
        c.pulls ? std::vector<Call>{{"docker", "pull", "mariadb:latest"},
                                    {"docker", "pull", "axllent/mailpit:latest"},
                                    {"docker", "pull", "coralvane/dockerize:php-8.1"}}
                : std::vector<Call>{};
    EXPECT_EQ(pulls, expected) << c.name;
  }
}

}  // namespace
}  // namespace coralvane::testing
