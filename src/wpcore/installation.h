// A WordPress installation on disk: completeness test and maintenance mode.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace coralvane::wpcore {

enum class MaintenanceMode { off, on };

// True when the folder holds wp-config.php, wp-load.php, wp-blog-header.php,
// wp-settings.php, wp-includes/load.php, wp-admin/admin.php and the folder
// wp-content.
bool IsAvailable(const std::string& folder);

// What the site folder lacks of the two parts every installation has,
// "wp-settings.php" and "wp-includes/", in this order; empty for a site.
std::vector<std::string> MissingCoreParts(const std::string& sitePath);

// The maintenance file of the site: SITE/.maintenance.
std::string MaintenanceFilePath(const std::string& sitePath);

// The maintenance file's content for a moment: WordPress shows its
// maintenance page for ten minutes after the time written there.
std::string MaintenanceContent(std::chrono::system_clock::time_point now);

// On: writes the maintenance file with the current time, so WordPress
// answers every request with its maintenance page. Off: removes it. The
// file is replaced by a rename, never written through a link planted at
// its place. An empty site path does nothing; failures are ignored.
void SwitchOnOffMaintenanceMode(const std::string& sitePath, MaintenanceMode mode);

// Writes the current time into an existing maintenance file, so a long
// restore keeps the site in maintenance mode; never creates the file.
void RefreshMaintenanceMode(const std::string& sitePath);

}  // namespace coralvane::wpcore
