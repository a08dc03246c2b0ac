// The loopback addresses 127.3.2.1-127.3.2.254 that sites publish their
// containers on, the ports other sites claim, and outside programs that
// listen on a site's address.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace coralvane::dockerize {

inline constexpr const char* kIPRangePrefix = "127.3.2";

// The ports every site wants on its own address, in probing order.
struct WellKnownPort {
  int Port;
  const char* Name;
};
const std::vector<WellKnownPort>& WellKnownPorts();

// A port that another site holds.
struct SitePortClaim {
  std::string Hostname;  // the site's directory name
  std::string IP;
  int Port = 0;
  std::string Service;  // "HTTP", "HTTPS", "MariaDB", "Mailpit" or "Unknown"
  bool operator==(const SitePortClaim&) const = default;
};

// Something outside this system listening on a site's address.
struct ExternalServiceInfo {
  std::string IP;
  int Port = 0;
  std::string ServiceName;  // always "external service"
  std::string PortName;     // name of the well-known port
};

enum class IPConflictReason { None = 0, UsedBySite = 1, ExternalService = 2 };

struct IPCheckResult {
  std::string AvailableIP;
  IPConflictReason ConflictReason = IPConflictReason::None;
};

// Exactly four dot-separated parts: "127", "3", "2" and a decimal number
// from 1 to 254.
bool IsIPInRange(const std::string& address);

// True, unless CRLVNCLI_MACOS_IP_TEST is exactly "1": then only when a
// network interface carries the address (platforms that need explicit
// loopback aliases).
bool IsLoopbackIPConfigured(const std::string& address);

// Whether a connection to address:port is accepted within 0.5 s.
bool isIPPortListening(const std::string& address, int port);
// Whether any well-known port of the address answers isIPPortListening.
bool isIPPortsInUse(const std::string& address);

// The in-range addresses of the host sides in `docker ps` lines
// "NAMES|PORTS".
std::set<std::string> ParseUsedIPs(std::string_view psOutput);
// The in-range addresses running crlvn containers publish ports on. Fails
// when docker fails.
Result<std::set<std::string>> GetAllUsedIPs();
// The in-range addresses the environment files of all other sites name.
std::set<std::string> GetAllUsedIPsFromEnvFiles(const std::string& root,
                                                const std::string& ownHost);

// The start address when it is free, else the first free one above it; with
// wrapAround the search goes on from .1 up to below the start. Fails with
// "IP %s is not in allowed range %s.1 - %s.254" or "no available IPs in
// range %s.1 - %s.254".
Result<std::string> searchIPRange(const std::string& start, bool wrapAround,
                                  const std::function<bool(const std::string&)>& isFree);

// searchIPRange over the addresses of running containers, without wrap.
// Fails also with "failed to get used IPs: ...".
Result<std::string> GetNextAvailableIP(const std::string& start);
// searchIPRange over the addresses of the other sites' environment files,
// with wrap.
Result<std::string> GetNextAvailableIPFromEnvFiles(const std::string& start,
                                                   const std::string& root,
                                                   const std::string& ownHost);
// An address that no other site names and on which no well-known port
// answers, with wrap; the reason tells why the start address was not used.
Result<IPCheckResult> GetNextAvailableIPWithDetails(const std::string& start,
                                                    const std::string& root,
                                                    const std::string& ownHost);

// The host sides ("IP:PORT") published by running crlvn containers; empty
// when docker fails.
std::set<std::string> getOurContainerIPPorts();

// The well-known ports of the address that answer and are not published by
// this system's own containers.
std::vector<ExternalServiceInfo> CheckExternalServicesOnIP(const std::string& address);

// The published ports of a compose file's text, read line by line from
// entries "- IP:HOST:CONTAINER".
std::vector<SitePortClaim> ParseComposePortClaims(std::string_view text,
                                                  const std::string& hostname);
// The ports every other site below ROOT/sites claims, from its environment
// file, else from its (enabled or disabled) compose file.
std::vector<SitePortClaim> GetAllSitesPortClaims(const std::string& root,
                                                 const std::string& ownHost);

}  // namespace coralvane::dockerize
