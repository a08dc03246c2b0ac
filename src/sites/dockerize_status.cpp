// The read-only views: the container status table, the site list and the
// compose data.
#include <fmt/printf.h>

#include <algorithm>

#include "dockerize/compose_names.h"
#include "dockerize/container.h"
#include "dockerize/docker_cli.h"
#include "dockerize/env_file.h"
#include "dockerize/prefixed.h"
#include "platform/fs.h"
#include "sites/dockerize_executor.h"
#include "sites/dockerize_site_url.h"
#include "util/dir_entries.h"
#include "util/format.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::sites {
namespace {

using Row = std::vector<std::string>;
using SiteInfo = std::map<std::string, std::string>;

// When the configured hostname is empty or equal to this placeholder, the container query falls
// back to the shared "crlvn" filter. siteDetails swaps it out of AppBindSourcePath for the real
// host.
constexpr const char* kPlaceholderHost = "default.default";

// The site directories below ROOT/sites, by name.
std::vector<std::pair<std::string, std::string>> siteDirs(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> sites;
  auto entries = util::ListDirSorted(util::NormalizePath(root + "/sites"));
  // A missing or unreadable sites directory gives an empty list rather than an error, so callers
  // simply see no sites.
  if (!entries) return sites;
  for (const auto& entry : *entries) {
    // Entries that util::IsRealDirectory rejects are skipped and never reach the list.
    if (!util::IsRealDirectory(entry)) continue;
    // Each pair is (directory name, normalized full path). Callers treat the name as the site
    // hostname and pass it to HostnameToSlug.
    sites.emplace_back(platform::PathString(entry.path().filename()),
                       util::NormalizePath(platform::PathString(entry.path())));
  }
  return sites;
}

std::string value(const SiteInfo& info, const std::string& key) {
  auto it = info.find(key);
  // An absent key reads as an empty string, which callers treat as "not set", so an absent key and
  // an empty stored value behave the same.
  return it == info.end() ? "" : it->second;
}

}  // namespace

// Pads each cell on the right to its column width and joins the cells with three spaces; cells
// already at or past their width, and cells with no width entry, are left as they are. For
// example, row {"a","Up"} with widths {3,2} gives "a     Up". The three-space gap is why
// containerStatus adds 6 to its rule length for three columns.
std::string formatStatusRow(const std::vector<std::string>& row,
                            const std::vector<size_t>& widths) {
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line += "   ";
    std::string cell = row[i];
    if (i < widths.size() && cell.size() < widths[i]) cell.resize(widths[i], ' ');
    line += cell;
  }
  return line;
}

// Lists containers through docker ps, filtering by this site's slug when a real hostname is
// configured and by "crlvn" otherwise, and splits each output line on tabs into name, status and
// ports.
Result<std::vector<Row>> DockerizeExecutor::getRunningContainersRawData() const {
  const std::string& host = dh.Options.DockerizeWpHostname;
  const std::string filter = !host.empty() && host != kPlaceholderHost ? dh.SiteSlug : "crlvn";
  auto output = dockerize::RunCaptured(
      dockerize::DockerPsArgs(false, filter, "{{.Names}}\\t{{.Status}}\\t{{.Ports}}"));
  // A failure to launch the command and a non-zero exit both come back as errors, and
  // getRunningContainersWithExternalDB turns either one into an empty list.
  if (!output) return tl::unexpected(output.error());
  if (!output->ok()) return tl::unexpected(dockerize::ExitError(*output));
  std::vector<Row> rows;
  // Trimming the combined output first drops the trailing newline, so the split ends without an
  // empty item; blank inner lines are skipped just below.
  for (const std::string& line : util::Split(util::TrimSpace(output->combined()), "\n")) {
    if (util::TrimSpace(line).empty()) continue;
    Row fields = util::Split(line, "\t");
    // Keeping only three-field lines guarantees that row[0] to row[2] exist, which containerStatus
    // relies on when it indexes rows.
    if (fields.size() == 3) rows.push_back(std::move(fields));
  }
  return rows;
}

