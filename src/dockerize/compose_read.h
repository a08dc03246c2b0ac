// Reading a site's compose file back, line by line, into the flat values
// that the commands compare and show: published ports, the container
// address, the PHP version, extra hosts and bind mounts.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace coralvane::dockerize {

struct Dockerize;

struct ComposeChanges {
  std::map<std::string, std::string> Values;
  // Set when reading stopped early (a line longer than 64 KiB); Values
  // holds what was collected before.
  std::string ScanError;
};

// Reads the text of a compose file. Never fails: malformed lines are
// skipped.
ComposeChanges ParseComposeChanges(std::string_view text, bool withVolumes);

// The service key without ":" and "crlvn-", reduced to "nginx", "php",
// "mariadb" or "mailpit" when it ends so, upper-cased with "_" for "-".
std::string NormalizeComposeServiceName(std::string_view key);

// The extra_hosts lines NAME:IP for the site's other local host names.
std::vector<std::string> generateExtraHosts(const Dockerize& d);

}  // namespace coralvane::dockerize
