#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "dockerize/compose_read.h"
#include "dockerize/container.h"
#include "dockerize/docker_cli.h"
#include "dockerize/dockerize.h"
#include "dockerize/env_file.h"
#include "dockerize/files.h"
#include "platform/fs.h"
#include "util/dir_entries.h"
#include "util/path.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;

YAML::Node bindMount(const std::string& source, const std::string& target, bool readOnly) {
  YAML::Node mount;
  mount["type"] = "bind";
  mount["source"] = source;
  mount["target"] = target;
  if (readOnly) mount["read_only"] = true;
  // Docker must never create a missing host path.
  mount["bind"]["create_host_path"] = false;
  return mount;
}

// A temporary file removed when the object goes away, on every path.
class TempFile {
 public:
  ~TempFile() {
    if (!path_.empty()) platform::RemoveFile(path_);
  }
  Result<void> Create(const std::string& pattern, const std::string& suffix) {
    CV_ASSIGN(path_, platform::MakeTempFile(pattern, suffix));
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

// The extension settings of the PHP configuration, mounted one by one.
static std::vector<YAML::Node> generateConfigPhpExtBindMap(const Dockerize& d) {
  std::vector<YAML::Node> mounts;
  const std::string dir = d.PhpConfigPath + "/config";
  auto entries = util::ListDirSorted(dir);
  if (!entries) return mounts;
  for (const auto& entry : *entries) {
    std::error_code ec;
    if (entry.is_directory(ec)) continue;
    std::string name = platform::PathString(entry.path().filename());
    if (name.rfind("ext-", 0) != 0 || name.size() < 8 ||
        name.compare(name.size() - 4, 4, ".ini") != 0) {
      continue;
    }
    mounts.push_back(
        bindMount(dir + "/" + name, "/usr/local/etc/php/conf.d/docker-php-" + name, true));
  }
  return mounts;
}

// The site's other host names, each resolving to its own address.
std::vector<std::string> generateExtraHosts(const Dockerize& d) {
  std::vector<std::string> lines;
  auto names = d.GetLocalHostFromNginxConfigs();
  if (!names) return lines;
  std::vector<std::string> seen;
  for (const std::string& name : *names) {
    if (name.empty() || name == "xdebug.host" || name == d.Options.DockerizeWpHostname) continue;
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    lines.push_back(name + ":" + d.Options.DockerizeContainerIP);
  }
  return lines;
}

std::string Dockerize::RenderComposeProject() const {
  const types::Options& o = Options;
  const std::string project = GetContainerName();
  const std::string network = project + "-network";
  const std::string ip = o.DockerizeContainerIP;
  const std::string user = fmt::format("{}:{}", o.RunUserId, o.RunGroupId);
  const bool internalDb = !o.IsDockerizeExternalDB;
  const bool mailpit = !o.IsDockerizeDisableMailpit;

  YAML::Node root;
  root["name"] = project;
  if (internalDb) root["volumes"]["mysql-socket"]["name"] = project + "-vlm-mysql-socket";
  root["networks"][network]["name"] = network;
  root["networks"][network]["driver"] = "bridge";
  YAML::Node services = root["services"];

  if (internalDb) {
    const std::string name = GetContainerName("crlvn-mariadb");
    YAML::Node s = services[name];
    s["container_name"] = name;
    s["image"] = "mariadb:" + o.DockerizeVersionMariadb;
    s["user"] = user;
    s["environment"].push_back("MYSQL_ROOT_PASSWORD=" + o.DockerizeMysqlRootPass);
    s["volumes"].push_back(bindMount(MariadbDataPath, "/var/lib/mysql", false));
    s["volumes"].push_back(
        bindMount(MariadbConfigPath + "/config/mysqld.cnf", "/etc/mysql/conf.d/mysqld.cnf", true));
    s["volumes"].push_back(bindMount(MariadbConfigPath + "/certs", "/etc/mysql/certs", false));
    s["volumes"].push_back("mysql-socket:/var/run/mysqld");
    s["ports"].push_back(fmt::format("{}:{}:3306", ip, o.DockerizeMariadbPort));
    s["networks"].push_back(network);
  }

  {
    const std::string name = GetContainerName("crlvn-php");
    YAML::Node s = services[name];
    s["container_name"] = name;
    s["image"] = "coralvane/dockerize:php-" + o.DockerizeVersionPHP;
    s["user"] = user;
    if (internalDb) s["depends_on"].push_back(GetContainerName("crlvn-mariadb"));
    YAML::Node volumes = s["volumes"];
    if (internalDb) {
      YAML::Node socket;
      socket["type"] = "volume";
      socket["source"] = "mysql-socket";
      socket["target"] = "/var/run/mysqld";
      volumes.push_back(socket);
    }
    volumes.push_back(bindMount(AppBindSourcePath, AppBindTargetPath, false));
    volumes.push_back(
        bindMount(PhpConfigPath + "/config/php.ini", "/usr/local/etc/php/php.ini", true));
    for (const YAML::Node& mount : generateConfigPhpExtBindMap(*this)) volumes.push_back(mount);
    volumes.push_back(bindMount(PhpConfigPath + "/config/pool-www.conf",
                                "/usr/local/etc/php-fpm.d/www.conf", true));
    volumes.push_back(bindMount(CliScriptsPath, "/usr/libexec/cli", true));
    volumes.push_back(bindMount(
        MysqlClientCnfPath,
        "/etc/my.cnf.d/" + platform::PathString(platform::FsPath(MysqlClientCnfPath).filename()),
        true));
    volumes.push_back(bindMount(PhpDataPath, "/data", false));
    if (mailpit) {
      volumes.push_back(bindMount(PhpConfigPath + "/config/mailpit-msmtprc", "/etc/msmtprc", true));
    }
    volumes.push_back(bindMount(WpCliDataPath, "/wp-cli", false));
    const std::string host =
        o.DockerizeWpHostname.empty() ? std::string("localhost.local") : o.DockerizeWpHostname;
    s["extra_hosts"].push_back(host + ":" + ip);
    s["extra_hosts"].push_back("xdebug.host:" + ip);
    for (const std::string& line : generateExtraHosts(*this)) s["extra_hosts"].push_back(line);
    s["networks"].push_back(network);
  }

  {
    const std::string name = GetContainerName("crlvn-nginx");
    YAML::Node s = services[name];
    s["container_name"] = name;
    s["user"] = user;
    s["image"] = "nginx:" + o.DockerizeVersionNginx;
    s["depends_on"].push_back(GetContainerName("crlvn-php"));
    YAML::Node volumes = s["volumes"];
    volumes.push_back(bindMount(AppBindSourcePath, AppBindTargetPath, false));
    volumes.push_back(
        bindMount(NginxConfigPath + "/config/nginx.conf", "/etc/nginx/nginx.conf", true));
    volumes.push_back(bindMount(NginxConfigPath + "/certs", "/etc/nginx/certs", true));
    volumes.push_back(bindMount(NginxConfigPath + "/config/snippets", "/etc/nginx/snippets", true));
    volumes.push_back(bindMount(
        NginxSiteConfigPath,
        "/etc/nginx/" + platform::PathString(platform::FsPath(NginxSiteConfigPath).filename()),
        true));
    s["ports"].push_back(fmt::format("{}:{}:80", ip, o.DockerizeHttpPort));
    s["ports"].push_back(fmt::format("{}:{}:443", ip, o.DockerizeHttpsPort));
    s["networks"].push_back(network);
  }

  if (mailpit) {
    const std::string name = GetContainerName("crlvn-mailpit");
    YAML::Node s = services[name];
    s["container_name"] = name;
    s["user"] = user;
    s["image"] = "axllent/mailpit:latest";
    s["restart"] = "unless-stopped";
    s["environment"]["MP_MAX_MESSAGES"] = 5000;
    s["environment"]["MP_DATABASE"] = "/data/mailpit.db";
    s["environment"]["MP_SMTP_AUTH_ACCEPT_ANY"] = 1;
    s["environment"]["MP_SMTP_AUTH_ALLOW_INSECURE"] = 1;
    s["environment"]["TZ"] = "UTC";
    s["volumes"].push_back(bindMount(MailPitDataPath, "/data", false));
    s["ports"].push_back(fmt::format("{}:{}:8025", ip, o.DockerizeMailpitHttpPort));
    s["networks"].push_back(network);
  }

  YAML::Emitter out;
  out << root;
  return std::string(out.c_str()) + "\n";
}

Result<void> Dockerize::GenerateComposeFile() const {
  const std::string text = RenderComposeProject();
  TempFile temp;
  CV_TRY_WRAP("creating temp file: ", temp.Create("docker-compose-", ".yaml"));
  CV_TRY_WRAP("writing to temp file: ", WriteFileInPlace(temp.path(), text, 0600));
  CV_ASSIGN(std::vector<std::string> compose, getDockerComposeCommand());
  auto output = RunCaptured(ComposeConfigArgs(compose, temp.path()));
  if (!output) return wrap("docker compose config failed: ", output.error());
  if (!output->ok()) {
    return fail(
        "docker compose config failed: " + ExitError(*output).message + ": " + output->combined(),
        ErrorKind::Process, output->exitCode);
  }
  // Only the normalised project is stored; warnings on standard error would
  // break the YAML.
  const std::string stored = "# Autogenerated by coralvane on " + CurrentTimeUTC() +
                             " - DO NOT EDIT\n# Changes will be overwritten. Edit .env file "
                             "instead.\n" +
                             output->out;
  auto written = WriteFileAtomic(ComposeFilePath, stored, 0600);
  if (!written) return wrap("writing docker-compose.yml failed: ", written.error());
  return {};
}

}  // namespace coralvane::dockerize