// Adds a row for each site that uses an external database, placed directly after that site's php
// container row, because the external database has no container of its own for docker ps to list.
// Any docker error returns an empty list.
std::vector<Row> DockerizeExecutor::getRunningContainersWithExternalDB() const {
  auto raw = getRunningContainersRawData();
  if (!raw) return {};
  std::map<std::string, Row> prepared;
  for (const auto& [name, dir] : siteDirs(dh.ParentWorkingPath)) {
    if (!util::IsFileExists(dir + "/docker-compose.yml")) continue;
    auto stored = dockerize::LoadEnvFile(dir);
    // Only sites that have a docker-compose.yml and a loadable env file with ExternalDB set, a
    // non-empty host and a positive port get a prepared row.
    if (!stored || !stored->ExternalDB || stored->DBHost.empty() || stored->DbPort <= 0) continue;
    const std::string slug = dockerize::HostnameToSlug(name);
    prepared[slug] = {"crlvn-" + slug + "-externaldb", "Active",
                      stored->DBHost + ":" + std::to_string(stored->DbPort)};
  }
  std::vector<Row> rows;
  for (const Row& row : *raw) {
    rows.push_back(row);
    const std::string& name = row[0];
    // Only php containers anchor the extra row. For example, "crlvn-blog-test-php" is reduced to
    // "blog-test" by stripping the prefix and the suffix, and it matches only if that equals the
    // slug HostnameToSlug gave for the directory.
    if (!util::Contains(name, "-php")) continue;
    std::string slug = name;
    if (slug.rfind("crlvn-", 0) == 0) slug = slug.substr(6);
    if (slug.size() >= 4 && slug.compare(slug.size() - 4, 4, "-php") == 0) {
      slug = slug.substr(0, slug.size() - 4);
    }
    if (auto it = prepared.find(slug); it != prepared.end()) {
      rows.push_back(it->second);
      // Erasing the entry after use adds each external-database row at most once, even if several
      // php containers reduce to the same slug.
      prepared.erase(it);
    }
  }
  return rows;
}

// After removing "crlvn-", the slug is everything before the last dash, so "crlvn-my-site-nginx"
// gives "my-site". Names with no dash, or with a dash only in first position, add nothing, and any
// docker error returns an empty set, so every site then looks not running.
std::set<std::string> DockerizeExecutor::getRunningContainerSlugs() const {
  std::set<std::string> slugs;
  auto output = dockerize::RunCaptured(dockerize::DockerPsArgs(false, "crlvn", "{{.Names}}"));
  if (!output || !output->ok()) return slugs;
  for (const std::string& line : util::Split(output->out, "\n")) {
    std::string name = util::TrimSpace(line);
    if (name.rfind("crlvn-", 0) == 0) name = name.substr(6);
    size_t dash = name.rfind('-');
    if (dash != std::string::npos && dash > 0) slugs.insert(name.substr(0, dash));
  }
  return slugs;
}

// Walks the site directories and skips any whose slug has a running container. The rest are sorted
// into stopped sites (with docker-compose.yml) and disabled sites (with only the disabled compose
// file), and directories with neither file are left out. Each info map holds the hostname and
// status, plus the IP and the positive ports when the env file loads.
std::pair<std::vector<SiteInfo>, std::vector<SiteInfo>>
DockerizeExecutor::getStoppedAndDisabledSitesInfo() const {
  std::vector<SiteInfo> stopped;
  std::vector<SiteInfo> disabled;
  const std::set<std::string> running = getRunningContainerSlugs();
  for (const auto& [name, dir] : siteDirs(dh.ParentWorkingPath)) {
    if (running.count(dockerize::HostnameToSlug(name))) continue;
    const bool hasCompose = util::IsFileExists(dir + "/docker-compose.yml");
    // docker-compose.yml takes precedence: a directory holding both compose files counts as
    // stopped, not disabled.
    const bool isDisabled =
        util::IsFileExists(dockerize::DisabledComposeFileIn(dir)) && !hasCompose;
    if (!isDisabled && !hasCompose) continue;
    SiteInfo info = {{"hostname", name}, {"status", isDisabled ? "Disabled" : "Stopped"}};
    if (auto stored = dockerize::LoadEnvFile(dir)) {
      info["CONTAINER_IP"] = stored->ContainerIP;
      const std::pair<const char*, int> ports[] = {{"NGINX_PORT", stored->HTTPPort},
                                                   {"NGINX_PORT_2", stored->HTTPSPort},
                                                   {"MARIADB_PORT", stored->DbPort},
                                                   {"MAILPIT_PORT", stored->MailpitHttpPort}};
      for (const auto& [key, port] : ports) {
        // Ports of zero or below are left out of the map, and getDisabledContainersRows reads a
        // missing key as "no such container".
        if (port > 0) info[key] = std::to_string(port);
      }
    }
    (isDisabled ? disabled : stopped).push_back(std::move(info));
  }
  return {stopped, disabled};
}

