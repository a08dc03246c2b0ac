// What every command run inside the PHP container shares: the WP-CLI
// environment, the user agent and the quoting of values in a command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace coralvane::dockerize {

// "Mozilla/5.0 (compatible; NAME/VERSION; URL)" from the application info.
std::string UserAgent();

// Six "-e" "NAME=value" pairs: PATH with /wp-cli/bin, the user agent and
// the WP-CLI directories below /wp-cli.
std::vector<std::string> getWpCliEnvVars();

// The value in single quotes for sh, each ' written as '"'"'; '' when empty.
std::string ShellQuote(std::string_view value);

}  // namespace coralvane::dockerize
