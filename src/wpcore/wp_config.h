// Reading a WordPress configuration file without running it: two line
// patterns pick out constant definitions and variable assignments.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace coralvane::wpcore {

// Name to value: every define()d constant, every assigned variable (by its
// name without "$"), and, when MYSQL_CLIENT_FLAGS is defined, the derived
// MYSQLI_CLIENT_SSL ("true") and MYSQLI_CLIENT_SSL_VERIFY_MODE
// ("skip-verify"). A later definition of a name wins.
using WpConfig = std::map<std::string, std::string>;

// The configuration file WordPress uses for the site: the one in the parent
// folder when that folder has one and is no installation itself, else the
// one in the site folder (whether it exists or not).
std::string LocateWpConfig(const std::string& sitePath);

// Parses the file. Fails when it cannot be opened (empty map) or holds a
// line longer than 65536 bytes (the error comes with what was read before).
struct ParsedWpConfig {
  WpConfig values;
  std::optional<Error> error;
};
ParsedWpConfig ParseConfig(const std::string& path);

// Adds what one line defines to the map.
void ParseConfigLine(std::string_view line, WpConfig& config);

// "1", "t", "T", "TRUE", "true", "True" and the false forms "0", "f", "F",
// "FALSE", "false", "False"; anything else fails with
// "invalid boolean value \"TEXT\"".
Result<bool> ParseWpBool(std::string_view text);

}  // namespace coralvane::wpcore