// Rebuilds the rows docker ps would show for a site that is not running, using its saved ports. An
// nginx row appears only when an HTTP or HTTPS port is known, and its ports cell is empty unless
// the IP is known too. The php row is always added. An external database comes first with status
// "N/A"; otherwise a mariadb row needs both a port and the IP. For example, NGINX_PORT 8080 gives
// "IP:8080->80/tcp".
std::vector<Row> DockerizeExecutor::getDisabledContainersRows(const SiteInfo& info) const {
  std::string status = value(info, "status");
  if (status.empty()) status = "Stopped";
  const std::string ip = value(info, "CONTAINER_IP");
  const std::string host = value(info, "hostname");
  const std::string slug = dockerize::HostnameToSlug(host);
  const std::string http = value(info, "NGINX_PORT");
  const std::string https = value(info, "NGINX_PORT_2");
  std::vector<Row> rows;
  if (!http.empty() || !https.empty()) {
    std::vector<std::string> ports;
    if (!http.empty() && !ip.empty()) ports.push_back(fmt::sprintf("%s:%s->80/tcp", ip, http));
    if (!https.empty() && !ip.empty()) ports.push_back(fmt::sprintf("%s:%s->443/tcp", ip, https));
    rows.push_back({"crlvn-" + slug + "-nginx", status, util::Join(ports, ", ")});
  }
  rows.push_back({"crlvn-" + slug + "-php", status, "9000/tcp"});
  // The env file is read again here, from the hostname, because the info map does not carry the
  // external-database fields.
  auto stored =
      dockerize::LoadEnvFile(util::NormalizePath(dh.ParentWorkingPath + "/sites/" + host));
  const std::string mariadb = value(info, "MARIADB_PORT");
  if (stored && stored->ExternalDB && !stored->DBHost.empty() && stored->DbPort > 0) {
    rows.push_back({"crlvn-" + slug + "-externaldb", "N/A",
                    stored->DBHost + ":" + std::to_string(stored->DbPort)});
  } else if (!mariadb.empty() && !ip.empty()) {
    rows.push_back(
        {"crlvn-" + slug + "-mariadb", status, fmt::sprintf("%s:%s->3306/tcp", ip, mariadb)});
  }
  const std::string mailpit = value(info, "MAILPIT_PORT");
  if (!mailpit.empty() && !ip.empty()) {
    rows.push_back({"crlvn-" + slug + "-mailpit", status,
                    fmt::sprintf("1025/tcp, 1110/tcp, %s:%s->8025/tcp", ip, mailpit)});
  }
  return rows;
}

