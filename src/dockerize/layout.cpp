/*
 * Derives the on-disk layout of a site and the names built from its hostname. NewDockerize copies
 * the options and app info and reads the hosts-file path and a SHA-256 value from the environment.
 * SetWorkingPath must run before any path member is used: it sets SiteSlug, WorkingPath,
 * ParentWorkingPath and every derived directory from the hostname and working dir, and writes the
 * resolved site and compose paths back into Options. The free functions parse or build paths of
 * the form BASE/NAME/sites/HOST, and turn hostnames and URLs into slugs and addresses that carry a
 * port.
 */
#include <filesystem>

#include "dockerize/dockerize.h"
#include "env/env.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "util/debug.h"
#include "util/dir_entries.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::dockerize {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultHostname = "default.default";

// Every derived path goes through NormalizePath, so all stored paths share one form.
std::string join(const std::string& base, const std::string& rest) {
  return util::NormalizePath(base + "/" + rest);
}

}  // namespace

Dockerize NewDockerize(const types::Options& options, const types::AppInfo& app) {
  Dockerize d;
  d.Options = options;
  d.App = app;
  // An empty CRLVNCLI_HOSTS_FILE counts as unset and falls back to the platform default.
  d.HostsFilePath = env::Get("CRLVNCLI_HOSTS_FILE");
  if (d.HostsFilePath.empty()) d.HostsFilePath = platform::DefaultHostsFilePath();
  d.ProPackageSha256 = env::Get("CRLVNCLI_PRO_SHA256");
  return d;
}

Result<void> Dockerize::SetWorkingPath() {
  const std::string& name = App.Name;
  util::Debugf("dockerize.SetWorkingPath: Initial baseDir (DockerizeWorkingDir)=%s",
               Options.DockerizeWorkingDir);
  util::Debugf("dockerize.SetWorkingPath: DockerizeWpHostname=%s", Options.DockerizeWpHostname);
  // An empty hostname becomes the default here, so the slug and the site path below never see an
  // empty name.
  if (Options.DockerizeWpHostname.empty()) Options.DockerizeWpHostname = kDefaultHostname;
  SiteSlug = HostnameToSlug(Options.DockerizeWpHostname);

  // Example: site "/home/u/app/sites/a.test" with name "app" finds "app/sites/" at 8, so root is
  // the first 8+3 = 11 characters, "/home/u/app"; without the marker, root stays the site path
  // itself.
  std::string site = GetSitePath(Options.DockerizeWpHostname, Options.DockerizeWorkingDir, name);
  if (site.empty()) return fail("failed to determine site path", ErrorKind::NotFound);
  std::string root = site;
  size_t at = site.find(name + "/sites/");
  if (at != std::string::npos) root = site.substr(0, at + name.size());
  WorkingPath = site;
  ParentWorkingPath = root;
  util::Debugf("dockerize.SetWorkingPath: Final WorkingPath=%s", WorkingPath);
  util::Debugf("dockerize.SetWorkingPath: Final ParentWorkingPath=%s", ParentWorkingPath);

  StackPath = join(root, "stack");
  WpSourcePath = join(site, "www");
  // Unlike its neighbours this path is fixed, not joined under the site directory.
  WpTargetPath = "/var/www";
  ConfigPath = join(site, "docker");
  PhpConfigPath = join(ConfigPath, "php");
  PhpDockerFilePath = join(PhpConfigPath, "Dockerfile");
  DataPath = join(site, "data");
  PhpDataPath = join(DataPath, "php");
  NginxConfigPath = join(ConfigPath, "nginx");
  NginxSiteConfigPath = join(NginxConfigPath, "config/www");
  MariadbConfigPath = join(ConfigPath, "mariadb");
  MariadbDataPath = join(DataPath, "mariadb");
  // The bind source and target are the same paths as the www source and target.
  AppBindSourcePath = WpSourcePath;
  AppBindTargetPath = WpTargetPath;
  MailPitDataPath = join(DataPath, "mailpit");
  WpCliDataPath = join(StackPath, "wp-cli");
  ComposeFilePath = join(site, "docker-compose.yml");
  SharedDockerPath = join(StackPath, "docker");
  CliScriptsPath = join(SharedDockerPath, "cli");
  MysqlClientCnfPath = join(SharedDockerPath, "docker-mysql-client.cnf");

  // An explicit compose file overrides the site default and is made absolute against the current
  // directory, then normalized.
  if (!Options.DockerizeComposeFile.empty()) {
    std::error_code ec;
    fs::path absolute =
        fs::absolute(platform::FsPath(Options.DockerizeComposeFile), ec).lexically_normal();
    if (ec) return fail("failed to get absolute path: " + ec.message(), ErrorKind::Io);
    ComposeFilePath = util::NormalizePath(platform::PathString(absolute));
  }
  // Writing back means any later code that reads Options sees the final site and compose paths
  // rather than what the user passed.
  Options.DockerizeWorkingDir = WorkingPath;
  Options.DockerizeComposeFile = ComposeFilePath;
  return {};
}

// Lists the directories SetupEnvDirs creates, in this order; the first failure stops that loop and
// leaves the earlier ones in place.
std::vector<std::string> Dockerize::GetEnvDirs() const {
  return {WorkingPath,      StackPath,       DataPath,          ConfigPath,
          PhpConfigPath,    NginxConfigPath, AppBindSourcePath, WpCliDataPath,
          SharedDockerPath, MariadbDataPath, PhpDataPath,       MailPitDataPath};
}

