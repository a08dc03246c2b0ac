/*
 * Picks loopback addresses in 127.3.2.x for sites and reports port conflicts. Used addresses come
 * either from the `docker ps` output of crlvn containers or from the environment files of sibling
 * directories under ROOT/sites. searchIPRange walks from the start up to .254, optionally wrapping
 * from .1, and asks a caller-supplied predicate at each address. Probing connects to each
 * well-known port in turn, so a candidate can cost up to four probes. Other sites' port claims
 * come from their environment files, else from their compose file text.
 */
#include "dockerize/addresses.h"

#include <fmt/printf.h>

#include <algorithm>

#include "dockerize/compose_names.h"
#include "dockerize/docker_cli.h"
#include "dockerize/env_file.h"
#include "dockerize/files.h"
#include "env/env.h"
#include "platform/fs.h"
#include "platform/net_probe.h"
#include "util/dir_entries.h"
#include "util/net_probe.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::dockerize {
namespace {

// Timeout of one connect probe in isIPPortListening; it bounds each well-known port check on a
// candidate address.
constexpr std::chrono::milliseconds kConnectProbe{500};

std::string rangeText() { return fmt::sprintf("%s.1 - %s.254", kIPRangePrefix, kIPRangePrefix); }

// Empty text counts as not digits, so "127.3.2." fails IsIPInRange before stoi could throw on it.
bool isDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The last part of an in-range address.
int lastPart(const std::string& address) {
  return std::stoi(address.substr(address.rfind('.') + 1));
}

std::string addressWith(int last) { return fmt::sprintf("%s.%d", kIPRangePrefix, last); }

// The site directories below ROOT/sites other than the own one, by name.
std::vector<std::pair<std::string, std::string>> otherSites(const std::string& root,
                                                            const std::string& ownHost) {
  // A missing or unlistable sites directory yields no sites rather than an error, so the env-file
  // searches then treat every address as free.
  std::vector<std::pair<std::string, std::string>> sites;
  auto entries = util::ListDirSorted(util::NormalizePath(root + "/sites"));
  if (!entries) return sites;
  for (const auto& entry : *entries) {
    if (!util::IsRealDirectory(entry)) continue;
    std::string name = platform::PathString(entry.path().filename());
    // The own site is matched by directory name, so its own address never counts as used against
    // itself.
    if (name == ownHost) continue;
    sites.emplace_back(name, util::NormalizePath(platform::PathString(entry.path())));
  }
  return sites;
}

// Text parseInt does not accept gives 0, which ParseComposePortClaims treats as no host port.
int leadingNumber(std::string_view text) {
  auto number = parseInt(text);
  return number ? *number : 0;
}

// Names a container port by the well-known list; 3306 gives "MariaDB", 9000 gives "Unknown".
std::string serviceOfContainerPort(int port) {
  for (const WellKnownPort& known : WellKnownPorts()) {
    if (known.Port == port) return known.Name;
  }
  return "Unknown";
}

}  // namespace

// Order matters: the probes run in this order, and isIPPortsInUse stops at the first port that
// answers.
const std::vector<WellKnownPort>& WellKnownPorts() {
  static const std::vector<WellKnownPort> ports = {
      {80, "HTTP"}, {443, "HTTPS"}, {3306, "MariaDB"}, {8025, "Mailpit"}};
  return ports;
}

bool IsIPInRange(const std::string& address) {
  std::vector<std::string> parts = util::Split(address, ".");
  if (parts.size() != 4 || parts[0] != "127" || parts[1] != "3" || parts[2] != "2") return false;
  // The three-digit cap keeps stoi from overflowing; "0" and "255" pass here and are then rejected
  // by the 1 to 254 bound.
  if (!isDigits(parts[3]) || parts[3].size() > 3) return false;
  int last = std::stoi(parts[3]);
  return last >= 1 && last <= 254;
}

bool IsLoopbackIPConfigured(const std::string& address) {
  // Without the variable set to exactly "1" the interface check is skipped and every address
  // counts as configured.
  if (env::Get("CRLVNCLI_MACOS_IP_TEST") != "1") return true;
  // Only an address an interface really carries counts: loopback aliases
  // are not implied there.
  std::vector<std::string> local = platform::InterfaceAddresses();
  return std::find(local.begin(), local.end(), address) != local.end();
}

bool isIPPortListening(const std::string& address, int port) {
  return util::CheckIPv4PortOpen(address, port, kConnectProbe);
}

bool isIPPortsInUse(const std::string& address) {
  // Returns at the first answering port, so a busy address costs one probe per port up to that
  // one.
  for (const WellKnownPort& known : WellKnownPorts()) {
    if (isIPPortListening(address, known.Port)) return true;
  }
  return false;
}