// Running rows come from docker, while stopped and disabled rows are rebuilt from site files. JSON
// mode returns every row tagged with its group, even when the list is empty. Text mode prints one
// table whose column widths fit both the header and every row.
Result<void> DockerizeExecutor::containerStatus() {
  std::vector<Row> running = getRunningContainersWithExternalDB();
  auto [stoppedSites, disabledSites] = getStoppedAndDisabledSitesInfo();
  std::vector<Row> stopped;
  std::vector<Row> disabled;
  for (const SiteInfo& info : stoppedSites) {
    for (Row& row : getDisabledContainersRows(info)) stopped.push_back(std::move(row));
  }
  for (const SiteInfo& info : disabledSites) {
    for (Row& row : getDisabledContainersRows(info)) disabled.push_back(std::move(row));
  }
  if (json) {
    nlohmann::json containers = nlohmann::json::array();
    const std::pair<const char*, const std::vector<Row>*> groups[] = {
        {"running", &running}, {"stopped", &stopped}, {"disabled", &disabled}};
    for (const auto& [group, rows] : groups) {
      for (const Row& row : *rows) {
        // Indexing row[0] to row[2] is valid because every row built above has exactly three
        // cells.
        containers.push_back(
            {{"name", row[0]}, {"status", row[1]}, {"ports", row[2]}, {"group", group}});
      }
    }
    jsonResult = nlohmann::json{{"containers", std::move(containers)}};
    return {};
  }
  // JSON mode has already returned, so only text output reports an empty table as a NotFound
  // error.
  if (running.empty() && stopped.empty() && disabled.empty()) {
    return fail(dockerize::Prefixed(
                    "No running containers found.\nRun 'list' command to display available site."),
                ErrorKind::NotFound);
  }
  const Row header = {"CONTAINER", "STATUS", "PORTS"};
  std::vector<size_t> widths(3, 0);
  for (const auto* group : {&running, &stopped, &disabled}) {
    for (const Row& row : *group) {
      for (size_t i = 0; i < 3; ++i) widths[i] = std::max(widths[i], row[i].size());
    }
  }
  for (size_t i = 0; i < 3; ++i) widths[i] = std::max(widths[i], header[i].size());
  // The rule spans all columns plus the two three-space gaps; for example, widths 20, 10 and 15
  // give 51 dashes.
  const std::string rule(widths[0] + widths[1] + widths[2] + 6, '-');
  printlnMsg(formatStatusRow(header, widths));
  printlnMsg(rule);
  for (const Row& row : running) printlnMsg(formatStatusRow(row, widths));
  // A rule is printed between groups only when rows were printed above it, so an empty group never
  // leaves two rules in a row.
  if (!stopped.empty() && !running.empty()) printlnMsg(rule);
  for (const Row& row : stopped) printlnMsg(formatStatusRow(row, widths));
  if (!disabled.empty() && (!running.empty() || !stopped.empty())) printlnMsg(rule);
  for (const Row& row : disabled) printlnMsg(formatStatusRow(row, widths));
  return {};
}

