// Address and port reconciliation of the commands that start containers.
#include <fmt/printf.h>

#include "dockerize/container.h"
#include "dockerize/env_file.h"
#include "dockerize/prefixed.h"
#include "platform/fs.h"
#include "sites/docker_advice.h"
#include "sites/dockerize_executor.h"
#include "sites/dockerize_site_url.h"
#include "util/dir_entries.h"
#include "util/format.h"
#include "util/net_probe.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::sites {
namespace {

// Connect timeout for every CheckIPv4PortOpen probe in this file; it caps how long one port check
// waits when nothing answers.
constexpr std::chrono::milliseconds kConnectProbe{500};

// A port counts as claimed only when one claim matches both the address and the port, so another
// site holding the same port on a different IP does not block it; an empty list claims nothing.
bool claimed(const std::vector<dockerize::SitePortClaim>& claims, const std::string& address,
             int port) {
  for (const auto& claim : claims) {
    if (claim.IP == address && claim.Port == port) return true;
  }
  return false;
}

}  // namespace

// Each fixed list is tried in the order written; the function-local static is built once, so the
// returned reference, which PortCheck keeps as a pointer, stays valid for the whole run.
const std::vector<int>& HttpFallbackPorts() {
  static const std::vector<int> ports = {8844, 8845, 8846, 8855, 8866,
                                         8877, 8878, 8879, 8888, 8889};
  return ports;
}
const std::vector<int>& HttpsFallbackPorts() {
  static const std::vector<int> ports = {4444, 4445, 4446, 4455, 4456,
                                         4466, 4467, 4468, 4477, 4499};
  return ports;
}
const std::vector<int>& MariadbFallbackPorts() {
  static const std::vector<int> ports = {3344, 3345, 3346, 3355, 3356,
                                         3357, 3358, 3359, 3360, 3370};
  return ports;
}
const std::vector<int>& MailpitFallbackPorts() {
  static const std::vector<int> ports = {8044, 8045, 8046, 8055, 8056,
                                         8066, 8067, 8077, 8088, 8099};
  return ports;
}
// A hundred ports spaced 163 apart from 49152: i = 0 gives 49152, i = 1 gives 49315 and i = 99
// gives 65289, so every entry stays inside the dynamic range 49152–65535.
const std::vector<int>& RandomFallbackPorts() {
  static const std::vector<int> ports = [] {
    std::vector<int> list;
    for (int i = 0; i < 100; ++i) list.push_back(49152 + 163 * i);
    return list;
  }();
  return ports;
}

// Searches in two passes. The first goes through the service's fixed list and takes the first port
// that no other site claims on this address and that isFree accepts there. The second only looks
// at ports of the shared random list that isFreeAnywhere accepts. wasRandom must point at a valid
// bool; it is cleared up front so nullopt and fixed-list results report false, and it is set only
// when a port comes from the random pass.
std::optional<int> chooseFallbackPort(const std::string& address,
                                      const std::vector<dockerize::SitePortClaim>& claims,
                                      const std::vector<int>& fallbacks,
                                      const std::function<bool(const std::string&, int)>& isFree,
                                      const std::function<bool(int)>& isFreeAnywhere,
                                      bool* wasRandom) {
  *wasRandom = false;
  for (int port : fallbacks) {
    if (!claimed(claims, address, port) && isFree(address, port)) return port;
  }
  for (int port : RandomFallbackPorts()) {
    if (!isFreeAnywhere(port)) continue;
    if (claimed(claims, address, port)) return std::nullopt;
    *wasRandom = true;
    return port;
  }
  return std::nullopt;
}

// Fetches the map from container name to its listening "address:port" strings at most once per
// executor and caches it. A failed fetch is not cached, so that call gets nullptr and the next
// call tries again.
const std::map<std::string, std::vector<std::string>>* DockerizeExecutor::listeningAddrs() {
  if (!containersListeningAddrs) {
    auto listed = dockerize::GetContainersListeningAddresses();
    if (!listed) return nullptr;
    containersListeningAddrs = std::move(*listed);
  }
  return &*containersListeningAddrs;
}

bool DockerizeExecutor::isOwnContainerPort(const std::string& container, const std::string& address,
                                           int port) {
  const auto* addrs = listeningAddrs();
  if (addrs == nullptr) return false;
  auto it = addrs->find(container);
  if (it == addrs->end()) return false;
  const std::string wanted = address + ":" + std::to_string(port);
  return std::find(it->second.begin(), it->second.end(), wanted) != it->second.end();
}

