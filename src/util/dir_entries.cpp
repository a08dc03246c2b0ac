#include "util/dir_entries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs.h"
#include "util/hex.h"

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
  for (fs::directory_iterator it(platform::FsPath(dir), ec), end; !ec && it != end;
       it.increment(ec)) {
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
  return fs::is_empty(platform::FsPath(dir), ec) && !ec;
}

Result<void> MakeDirs(const std::string& dir) {
  if (dir.empty()) return {};  // the current directory
  // The system would stop reading the path at a NUL byte and work on
  // another directory than the one named.
  if (dir.find('\0') != std::string::npos) {
    return fail(fmt::format("mkdir {}: the path holds a NUL byte", ReplaceNonPrintableToHex(dir)));
  }
  std::error_code ec;
  if (fs::is_directory(platform::FsPath(dir), ec)) return {};
  // Each missing directory is made by mkdir with 0755 less the umask, one
  // level at a time, so no directory that exists already changes its mode.
  fs::path current;
  for (const fs::path& part : platform::FsPath(dir)) {
    current /= part;
    // The root ("/", or a drive "C:" and its "\\") exists; a drive name
    // alone names that drive's working directory, no folder to make.
    if (!current.has_relative_path()) continue;
    if (part.empty() || part == "." || part == "..") continue;
    if (fs::is_directory(current, ec)) continue;
    CV_TRY(CheckChange(platform::PathString(current)));
    auto made = platform::MakeDir(platform::PathString(current));
    if (made) continue;
    const int error = made.error().code;
    if (error == EEXIST && fs::is_directory(current, ec)) continue;
    return fail(fmt::format("mkdir {}: {}", dir,
                            error == EEXIST ? std::strerror(ENOTDIR) : std::strerror(error)),
                ErrorKind::Io, error);
  }
  return {};
}

Result<void> RemoveEntry(const std::string& path) {
  CV_TRY(CheckChange(path));
  std::error_code ec;
  fs::remove(platform::FsPath(path), ec);
  if (ec) return fail(fmt::format("remove {}: {}", path, ec.message()));
  return {};
}

}  // namespace coralvane::util
