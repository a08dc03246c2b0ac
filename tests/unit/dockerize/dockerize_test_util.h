// A sandbox for the Docker environment tests: its own HOME, environment
// root and hosts file, and a PATH of its own holding the fake docker (and,
// when a test asks, mkcert) alone, so programs installed on the machine are
// never found. Every variable it changes is put back when it goes away.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dockerize/container.h"
#include "dockerize/dockerize.h"
#include "env/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/testutil.h"
#include "util/strings.h"

namespace coralvane::testing {

// The user and group id the containers of a test site run as (no user of
// the machine has it), and the machine's unprivileged user.
inline constexpr int kContainerUser = 4242;
inline constexpr int kNobody = 65534;

class DockerSandbox {
 public:
  // The program as the sandbox's CRLVNCLI_APPINFO names it.
  static inline const types::AppInfo kTestApp = {"coralvane", "1.4.2", "20251130-141412",
                                                 "https://coralvane.example", ""};

  DockerSandbox() {
    fs::create_directories(bin());
    fs::create_directories(home());
    fs::create_directories(envRoot());
    WriteFile(hostsFile(), "127.0.0.1\tlocalhost\n");
    installFake("docker");
    Set("PATH", bin().generic_string());
    Set("HOME", home().generic_string());
    Set("USERPROFILE", home().generic_string());  // Windows' home
    Set("CRLVNCLI_APPINFO", "coralvane 1.4.2 20251130-141412 https://coralvane.example");
    Set("CRLVNCLI_HOSTS_FILE", hostsFile().generic_string());
    Set("CRLVNCLI_PRO_SHA256", std::nullopt);
    Set("CRLVNCLI_DEBUG", std::nullopt);
    Set("FAKE_DOCKER_LOG", dockerLog().generic_string());
    Set("FAKE_MKCERT_LOG", mkcertLog().generic_string());
    Set("FAKE_DOCKER_EXEC_ENV_LOG", execEnvLog().generic_string());
    Set("FAKE_COMPOSE_CONFIG_TOOL", FAKE_COMPOSE_CONFIG_TOOL);
    for (const char* name : {"FAKE_DOCKER_VERSION", "FAKE_DOCKER_OS", "FAKE_COMPOSE_VERSION",
                             "FAKE_STANDALONE_VERSION", "FAKE_DOCKER_HANG", "FAKE_DOCKER_FAIL",
                             "FAKE_DOCKER_PS", "FAKE_DOCKER_IMAGES", "FAKE_DOCKER_VOLUMES",
                             "FAKE_DOCKER_EXEC_LOG", "FAKE_DOCKER_EXEC_PS", "FAKE_MKCERT_VERSION",
                             "FAKE_MKCERT_FAIL", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      Set(name, std::nullopt);
    }
    dockerize::ResetDockerComposeCommand();
  }

  ~DockerSandbox() {
    dockerize::ResetDockerComposeCommand();
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        (void)platform::SetEnv(it->first, *it->second);
      } else {
        platform::UnsetEnv(it->first);
      }
    }
  }