// Runs two checks in order: the stored dh.Options address must belong to a local network
// interface, then IsLoopbackIPConfigured must accept it. The second failure message fills the
// address into the alias command it suggests.
Result<void> DockerizeExecutor::validateContainerIpExists() const {
  const std::string& ip = dh.Options.DockerizeContainerIP;
  if (!util::IsIpExistsOnLocalDevice(ip)) {
    return fail(dockerize::Prefixed(fmt::sprintf(
                    "Container IP address %s does not exist on this device.\nPlease ensure the IP "
                    "address is assigned to a network interface on your computer.",
                    ip)),
                ErrorKind::InvalidInput);
  }
  if (!dockerize::IsLoopbackIPConfigured(ip)) {
    return fail(dockerize::Prefixed(fmt::sprintf(
                    "Container IP address %s is not configured on macOS.\n\nmacOS requires "
                    "explicit loopback IP aliases. Please run:\n  sudo ifconfig lo0 alias %s "
                    "netmask 255.255.255.255\n\nOr use --skip-macos-auto-ip flag to use "
                    "port-based separation instead.",
                    ip, ip)),
                ErrorKind::InvalidInput);
  }
  return {};
}

// Reads the requested address from options, skips addresses outside IsIPInRange, and fails only
// when another site's env file already uses it. The current host name is excluded from every
// lookup, so keeping the site's own address passes.
Result<void> DockerizeExecutor::validateContainerIpNotClaimedBySite() const {
  const std::string& ip = options->DockerizeContainerIP;
  const std::string& own = dh.Options.DockerizeWpHostname;
  if (!dockerize::IsIPInRange(ip)) return {};
  if (dockerize::GetAllUsedIPsFromEnvFiles(dh.ParentWorkingPath, own).count(ip) == 0) return {};
  std::string holder;
  // The first claim on the address names the holder; when the env files list the address but no
  // claim does, the message says "another site".
  for (const auto& claim : dockerize::GetAllSitesPortClaims(dh.ParentWorkingPath, own)) {
    if (claim.IP == ip) {
      holder = claim.Hostname;
      break;
    }
  }
  // With a next free address, the advice gives it as a ready --container-ip value; without one, it
  // shows a placeholder.
  auto alternative = dockerize::GetNextAvailableIPFromEnvFiles(ip, dh.ParentWorkingPath, own);
  std::string advice =
      alternative ? fmt::sprintf(
                        "You can either:\n  - Use the next available IP: --container-ip=%s\n  - "
                        "Remove the --container-ip flag to auto-assign an available IP",
                        *alternative)
                  : std::string(
                        "You can either:\n  - Use a different IP: --container-ip=<available-ip>\n "
                        " - Remove the --container-ip flag to auto-assign an available IP");
  std::string message =
      holder.empty()
          ? fmt::sprintf("The IP address %s is already in use by another site.\n\n%s", ip, advice)
          : fmt::sprintf("The IP address %s is already in use by '%s'.\n\n%s", ip, holder, advice);
  return fail(dockerize::Prefixed(message), ErrorKind::InvalidInput);
}

Result<void> DockerizeExecutor::validateNoExternalServicesOnIP() const {
  const std::string& command = options->DockerizeCmd;
  // Only add, start and restart are checked; every other command passes without probing.
  if (command != "add" && command != "start" && command != "restart") return {};
  const std::string& ip = dh.Options.DockerizeContainerIP;
  auto services = dockerize::CheckExternalServicesOnIP(ip);
  if (services.empty()) return {};
  std::vector<std::string> lines;
  for (const auto& service : services) {
    lines.push_back(
        fmt::sprintf("  - %s (port %d): %s", service.PortName, service.Port, service.ServiceName));
  }
  return fail(dockerize::Prefixed(fmt::sprintf(
                  "Cannot start site. External services are using IP %s:\n%s\n\nPlease stop these "
                  "services or delete the site and recreate it to assign a new IP.",
                  ip, util::Join(lines, "\n"))),
              ErrorKind::InvalidInput);
}