std::set<std::string> ParseUsedIPs(std::string_view psOutput) {
  std::set<std::string> used;
  for (const std::string& line : util::Split(psOutput, "\n")) {
    std::vector<std::string> columns = util::Split(line, "|");
    // Lines without a second column, including an empty one, are skipped.
    if (columns.size() < 2) continue;
    for (const std::string& entry : util::Split(columns[1], ", ")) {
      size_t arrow = entry.find("->");
      if (arrow == std::string::npos) continue;
      std::vector<std::string> hostSide = util::Split(util::TrimSpace(entry.substr(0, arrow)), ":");
      if (hostSide.size() == 2 && IsIPInRange(hostSide[0])) used.insert(hostSide[0]);
    }
  }
  return used;
}

Result<std::set<std::string>> GetAllUsedIPs() {
  // The format string produces the NAMES|PORTS lines that ParseUsedIPs reads.
  auto output = RunCaptured(DockerPsArgs(false, "crlvn", "{{.Names}}|{{.Ports}}"));
  if (!output) return tl::unexpected(output.error());
  // A docker run that started but exited unsuccessfully is an error too, not an empty set.
  if (!output->ok()) return tl::unexpected(ExitError(*output));
  return ParseUsedIPs(output->out);
}

std::set<std::string> GetAllUsedIPsFromEnvFiles(const std::string& root,
                                                const std::string& ownHost) {
  std::set<std::string> used;
  // A site whose environment file cannot be loaded, or whose address is out of range, adds
  // nothing.
  for (const auto& [name, dir] : otherSites(root, ownHost)) {
    auto config = LoadEnvFile(dir);
    if (config && IsIPInRange(config->ContainerIP)) used.insert(config->ContainerIP);
  }
  return used;
}

Result<std::string> searchIPRange(const std::string& start, bool wrapAround,
                                  const std::function<bool(const std::string&)>& isFree) {
  // Checked before isFree is ever called, which is why callers may pass a null predicate for an
  // out-of-range start.
  if (!IsIPInRange(start)) {
    return fail(fmt::sprintf("IP %s is not in allowed range %s", start, rangeText()),
                ErrorKind::InvalidInput);
  }
  if (isFree(start)) return start;
  const int first = lastPart(start);
  // With .250 to .254 taken, a search from .250 without wrap fails; with wrap it continues from .1
  // up to .249. The start itself is never retried.
  for (int last = first + 1; last <= 254; ++last) {
    if (isFree(addressWith(last))) return addressWith(last);
  }
  if (wrapAround) {
    for (int last = 1; last < first; ++last) {
      if (isFree(addressWith(last))) return addressWith(last);
    }
  }
  return fail("no available IPs in range " + rangeText(), ErrorKind::NotFound);
}

Result<std::string> GetNextAvailableIP(const std::string& start) {
  // An out-of-range start fails here without running docker; the null predicate is never called.
  if (!IsIPInRange(start)) return searchIPRange(start, false, nullptr);
  auto used = GetAllUsedIPs();
  if (!used) return wrap("failed to get used IPs: ", used.error());
  // The lambda captures the used set by reference; it lives only for the duration of
  // searchIPRange.
  return searchIPRange(start, false, [&](const std::string& ip) { return used->count(ip) == 0; });
}

Result<std::string> GetNextAvailableIPFromEnvFiles(const std::string& start,
                                                   const std::string& root,
                                                   const std::string& ownHost) {
  std::set<std::string> used = GetAllUsedIPsFromEnvFiles(root, ownHost);
  return searchIPRange(start, true, [&](const std::string& ip) { return used.count(ip) == 0; });
}

Result<IPCheckResult> GetNextAvailableIPWithDetails(const std::string& start,
                                                    const std::string& root,
                                                    const std::string& ownHost) {
  // Reuses the range error message of searchIPRange for an out-of-range start.
  if (!IsIPInRange(start)) return tl::unexpected(searchIPRange(start, false, nullptr).error());
  std::set<std::string> used = GetAllUsedIPsFromEnvFiles(root, ownHost);
  // An address is free only if no other site's environment file names it and none of its
  // well-known ports answers. The set test runs first and short-circuits, so addresses already
  // named skip the slow probes.
  auto isFree = [&](const std::string& ip) { return used.count(ip) == 0 && !isIPPortsInUse(ip); };
  if (isFree(start)) return IPCheckResult{start, IPConflictReason::None};
  // The reason records only why the start was rejected. A start that is named by a site reports
  // UsedBySite whether or not its ports also answer.
  IPConflictReason reason =
      used.count(start) ? IPConflictReason::UsedBySite : IPConflictReason::ExternalService;
  const int first = lastPart(start);
  for (int last = first + 1; last <= 254; ++last) {
    if (isFree(addressWith(last))) return IPCheckResult{addressWith(last), reason};
  }
  // Wrap always applies here, unlike in GetNextAvailableIP, and the start is not checked again.
  for (int last = 1; last < first; ++last) {
    if (isFree(addressWith(last))) return IPCheckResult{addressWith(last), reason};
  }
  return fail("no available IPs in range " + rangeText(), ErrorKind::NotFound);
}

