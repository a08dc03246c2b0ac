// A WordPress installation on disk: completeness test and maintenance mode.
#pragma once

#include <string>

namespace coralvane::wpcore {

enum class MaintenanceMode { off, on };

// True when the folder holds wp-config.php, wp-load.php, wp-blog-header.php,
// wp-settings.php, wp-includes/load.php, wp-admin/admin.php and the folder
// wp-content.
bool IsAvailable(const std::string& folder);

// The maintenance file of the site: SITE/.maintenance.
std::string MaintenanceFilePath(const std::string& sitePath);

// On: writes the maintenance file, so WordPress answers every request with
// its maintenance page. Off: removes it. An empty site path does nothing;
// failures are ignored.
void SwitchOnOffMaintenanceMode(const std::string& sitePath, MaintenanceMode mode);

// Gives an existing maintenance file the current time, so a long restore
// keeps the site in maintenance mode; never creates the file.
void RefreshMaintenanceMode(const std::string& sitePath);

}  // namespace coralvane::wpcore