// Lists the ports the site would bind on the stored address: HTTP and HTTPS always, MariaDB unless
// the database is external, and Mailpit unless it is disabled. Every entry is checked before
// failing, so the message names all conflicts at once.
Result<void> DockerizeExecutor::validateContainerIpPortsAvailability() {
  const types::Options& d = dh.Options;
  const std::string& ip = d.DockerizeContainerIP;
  struct Entry {
    int port;
    std::string label;
    std::string container;
  };
  std::vector<Entry> entries = {
      {d.DockerizeHttpPort, "HTTP (Nginx)", dh.GetContainerName("crlvn-nginx")},
      {d.DockerizeHttpsPort, "HTTPS (Nginx)", dh.GetContainerName("crlvn-nginx")}};
  if (!d.IsDockerizeExternalDB) {
    entries.push_back({d.DockerizeMariadbPort, "MariaDB", dh.GetContainerName("crlvn-mariadb")});
  }
  if (!d.IsDockerizeDisableMailpit) {
    entries.push_back(
        {d.DockerizeMailpitHttpPort, "Mailpit", dh.GetContainerName("crlvn-mailpit")});
  }
  std::vector<std::string> conflicts;
  for (const Entry& entry : entries) {
    // Ports the site's own container already listens on are skipped, so re-checking a running site
    // does not report itself.
    if (isOwnContainerPort(entry.container, ip, entry.port)) continue;
    bool answers = util::CheckIPv4PortOpen(ip, entry.port, kConnectProbe);
    if (!util::IsIPPortInUse(ip, entry.port)) continue;
    // A privileged port that cannot be bound while nothing answers only
    // says this process may not bind it.
    if (answers || entry.port >= 1024) {
      // Example: port 443 that cannot be bound while nothing answers is skipped. Port 8443 that
      // cannot be bound is a conflict whether or not anything answers, as is any port where
      // something answers.
      conflicts.push_back(fmt::sprintf("%s (port %d)", entry.label, entry.port));
    }
  }
  if (conflicts.empty()) return {};
  // The joiner repeats "\n  - " because the format already puts "  - " before the first conflict.
  return fail(dockerize::Prefixed(fmt::sprintf(
                  "Cannot use container IP address %s.\nThe following ports are already in use on "
                  "this IP:\n  - %s\n\nPlease choose a different IP address or stop the services "
                  "using these ports.",
                  ip, util::Join(conflicts, "\n  - "))),
              ErrorKind::InvalidInput);
}

// Decides in order. A port the site's own container listens on is kept. A port another site claims
// on the same address is switched. Any other port is switched only when something answers a
// connection and it also cannot be bound; otherwise it is kept.
Result<void> DockerizeExecutor::validatePortAvailability(const PortCheck& check) {
  const std::string& ip = dh.Options.DockerizeContainerIP;
  if (isOwnContainerPort(check.container, ip, check.port)) return {};
  auto claims =
      dockerize::GetAllSitesPortClaims(dh.ParentWorkingPath, dh.Options.DockerizeWpHostname);
  for (const auto& claim : claims) {
    if (claim.IP == ip && claim.Port == check.port) {
      return switchToAvailablePort(ip, claims, check,
                                   fmt::sprintf("%s port %d on IP %s is claimed by site '%s'.",
                                                check.label, check.port, ip, claim.Hostname));
    }
  }
  if (util::CheckIPv4PortOpen(ip, check.port, kConnectProbe) &&
      util::IsIPPortInUse(ip, check.port)) {
    return switchToAvailablePort(
        ip, claims, check,
        fmt::sprintf("%s port %d is already in use on IP %s.", check.label, check.port, ip));
  }
  return {};
}

Result<void> DockerizeExecutor::switchToAvailablePort(
    const std::string& address, const std::vector<dockerize::SitePortClaim>& claims,
    const PortCheck& check, const std::string& reason) const {
  bool random = false;
  auto port = chooseFallbackPort(
      address, claims, *check.fallbacks,
      [](const std::string& ip, int p) { return !util::IsIPPortInUse(ip, p); },
      [](int p) { return !util::IsPortInUse(p); }, &random);
  if (!port) {
    return fail(
        dockerize::Prefixed(reason +
                            "\nUnable to find an available port. Please choose a different port or "
                            "stop the service using this port."),
        ErrorKind::InvalidInput);
  }
  if (random) {
    printlnMsg(reason +
               fmt::sprintf(" All fallback ports are also in use.\nAutomatically generated random "
                            "port: %d",
                            *port));
  } else {
    printlnMsg(reason + fmt::sprintf(" Automatically switching to port %d.", *port));
  }
  check.set(*port);
  return {};
}

// Each wrapper passes the current port, the container that would own it, the message label, the
// service's fallback list and a setter. The HTTP and HTTPS setters write only dh.Options, while
// the MariaDB and Mailpit setters also write options.
Result<void> DockerizeExecutor::validateHttpPortAvailability() {
  return validatePortAvailability({dh.Options.DockerizeHttpPort, dh.GetContainerName("crlvn-nginx"),
                                   "HTTP", &HttpFallbackPorts(),
                                   [this](int port) { dh.Options.DockerizeHttpPort = port; }});
}

Result<void> DockerizeExecutor::validateHttpsPortAvailability() {
  return validatePortAvailability(
      {dh.Options.DockerizeHttpsPort, dh.GetContainerName("crlvn-nginx"), "HTTPS",
       &HttpsFallbackPorts(), [this](int port) { dh.Options.DockerizeHttpsPort = port; }});
}

Result<void> DockerizeExecutor::validateMariadbPortAvailability() {
  return validatePortAvailability({dh.Options.DockerizeMariadbPort,
                                   dh.GetContainerName("crlvn-mariadb"), "MariaDB",
                                   &MariadbFallbackPorts(), [this](int port) {
                                     dh.Options.DockerizeMariadbPort = port;
                                     options->DockerizeMariadbPort = port;
                                   }});
}