// Builds one site's details from its nginx document root, its env file and a check for a running
// container. The "/var/www" part of the root is replaced with the bind source path for this host,
// so the path refers to the host-side directory. The HTTPS port defaults to 443 and the HTTP port
// to 0, and a zero HTTP port means no httpUrl is set.
SiteDetails DockerizeExecutor::siteDetails(const std::string& host,
                                           const std::string& documentRoot) const {
  SiteDetails d;
  d.host = host;
  d.siteDir = util::NormalizePath(dh.ParentWorkingPath + "/sites/" + host);
  const std::string bind = util::ReplaceAll(dh.AppBindSourcePath, kPlaceholderHost, host);
  std::string hostPath = documentRoot;
  if (size_t at = hostPath.find("/var/www"); at != std::string::npos) {
    // Only the first "/var/www" is replaced, and 8 is that prefix's length.
    hostPath.replace(at, 8, bind);
  }
  d.path = util::GetRelativePath(hostPath);
  d.httpsPort = 443;
  if (auto stored = dockerize::LoadEnvFile(d.siteDir)) {
    d.envFile = util::GetRelativePath(dockerize::EnvFilePath(d.siteDir));
    if (stored->HTTPSPort > 0) d.httpsPort = stored->HTTPSPort;
    // Negative stored ports are clamped to 0, which siteJson then writes as null.
    d.httpPort = std::max(stored->HTTPPort, 0);
    d.containerIp = stored->ContainerIP;
    d.phpVersion = stored->PHPVersion;
    d.externalDb = stored->ExternalDB;
    // For a local database, the container IP is used as the database host.
    d.dbHost = stored->ExternalDB ? stored->DBHost : stored->ContainerIP;
    d.dbPort = std::max(stored->DbPort, 0);
    d.dbName = stored->DBName;
    if (!stored->DisableMailpit && !d.containerIp.empty() && stored->MailpitHttpPort > 0) {
      d.mailpitUrl = fmt::sprintf("http://%s:%d", d.containerIp, stored->MailpitHttpPort);
    }
  }
  d.url = adjustSiteUrl("https://" + host, d.httpsPort);
  d.adminUrl = d.url + "/wp-admin/";
  if (d.httpPort > 0) {
    d.httpUrl = "http://" + host + (d.httpPort == 80 ? "" : ":" + std::to_string(d.httpPort));
  }
  d.running = dockerize::IsContainerRunning("crlvn-" + dockerize::HostnameToSlug(host));
  const std::string word = d.running ? "Running" : "Stopped";
  // The states are checked in priority order: a missing root path, then a missing compose file,
  // then disabled. A site with both compose files counts as disabled here, whereas
  // getStoppedAndDisabledSitesInfo treats it as stopped.
  if (!util::IsDirExists(hostPath)) {
    d.state = "missing_root_path";
    d.status = "Missing root path - " + word;
  } else if (!util::IsFileExists(d.siteDir + "/docker-compose.yml") &&
             !util::IsFileExists(dockerize::DisabledComposeFileIn(d.siteDir))) {
    d.state = "missing_compose_file";
    d.status = "Missing compose file - " + word;
  } else if (util::IsFileExists(dockerize::DisabledComposeFileIn(d.siteDir))) {
    d.state = "disabled";
    d.status = "Disabled - " + word;
  } else {
    d.state = "enabled";
    d.status = "Enabled - " + word;
  }
  return d;
}

namespace {

// An empty text or a zero number as JSON null.
nlohmann::json orNull(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}
nlohmann::json orNull(int number) {
  // Port 0 marks an unset port, because siteDetails clamps negative ports to zero.
  return number == 0 ? nlohmann::json(nullptr) : nlohmann::json(number);
}

nlohmann::json siteJson(const SiteDetails& d) {
  // https_port, external, running, state and status are never null; empty texts and zero ports
  // become null.
  return {{"host", d.host},
          {"url", d.url},
          {"admin_url", d.adminUrl},
          {"http_url", orNull(d.httpUrl)},
          {"mailpit_url", orNull(d.mailpitUrl)},
          {"path", d.path},
          {"site_dir", d.siteDir},
          {"env_file", orNull(d.envFile)},
          {"container_ip", orNull(d.containerIp)},
          {"php_version", orNull(d.phpVersion)},
          {"http_port", orNull(d.httpPort)},
          {"https_port", d.httpsPort},
          {"database",
           {{"host", orNull(d.dbHost)},
            {"port", orNull(d.dbPort)},
            {"name", orNull(d.dbName)},
            {"external", d.externalDb}}},
          {"running", d.running},
          {"state", d.state},
          {"status", d.status}};
}

// The detail lines of one named site, labels as wide as the list's.
std::string siteDetailText(const SiteDetails& d) {
  auto or_ = [](const std::string& text, const char* none) {
    return text.empty() ? std::string(none) : text;
  };
  std::string db = "(unknown)";
  // With no database host the line stays "(unknown)". For example, host dbhost, port 3306,
  // external and name wp give "dbhost:3306 (outside server), database wp".
  if (!d.dbHost.empty()) {
    db = d.dbHost + (d.dbPort > 0 ? ":" + std::to_string(d.dbPort) : "");
    if (d.externalDb) db += " (outside server)";
    if (!d.dbName.empty()) db += ", database " + d.dbName;
  }
  std::string text =
      fmt::sprintf("Host   : %s\nURL    : %s\nAdmin  : %s\n", d.host, d.url, d.adminUrl);
  if (!d.httpUrl.empty()) text += fmt::sprintf("HTTP   : %s\n", d.httpUrl);
  text += fmt::sprintf("Mailpit: %s\n", or_(d.mailpitUrl, "(off)"));
  text += fmt::sprintf("Path   : %s\n", d.path);
  text += fmt::sprintf("DB     : %s\n", db);
  text += fmt::sprintf("PHP    : %s\n", or_(d.phpVersion, "(unknown)"));
  text += fmt::sprintf("Env    : %s\n", or_(d.envFile, "(missing)"));
  text += fmt::sprintf("Status : %s\n", d.status);
  return text;
}

}  // namespace