  // Sets (or with nullopt removes) a variable until the sandbox goes away.
  void Set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, platform::GetEnv(name));
    if (value) {
      (void)platform::SetEnv(name, *value);
    } else {
      platform::UnsetEnv(name);
    }
  }

  void LinkStandaloneCompose() { installFake("docker-compose"); }
  void InstallSystemMkcert() {
#ifdef _WIN32
    ADD_FAILURE() << "no fake mkcert for Windows";
#else
    fs::create_symlink(fs::path(CORALVANE_TEST_SUPPORT_DIR) / "fake-mkcert", bin() / "mkcert");
#endif
  }
  // Validates the compose command with the fake's default versions.
  void ValidateCompose() { ASSERT_TRUE(dockerize::CheckRequirement()); }

  // The recorded calls of a fake, each as its words.
  static std::vector<std::vector<std::string>> Calls(const fs::path& log) {
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) calls.push_back(util::Split(line, "\t"));
    return calls;
  }
  std::vector<std::vector<std::string>> DockerCalls() const { return Calls(dockerLog()); }
  std::vector<std::vector<std::string>> MkcertCalls() const { return Calls(mkcertLog()); }
  void ClearCalls() const {
    fs::remove(dockerLog());
    fs::remove(mkcertLog());
    fs::remove(execEnvLog());
  }

  // Options of a site below the sandbox's environment root.
  types::Options SiteOptions(const std::string& host = "my.site.local") const {
    types::Options o;
    o.DockerizeWorkingDir = envBase().generic_string();
    o.DockerizeWpHostname = host;
    o.DockerizeWpSiteUrl = "https://" + host;
    o.DockerizeWpDbName = "my_site_local";
    o.DockerizeWpDbUser = "wp_user";
    o.DockerizeWpDbPass = "lanterns";
    o.RunUserId = 1000;
    o.RunGroupId = 1000;
    return o;
  }
  dockerize::Dockerize Site(const std::string& host = "my.site.local") const {
    return Site(SiteOptions(host));
  }
  // The site of SiteOptions whose containers run as kContainerUser.
  dockerize::Dockerize SiteOfContainerUser() const {
    types::Options o = SiteOptions();
    o.RunUserId = o.RunGroupId = kContainerUser;
    return Site(o);
  }
  dockerize::Dockerize Site(const types::Options& options) const {
    dockerize::Dockerize d = dockerize::NewDockerize(options, kTestApp);
    auto set = d.SetWorkingPath();
    EXPECT_TRUE(set) << set.error().message;
    EXPECT_EQ(d.HostsFilePath, hostsFile().generic_string());
    return d;
  }

  fs::path root() const { return dir_.path(); }
  fs::path bin() const { return root() / "bin"; }
  fs::path home() const { return root() / "home"; }
  // The --env-path; the environment root is envBase/coralvane.
  fs::path envBase() const { return root() / "envs"; }
  fs::path envRoot() const { return envBase() / "coralvane"; }
  fs::path hostsFile() const { return root() / "hosts"; }
  fs::path dockerLog() const { return root() / "docker.log"; }
  fs::path mkcertLog() const { return root() / "mkcert.log"; }
  // What each "compose exec" passed by name, as the container gets it.
  fs::path execEnvLog() const { return root() / "exec-env.log"; }

 private:
  // The fake docker program under the name: the shell script linked on
  // POSIX, the Windows program (tests/tools/fake_docker.cpp) copied on
  // Windows, where the name with .exe is what is looked for.
  void installFake(const std::string& name) const {
#ifdef _WIN32
    fs::copy_file(platform::FsPath(BuildPath(FAKE_DOCKER_EXE)), bin() / (name + ".exe"));
#else
    fs::create_symlink(fs::path(CORALVANE_TEST_SUPPORT_DIR) / "fake-docker", bin() / name);
#endif
  }

  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The path of a program on the machine's standard path (the sandbox's PATH
// holds only fakes); the name itself when there is none.
inline std::string SystemTool(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const char* dir :
       {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::string candidate = std::string(dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

// Whether a program can be found on the machine's standard path.
inline bool HaveTool(const std::string& name) { return SystemTool(name) != name; }

// Runs a program of the machine and returns its result (outputs captured).
inline platform::ProcessResult RunTool(
    const std::vector<std::string>& args, std::chrono::seconds timeout = std::chrono::seconds(60),
    const std::map<std::string, std::optional<std::string>>& env = {}) {
  platform::ProcessOptions options;
  options.args = args;
  options.args[0] = SystemTool(args[0]);
  options.timeout = timeout;
  options.env = env;
  options.env["PATH"] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  auto result = platform::RunProcess(options);
  EXPECT_TRUE(result) << (result ? "" : result.error().message);
  return result ? *result : platform::ProcessResult{};
}

// The permission bits and the owner of a file.
struct FileAccess {
  unsigned mode = 0;
  int uid = -1;
  bool operator==(const FileAccess&) const = default;
};
inline FileAccess AccessOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.string().c_str(), &st), 0) << file;
  return {st.st_mode & 07777u, static_cast<int>(st.st_uid)};
}
inline std::ostream& operator<<(std::ostream& out, const FileAccess& access) {
  return out << std::oct << access.mode << std::dec << " uid " << access.uid;
}

// Whether a process of that user and group id (no other groups) can read
// the file: it is read as them.
inline bool ReadableAs(const fs::path& file, int id) {
  auto result = RunTool({"setpriv", "--reuid=" + std::to_string(id),
                         "--regid=" + std::to_string(id), "--clear-groups", "cat", file.string()});
  return result.exitCode == 0;
}

}  // namespace coralvane::testing