Result<void> Dockerize::SetupEnvDirs() const {
  for (const std::string& dir : GetEnvDirs()) {
    auto made = util::MakeDirs(dir);
    if (!made) return wrap("failed to create directory " + dir + ": ", made.error());
  }
  return {};
}

FileOwner Dockerize::ContainerFileOwner() const {
  auto elevated = platform::IsElevated();
  // Ownership is handed on only when the process is elevated and a run user is set; otherwise both
  // ids stay -1. A failed elevation check counts as not elevated, and a negative group id keeps
  // -1.
  if (!elevated || !*elevated || Options.RunUserId < 0) return {};
  return {Options.RunUserId, Options.RunGroupId < 0 ? -1 : Options.RunGroupId};
}

std::string Dockerize::GetContainerName(const std::string& service) const {
  // Example: slug "a-test" and service "crlvn-php" give "crlvn-a-test" + "-php" =
  // "crlvn-a-test-php"; a service without the prefix is appended as it is.
  std::string name = "crlvn-" + SiteSlug;
  if (service.empty()) return name;
  std::string rest = service;
  if (rest.rfind("crlvn", 0) == 0) rest = rest.substr(5);
  return name + rest;
}

std::string GetSitePath(const std::string& hostname, const std::string& baseDir,
                        const std::string& name) {
  const std::string suffix = "/sites/" + hostname;
  if (baseDir.empty()) {
    std::string home = platform::HomeDir();
    // Without a home directory the result is empty, which SetWorkingPath reports as NotFound.
    if (home.empty()) return "";
    return util::NormalizePath(home + "/" + name + suffix);
  }
  // A baseDir already ending in "/sites/HOST" is the site itself; otherwise "NAME/sites/HOST" is
  // appended, for example "/srv", "app", "a.test" give "/srv/app/sites/a.test".
  if (baseDir.size() >= suffix.size() &&
      baseDir.compare(baseDir.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return util::NormalizePath(baseDir);
  }
  return util::NormalizePath(baseDir + "/" + name + suffix);
}

std::string ExtractHostnameFromSitePath(const std::string& path, const std::string& appName) {
  if (path.empty()) return "";
  std::string normalized = util::NormalizePath(path);
  std::string marker = "/" + appName + "/sites/";
  // The first "/NAME/sites/" wins and the hostname is the next segment: "/x/app/sites/a.test/www"
  // gives "a.test".
  size_t at = normalized.find(marker);
  if (at == std::string::npos) return "";
  std::string rest = normalized.substr(at + marker.size());
  return rest.substr(0, rest.find('/'));
}

std::string GetSitePathFromPath(const std::string& path, const std::string& appName) {
  std::string host = ExtractHostnameFromSitePath(path, appName);
  if (host.empty()) return "";
  std::string normalized = util::NormalizePath(path);
  std::string marker = "/" + appName + "/sites/";
  size_t at = normalized.find(marker);
  // Cuts right after the hostname segment, giving "/x/app/sites/a.test" for the example above.
  return normalized.substr(0, at + marker.size() + host.size());
}

std::string GetSiteUrlFromPath(const std::string& path, const std::string& appName) {
  std::string site = GetSitePathFromPath(path, appName);
  // Empty when the path is not under a site, the directory does not exist or its env file cannot
  // be loaded.
  if (site.empty() || !util::IsDirExists(site)) return "";
  auto config = LoadEnvFile(site);
  return config ? config->SiteURL : "";
}

std::string HostnameToSlug(const std::string& hostname) {
  // Example: "My_Site..Test." lowers and turns dots into dashes as "my_site--test-", drops "_" to
  // "mysite--test-", trims the end dashes to "mysite--test" and collapses runs to "mysite-test".
  std::string lowered = util::ReplaceAll(util::ToLower(hostname), ".", "-");
  std::string kept;
  for (char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') kept += c;
  }
  size_t first = kept.find_first_not_of('-');
  // A name with no letters or digits gives an empty slug.
  if (first == std::string::npos) return "";
  size_t last = kept.find_last_not_of('-');
  kept = kept.substr(first, last - first + 1);
  std::string slug;
  for (char c : kept) {
    if (c == '-' && !slug.empty() && slug.back() == '-') continue;
    slug += c;
  }
  return slug;
}

std::string BuildSiteUrlWithPort(const std::string& url, int httpsPort) {
  size_t schemeEnd = url.find("://");
  // Only https URLs are changed; any other scheme, or text without "://", comes back unchanged.
  if (schemeEnd == std::string::npos || util::ToLower(url.substr(0, schemeEnd)) != "https") {
    return url;
  }
  size_t authorityStart = schemeEnd + 3;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  std::string userinfo;
  // The last "@" splits off the userinfo, which is carried over unchanged.
  if (size_t at = authority.rfind('@'); at != std::string::npos) {
    userinfo = authority.substr(0, at + 1);
    authority = authority.substr(at + 1);
  }
  // The host without its port; a bracketed IPv6 host keeps its brackets.
  std::string host = authority;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return url;
    host = authority.substr(0, close + 1);
  } else if (size_t colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
  }
  if (host.empty()) return url;
  if (httpsPort != 0 && httpsPort != 443) host += ":" + std::to_string(httpsPort);
  return url.substr(0, authorityStart) + userinfo + host + url.substr(authorityEnd);
}

const std::vector<std::string>& SupportedPHPVersions() {
  // A function-local static, built on the first call and returned by reference for the life of the
  // program.
  static const std::vector<std::string> versions = {"7.4", "8.1", "8.2", "8.3", "8.4"};
  return versions;
}

}  // namespace coralvane::dockerize