// Reads the host and root pairs from the parent nginx configs and passes their errors through with
// the same kind. With no hosts, text mode fails with NotFound, while JSON mode returns an empty
// list with zero counts. A hostname option keeps only that host, which can leave an empty list
// without an error.
Result<void> DockerizeExecutor::siteList() {
  auto hosts = dh.GetHostRootPathFromParentNginxConfigs();
  if (!hosts)
    return fail(dockerize::Prefixed("Failed to list sites.: " + hosts.error().message),
                hosts.error().kind);
  if (hosts->empty() && !json) {
    return fail(
        dockerize::Prefixed(fmt::sprintf(
            "No WordPress sites available. Use `%s add <url>` to create one.", appInfo.Name)),
        ErrorKind::NotFound);
  }
  std::vector<SiteDetails> sites;
  for (const auto& [host, root] : *hosts) {
    if (hasHostname() && host != dh.Options.DockerizeWpHostname) continue;
    sites.push_back(siteDetails(host, root));
  }
  int runningCount = 0, disabledCount = 0, missingCount = 0;
  for (const SiteDetails& d : sites) {
    if (d.running) ++runningCount;
    if (d.state == "disabled") ++disabledCount;
    // Both "missing_root_path" and "missing_compose_file" count as missing.
    if (d.state.rfind("missing_", 0) == 0) ++missingCount;
  }
  const int total = static_cast<int>(sites.size());
  // The stopped count is simply the total minus the running count, so disabled and missing sites
  // are also counted as running or stopped by their container state.
  const int stoppedCount = total - runningCount;
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const SiteDetails& d : sites) list.push_back(siteJson(d));
    jsonResult = nlohmann::json{{"sites", std::move(list)},  {"total", total},
                                {"running", runningCount},   {"stopped", stoppedCount},
                                {"disabled", disabledCount}, {"missing", missingCount}};
    return {};
  }
  printSeparator();
  printlnMsg("Available WordPress Sites:\n");
  for (const SiteDetails& d : sites) {
    // A named site gets every detail; the whole list one block of four.
    printlnMsg(hasHostname() ? siteDetailText(d)
                             : fmt::sprintf("Host   : %s\nURL    : %s\nPath   : %s\nStatus : %s\n",
                                            d.host, d.url, d.path, d.status));
  }
  std::string summary =
      fmt::sprintf("Total: %d, Running: %d, Stopped: %d", total, runningCount, stoppedCount);
  if (disabledCount > 0) summary += fmt::sprintf(", Disabled: %d", disabledCount);
  if (missingCount > 0) summary += fmt::sprintf(", Missing: %d", missingCount);
  printlnMsg(summary);
  printSeparator();
  return {};
}

void DockerizeExecutor::displayComposeData(const std::map<std::string, std::string>& data) const {
  if (data.empty()) {
    printlnMsg("No data found in compose file");
    return;
  }
  size_t width = 0;
  // Keys are padded to the longest key through %-*s, and the map yields them in sorted order. For
  // example, keys "a" and "image" print "a     : ..." and "image : ...".
  for (const auto& [key, text] : data) width = std::max(width, key.size());
  for (const auto& [key, text] : data) {
    writeRaw(fmt::sprintf("%-*s : %s\n", static_cast<int>(width), key, text));
  }
}

}  // namespace coralvane::sites
