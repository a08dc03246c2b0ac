// Whether a folder holds a WordPress installation.
#pragma once

#include <string>

namespace coralvane::wpcore {

// True when the folder exists and holds wp-config.php, wp-load.php,
// wp-blog-header.php, wp-settings.php, wp-includes/load.php,
// wp-admin/admin.php and the folder wp-content.
bool IsAvailable(const std::string& folder);

}  // namespace coralvane::wpcore