std::set<std::string> getOurContainerIPPorts() {
  std::set<std::string> published;
  // When docker fails the set is empty, so CheckExternalServicesOnIP then counts every answering
  // port as external.
  auto output = RunCaptured(DockerPsArgs(false, "crlvn", "{{.Ports}}"));
  if (!output || !output->ok()) return published;
  for (const std::string& line : util::Split(output->out, "\n")) {
    for (const std::string& entry : util::Split(line, ", ")) {
      size_t arrow = entry.find("->");
      if (arrow == std::string::npos) continue;
      std::string hostSide = util::TrimSpace(entry.substr(0, arrow));
      if (!hostSide.empty()) published.insert(hostSide);
    }
  }
  return published;
}

std::vector<ExternalServiceInfo> CheckExternalServicesOnIP(const std::string& address) {
  std::vector<ExternalServiceInfo> found;
  // Queried once before probing, so docker runs only once per call.
  const std::set<std::string> ours = getOurContainerIPPorts();
  for (const WellKnownPort& known : WellKnownPorts()) {
    if (!isIPPortListening(address, known.Port)) continue;
    // An answering port that one of this system's own containers publishes is not reported.
    if (ours.count(address + ":" + std::to_string(known.Port))) continue;
    found.push_back({address, known.Port, "external service", known.Name});
  }
  return found;
}

std::vector<SitePortClaim> ParseComposePortClaims(std::string_view text,
                                                  const std::string& hostname) {
  std::vector<SitePortClaim> claims;
  for (const std::string& raw : util::Split(text, "\n")) {
    std::string line = util::TrimSpace(raw);
    // Testing line[0] != '-' already excludes comment lines; only list items containing a colon go
    // on.
    if (line.empty() || line[0] == '#' || line[0] != '-' || !util::Contains(line, ":")) continue;
    std::string entry = line.substr(1);
    size_t begin = entry.find_first_not_of(" \t\r\n\"'");
    size_t end = entry.find_last_not_of(" \t\r\n\"'");
    entry = begin == std::string::npos ? "" : entry.substr(begin, end - begin + 1);
    std::vector<std::string> parts = util::Split(entry, ":");
    if (parts.size() <= 2) continue;
    int hostPort = leadingNumber(parts[1]);
    // An empty IP or a non-numeric or zero host port drops the entry.
    if (parts[0].empty() || hostPort <= 0) continue;
    claims.push_back(
        {hostname, parts[0], hostPort, serviceOfContainerPort(leadingNumber(parts[2]))});
  }
  return claims;
}

std::vector<SitePortClaim> GetAllSitesPortClaims(const std::string& root,
                                                 const std::string& ownHost) {
  std::vector<SitePortClaim> claims;
  for (const auto& [name, dir] : otherSites(root, ownHost)) {
    auto config = LoadEnvFile(dir);
    // An environment file with an address decides: its ports are used and the compose file is not
    // read.
    if (config && !config->ContainerIP.empty()) {
      const std::string& ip = config->ContainerIP;
      if (config->HTTPPort > 0) claims.push_back({name, ip, config->HTTPPort, "HTTP"});
      if (config->HTTPSPort > 0) claims.push_back({name, ip, config->HTTPSPort, "HTTPS"});
      // The database and Mailpit ports count only when the file shows those services belong to the
      // site.
      if (config->DbPort > 0 && !config->ExternalDB) {
        claims.push_back({name, ip, config->DbPort, "MariaDB"});
      }
      if (config->MailpitHttpPort > 0 && !config->DisableMailpit) {
        claims.push_back({name, ip, config->MailpitHttpPort, "Mailpit"});
      }
      continue;
    }
    auto text = ReadWholeFile(dir + "/docker-compose.yml");
    // Falls back to the disabled compose file, so a disabled site's ports still count as claimed.
    if (!text) text = ReadWholeFile(DisabledComposeFileIn(dir));
    if (!text) continue;
    for (SitePortClaim& claim : ParseComposePortClaims(*text, name)) claims.push_back(claim);
  }
  return claims;
}

}  // namespace coralvane::dockerize
