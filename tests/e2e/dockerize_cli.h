// The sandbox of the Docker command tests: the program runs with its own
// HOME, APPDATA, environment root and hosts file, and with a PATH of the fake
// docker, mkcert and sudo alone (never the machine's own), all recording
// their calls.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/testutil.h"
#include "util/strings.h"

namespace coralvane::testing {

class DockerCli {
 public:
  DockerCli() {
    fs::create_directories(bin());
    fs::create_directories(envBase());
    for (const char* fake : {"docker", "mkcert", "sudo"}) {
      fs::create_symlink(fs::path(CORALVANE_TEST_SUPPORT_DIR) / ("fake-" + std::string(fake)),
                         bin() / fake);
    }
    WriteFile(hostsFile(), "127.0.0.1\tlocalhost\n");
    std::string images;
    for (const char* php : {"7.4", "8.1", "8.2", "8.3", "8.4"}) {
      images += std::string("coralvane/dockerize:php-") + php + "\n";
    }
    WriteFile(imagesFile(),
              images + "nginx:stable-alpine-slim\nmariadb:latest\naxllent/mailpit:latest\n");
  }

  // Runs the program with the arguments and --env-path (unless `envPath`
  // is false); `env` adds or overrides variables, `prefix` runs it through
  // another program (setpriv).
  RunResult Run(std::vector<std::string> args, bool envPath = true,
                const std::map<std::string, std::optional<std::string>>& env = {},
                const std::vector<std::string>& prefix = {}) const {
    return RunChecked(Command(std::move(args), envPath, prefix), env);
  }
  // What Run starts, for another way of running it (RunInTerminal).
  platform::ProcessOptions Command(std::vector<std::string> args, bool envPath = true,
                                   const std::vector<std::string>& prefix = {}) const {
    if (envPath) args.push_back("--env-path=" + envBase().string());
    platform::ProcessOptions options;
    options.args = prefix;
    options.args.push_back(CoralvaneBinary());
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.workingDir = box_.workDir().string();
    options.timeout = std::chrono::seconds(120);
    options.env = {
        {"HOME", box_.home().string()},
        {"APPDATA", box_.appData().string()},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_CACHE_HOME", std::nullopt},
        {"PATH", bin().string()},
        {"CRLVNCLI_ALLOW_ROOT", std::string("1")},
        {"CRLVNCLI_DEBUG", std::nullopt},
        {"CRLVNCLI_QUIET", std::nullopt},
        {"CRLVNCLI_WORKING_PATH", std::nullopt},
        {"CRLVNCLI_CACHE_PATH", std::nullopt},
        {"CRLVNCLI_APPINFO", std::nullopt},
        {"CRLVNCLI_MACOS_IP_TEST", std::nullopt},
        {"CRLVNCLI_PRO_SHA256", std::nullopt},
        {"CRLVNCLI_HOSTS_FILE", hostsFile().string()},
        {"CORALVANE_TEST_ROOT", base().string()},
        {"FAKE_DOCKER_LOG", dockerLog().string()},
        {"FAKE_DOCKER_EXEC_LOG", execLog().string()},
        {"FAKE_DOCKER_EXEC_ENV_LOG", execEnvLog().string()},
        {"FAKE_MKCERT_LOG", (base() / "mkcert.log").string()},
        {"FAKE_SUDO_LOG", sudoLog().string()},
        {"FAKE_COMPOSE_CONFIG_TOOL", std::string(FAKE_COMPOSE_CONFIG_TOOL)},
        {"FAKE_DOCKER_IMAGES", imagesFile().string()},
        {"FAKE_DOCKER_PS", psFile().string()},
        {"SSL_CERT_FILE", (base() / "no-roots.pem").string()},
        {"SSL_CERT_DIR", (base() / "no-roots").string()},
    };
    return options;
  }

  // A complete site without WordPress: add with an outside database that
  // does not answer stops right after the containers came up, with every
  // file of the site written.
  void MakeSite(const std::string& host, const std::string& ip,
                const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"add",
                                     host,
                                     "--yes",
                                     "--external-db",
                                     "--db-host=127.3.2.250:3306",
                                     "--container-ip=" + ip};
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = Run(args);
    ASSERT_EQ(r.exitCode, 1) << r.out;
    ASSERT_TRUE(r.out.find("cannot connect to the external database") != std::string::npos)
        << r.out;
  }

  // The recorded calls of a fake, each as its words.
  static std::vector<std::vector<std::string>> Calls(const fs::path& log) {
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) calls.push_back(util::Split(line, "\t"));
    return calls;
  }
  // The docker calls whose words contain all of `words` in order.
  std::vector<std::vector<std::string>> DockerCalls(
      const std::vector<std::string>& words = {}) const {
    std::vector<std::vector<std::string>> found;
    for (auto& call : Calls(dockerLog())) {
      size_t at = 0;
      for (const std::string& word : call) {
        if (at < words.size() && word == words[at]) ++at;
      }
      if (at == words.size()) found.push_back(call);
    }
    return found;
  }
  void ClearLogs() const {
    for (const fs::path& log : {dockerLog(), execLog(), execEnvLog(), sudoLog()}) fs::remove(log);
  }
  // Lines "ID|NAME|STATUS|PORTS" of the containers the fake docker reports.
  void SetContainers(const std::string& lines) const { WriteFile(psFile(), lines); }

  fs::path base() const { return box_.workDir().parent_path(); }
  fs::path bin() const { return base() / "bin"; }
  fs::path home() const { return box_.home(); }
  fs::path workDir() const { return box_.workDir(); }
  fs::path envBase() const { return base() / "envs"; }
  fs::path envRoot() const { return envBase() / "coralvane"; }
  fs::path site(const std::string& host) const { return envRoot() / "sites" / host; }
  fs::path hostsFile() const { return base() / "hosts"; }
  fs::path dockerLog() const { return base() / "docker.log"; }
  fs::path execLog() const { return base() / "exec.log"; }
  // NAME=value of what each "compose exec" passed by name.
  fs::path execEnvLog() const { return base() / "exec-env.log"; }
  fs::path sudoLog() const { return base() / "sudo.log"; }
  fs::path imagesFile() const { return base() / "images"; }
  fs::path psFile() const { return base() / "ps"; }

 private:
  CliSandbox box_;
};

// Whether the text holds the part; prints the text when it does not.
inline ::testing::AssertionResult Holds(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing: " << part << "\nin:\n" << text;
}

// A site's settings file as KEY -> value.
inline std::map<std::string, std::string> ReadEnvFile(const fs::path& siteDir) {
  std::map<std::string, std::string> values;
  std::ifstream in(siteDir / ".env");
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace coralvane::testing
