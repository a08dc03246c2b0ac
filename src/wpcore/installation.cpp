#include "wpcore/installation.h"

#include "util/path.h"

namespace coralvane::wpcore {

bool IsAvailable(const std::string& folder) {
  if (folder.empty() || !util::IsDirExists(folder)) return false;
  for (const char* file : {"wp-config.php", "wp-load.php", "wp-blog-header.php", "wp-settings.php",
                           "wp-includes/load.php", "wp-admin/admin.php"}) {
    if (!util::IsFileExists(util::NormalizePath(folder + "/" + file))) return false;
  }
  return util::IsDirExists(util::NormalizePath(folder + "/wp-content"));
}

}  // namespace coralvane::wpcore
