#include "wpcore/installation.h"

#include <filesystem>

#include "util/file.h"
#include "util/path.h"

namespace coralvane::wpcore {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMaintenanceContent = "<?php $upgrading = time() ?>";

}  // namespace

bool IsAvailable(const std::string& folder) {
  if (folder.empty() || !util::IsDirExists(folder)) return false;
  for (const char* name : {"wp-config.php", "wp-load.php", "wp-blog-header.php", "wp-settings.php",
                           "wp-includes/load.php", "wp-admin/admin.php"}) {
    if (!util::IsFileExists(util::NormalizePath(folder + "/" + name))) return false;
  }
  return util::IsDirExists(util::NormalizePath(folder + "/wp-content"));
}

std::string MaintenanceFilePath(const std::string& sitePath) {
  return util::NormalizePath(sitePath + "/.maintenance");
}

void SwitchOnOffMaintenanceMode(const std::string& sitePath, MaintenanceMode mode) {
  if (sitePath.empty()) return;
  const std::string path = MaintenanceFilePath(sitePath);
  std::error_code ignored;
  if (mode == MaintenanceMode::off) {
    fs::remove(path, ignored);
    return;
  }
  // A link planted at the file's place is not written through.
  if (util::IsSymlink(path)) fs::remove(path, ignored);
  auto file = util::File::Open(path, util::OpenMode::Write, util::FollowLinks::no, 0644);
  if (!file) return;
  (void)file->Write(kMaintenanceContent);
  (void)file->Close();
}

void RefreshMaintenanceMode(const std::string& sitePath) {
  if (sitePath.empty()) return;
  const std::string path = MaintenanceFilePath(sitePath);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
}

}  // namespace coralvane::wpcore
