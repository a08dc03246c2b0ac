/*
 * Builds the user agent and the WP-CLI environment arguments that containerCommandArgs places in
 * front of every script run in the PHP container.
 */
#include "dockerize/wp_cli_env.h"

namespace coralvane::dockerize {

std::string UserAgent(const types::AppInfo& app) {
  return "Mozilla/5.0 (compatible; " + app.Name + "/" + app.Version + "; " + app.URL + ")";
}

std::vector<std::string> getWpCliEnvVars(const types::AppInfo& app) {
  return {"-e", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/wp-cli/bin",
          "-e", "WP_CLI_USER_AGENT=\"" + UserAgent(app) + "\"",
          "-e", "WP_CLI_DIR=/wp-cli",
          "-e", "WP_CLI_CONFIG_PATH=/wp-cli/config.yml",
          "-e", "WP_CLI_CACHE_DIR=/wp-cli/cache",
          "-e", "WP_CLI_PACKAGES_DIR=/wp-cli/packages"};
}

}  // namespace coralvane::dockerize
