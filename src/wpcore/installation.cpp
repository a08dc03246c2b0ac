/*
 * Tests whether a folder holds a complete WordPress installation and controls the site's
 * .maintenance file. Switching on writes the file through writeMaintenanceFile, and switching off
 * deletes it. RefreshMaintenanceMode rewrites the file only when a regular file is already in
 * place. MaintenanceContent supplies the PHP text, stamped with the whole seconds since the
 * clock's epoch.
 */
#include "wpcore/installation.h"

#include <fmt/format.h>

#include <filesystem>

#include "platform/fs.h"
#include "util/file.h"
#include "util/path.h"

namespace coralvane::wpcore {

namespace fs = std::filesystem;

namespace {

// Replaces the file by a rename: a request never reads half of it, and a
// link planted at its place is replaced instead of written through.
void writeMaintenanceFile(const std::string& path) {
  auto file = util::AtomicFile::Create(path);
  if (!file) return;
  // Commit is attempted only after a successful write, and its result is dropped because failures
  // are ignored here.
  if (file->Write(MaintenanceContent(std::chrono::system_clock::now()))) (void)file->Commit();
}

}  // namespace

bool IsAvailable(const std::string& folder) {
  // An empty folder is refused before the file system is touched.
  if (folder.empty() || !util::IsDirExists(folder)) return false;
  for (const char* name : {"wp-config.php", "wp-load.php", "wp-blog-header.php", "wp-settings.php",
                           "wp-includes/load.php", "wp-admin/admin.php"}) {
    if (!util::IsFileExists(util::NormalizePath(folder + "/" + name))) return false;
  }
  // Every other entry must be a file, but wp-content must be a directory.
  return util::IsDirExists(util::NormalizePath(folder + "/wp-content"));
}

std::vector<std::string> MissingCoreParts(const std::string& sitePath) {
  std::vector<std::string> missing;
  // The two parts are checked independently, and the result keeps a fixed order.
  if (!util::IsFileExists(util::NormalizePath(sitePath + "/wp-settings.php"))) {
    missing.emplace_back("wp-settings.php");
  }
  if (!util::IsDirExists(util::NormalizePath(sitePath + "/wp-includes"))) {
    missing.emplace_back("wp-includes/");
  }
  return missing;
}

std::string MaintenanceFilePath(const std::string& sitePath) {
  return util::NormalizePath(sitePath + "/.maintenance");
}

std::string MaintenanceContent(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  // For example, a time point 1000 s after the epoch yields "<?php $upgrading = 1000; ?>".
  return fmt::format("<?php $upgrading = {}; ?>", seconds.count());
}

void SwitchOnOffMaintenanceMode(const std::string& sitePath, MaintenanceMode mode) {
  if (sitePath.empty()) return;
  const std::string path = MaintenanceFilePath(sitePath);
  if (mode == MaintenanceMode::off) {
    std::error_code ignored;
    // Errors, including a missing file, are swallowed.
    fs::remove(platform::FsPath(path), ignored);
    return;
  }
  writeMaintenanceFile(path);
}

void RefreshMaintenanceMode(const std::string& sitePath) {
  if (sitePath.empty()) return;
  const std::string path = MaintenanceFilePath(sitePath);
  std::error_code ec;
  // symlink_status does not follow links, so a link, a missing file or a status error leaves the
  // site unchanged.
  if (!fs::is_regular_file(fs::symlink_status(platform::FsPath(path), ec))) return;
  writeMaintenanceFile(path);
}

}  // namespace coralvane::wpcore
