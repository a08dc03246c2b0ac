// The restore step that reads the target's wp-config.php into the options.
#pragma once

#include <string>

#include "base/result.h"
#include "types/options.h"
#include "wpcore/wp_config.h"

namespace coralvane::cmd {

// Locates and parses the site's wp-config.php (failures: "parseWpConfig:
// wp-config.php file not found in SITE", "parseWpConfig: " and the read
// error) and fills the options: the multisite flag (only when both
// WP_ALLOW_MULTISITE and MULTISITE are true), the boolean settings always,
// text settings only where still empty, so flags and metadata win; then the
// table prefix of a network subsite. A boolean text that does not parse
// fails with "parseWpConfig: " and the parse error.
Result<void> registerWpOptions(types::Options& options);

// The site's wp-config.php, located and parsed; its path goes to `path`.
// Fails as registerWpOptions does.
Result<wpcore::WpConfig> readWpConfig(const std::string& sitePath, std::string& path);

// registerWpOptions over an already parsed configuration.
Result<void> applyWpConfig(const wpcore::WpConfig& config, types::Options& options);

}  // namespace coralvane::cmd
