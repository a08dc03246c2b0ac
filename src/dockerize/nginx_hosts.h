// Host names and document roots read from nginx server files, the source
// of the hosts-file block, the PHP container's extra hosts and the site list.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace coralvane::dockerize {

// The top-level domains that mark a name as local, in order.
const std::vector<std::string>& SupportedTLDs();
// Whether the name has at least two labels and its last one is supported.
bool HasSupportedTLD(std::string_view name);

struct NginxServerNames {
  std::vector<std::string> Names;  // distinct, first occurrence first, no wildcards
  std::string Root;                // of the last "root" line; empty without one
};

// Reads one server file's text. Fails only on a line longer than 64 KiB.
Result<NginxServerNames> ParseNginxServerFile(std::string_view text);

// Scans every *.conf and *.conf.disabled file below dir (at any depth, in
// name order) into host name -> root; a later file wins for a name. A
// missing dir gives an empty map; unreadable entries are skipped; a file
// that cannot be read ends the scan with its error.
Result<std::map<std::string, std::string>> ScanNginxServerFiles(const std::string& dir,
                                                                bool debugLines = false);

}  // namespace coralvane::dockerize
