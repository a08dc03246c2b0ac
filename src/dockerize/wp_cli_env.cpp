#include "dockerize/wp_cli_env.h"

#include "env/env.h"

namespace coralvane::dockerize {

std::string UserAgent() {
  auto info = env::GetAppInfo();
  return "Mozilla/5.0 (compatible; " + info["Name"] + "/" + info["Version"] + "; " + info["URL"] +
         ")";
}

std::vector<std::string> getWpCliEnvVars() {
  return {"-e", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/wp-cli/bin",
          "-e", "WP_CLI_USER_AGENT=\"" + UserAgent() + "\"",
          "-e", "WP_CLI_DIR=/wp-cli",
          "-e", "WP_CLI_CONFIG_PATH=/wp-cli/config.yml",
          "-e", "WP_CLI_CACHE_DIR=/wp-cli/cache",
          "-e", "WP_CLI_PACKAGES_DIR=/wp-cli/packages"};
}

}  // namespace coralvane::dockerize
