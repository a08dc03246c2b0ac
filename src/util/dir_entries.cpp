#include "util/dir_entries.h"

#include <fmt/format.h>

#include <algorithm>

namespace coralvane::util {

namespace fs = std::filesystem;

namespace {

ChangeGuard& changeGuard() {
  static ChangeGuard guard;
  return guard;
}

}  // namespace

void SetChangeGuard(ChangeGuard guard) { changeGuard() = std::move(guard); }

Result<void> CheckChange(const std::string& path) {
  if (!changeGuard()) return {};
  return changeGuard()(path);
}

Result<std::vector<fs::directory_entry>> ListDirSorted(const std::string& dir) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return fail(fmt::format("open {}: {}", dir, ec.message()));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return entries;
}

bool IsRealDirectory(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

bool IsEmptyDir(const std::string& dir) {
  std::error_code ec;
  return fs::is_empty(dir, ec) && !ec;
}

Result<void> MakeDirs(const std::string& dir) {
  if (dir.empty()) return {};  // the current directory
  std::error_code ec;
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec));
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (const auto& p : missing) CV_TRY(CheckChange(p.string()));
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("mkdir {}: {}", dir, ec.message()));
  // The system creates them with 0777 less the umask; taking the group and
  // other write bits away gives 0755 less the umask.
  for (const auto& p : missing) {
    fs::permissions(p, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove,
                    ec);
  }
  return {};
}

Result<void> RemoveEntry(const std::string& path) {
  CV_TRY(CheckChange(path));
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(fmt::format("remove {}: {}", path, ec.message()));
  return {};
}

}  // namespace coralvane::util