Result<void> DockerizeExecutor::validateMailpitPortAvailability() {
  return validatePortAvailability({dh.Options.DockerizeMailpitHttpPort,
                                   dh.GetContainerName("crlvn-mailpit"), "Mailpit HTTP",
                                   &MailpitFallbackPorts(), [this](int port) {
                                     dh.Options.DockerizeMailpitHttpPort = port;
                                     options->DockerizeMailpitHttpPort = port;
                                   }});
}

// Acts only when a custom address was given and differs from the stored one. Both validations run
// before the copy into dh.Options, so a failure leaves the stored address in place.
Result<void> DockerizeExecutor::applyContainerIpChanges() {
  if (!state.isContainerIpCustom ||
      options->DockerizeContainerIP == dh.Options.DockerizeContainerIP) {
    return {};
  }
  CV_TRY(validateContainerIpExists());
  CV_TRY(validateContainerIpPortsAvailability());
  if (options->DockerizeContainerIP != dh.Options.DockerizeContainerIP) {
    dh.Options.DockerizeContainerIP = options->DockerizeContainerIP;
  }
  return {};
}

void DockerizeExecutor::applyHttpsPortChanges() {
  if (!state.isNginxHttpsPortCustom ||
      options->DockerizeHttpsPort == dh.Options.DockerizeHttpsPort) {
    return;
  }
  dh.Options.DockerizeHttpsPort = options->DockerizeHttpsPort;
  auto names = dh.GetHostRootPathFromNginxConfigs();
  // A failed lookup counts as zero; siteRequirePortChange is set only for a positive count and is
  // otherwise left untouched.
  int count = names ? static_cast<int>(names->size()) : 0;
  options->DockerizeWpSiteUrl =
      adjustSiteUrl(options->DockerizeWpSiteUrl, options->DockerizeHttpsPort);
  dh.Options.DockerizeWpSiteUrl = options->DockerizeWpSiteUrl;
  if (count > 0) state.siteRequirePortChange = count;
}

// Scans the directories under <parent>/sites in sorted order, skipping entries IsRealDirectory
// rejects and those without an env file or a stored container address. For each remaining site it
// records the external services on that site's address. A missing sites directory yields an empty
// result.
ExternalConflicts DockerizeExecutor::checkAllSitesExternalServices() const {
  ExternalConflicts conflicts;
  auto entries = util::ListDirSorted(util::NormalizePath(dh.ParentWorkingPath + "/sites"));
  if (!entries) return conflicts;
  for (const auto& entry : *entries) {
    if (!util::IsRealDirectory(entry)) continue;
    auto stored = dockerize::LoadEnvFile(util::NormalizePath(platform::PathString(entry.path())));
    if (!stored || stored->ContainerIP.empty()) continue;
    auto services = dockerize::CheckExternalServicesOnIP(stored->ContainerIP);
    if (services.empty()) continue;
    // Keyed by the directory name and created only after services were found, so each key holds at
    // least one line such as "HTTP (port 80) used by <service>".
    std::vector<std::string>& shown = conflicts[platform::PathString(entry.path().filename())];
    for (const auto& service : services) {
      shown.push_back(fmt::sprintf("%s (port %d) used by %s", service.PortName, service.Port,
                                   service.ServiceName));
    }
  }
  return conflicts;
}

void DockerizeExecutor::printExternalServiceConflicts(const ExternalConflicts& conflicts) const {
  if (conflicts.empty()) return;
  std::vector<std::string> lines;
  std::string hintPort = "80";
  for (const auto& [site, entries] : conflicts) {
    lines.push_back(fmt::sprintf("  - %s: %s", site, util::Join(entries, ", ")));
  }
  // The hint port is the text between the first "(port " and the next ")" in the first site's
  // entries, six characters past the opening. "HTTP (port 8080) used by x" gives "8080"; without
  // that pattern the hint stays "80".
  const std::string joined = util::Join(conflicts.begin()->second, ", ");
  if (size_t open = joined.find("(port "); open != std::string::npos) {
    size_t close = joined.find(')', open);
    if (close != std::string::npos) hintPort = joined.substr(open + 6, close - open - 6);
  }
  printSeparator();
  printlnMsg(fmt::sprintf(
      "The following sites could not start due to conflict with external services:\n%s\n\nPlease "
      "stop these services or delete the affected sites and recreate them\nto assign new "
      "IPs.\n\n%s",
      util::Join(lines, "\n"), portLookupAdvice(platform::CurrentSystem(), hintPort)));
  printSeparator();
}

}  // namespace coralvane::sites
