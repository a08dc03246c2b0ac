// What every command run inside the PHP container shares: the WP-CLI
// environment and the user agent.
#pragma once

#include <string>
#include <vector>

#include "types/app_info.h"

namespace coralvane::dockerize {

// "Mozilla/5.0 (compatible; NAME/VERSION; URL)" from the application info.
std::string UserAgent(const types::AppInfo& app);

// Six "-e" "NAME=value" pairs: PATH with /wp-cli/bin, the user agent and
// the WP-CLI directories below /wp-cli.
std::vector<std::string> getWpCliEnvVars(const types::AppInfo& app);

}  // namespace coralvane::dockerize
