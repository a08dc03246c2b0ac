#include "util/remove_dir.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <filesystem>

#include "util/path.h"
#include "util/protected_path.h"

namespace coralvane::util {

namespace fs = std::filesystem;

namespace {

bool isEmptyDir(const std::string& dir) {
  std::error_code ec;
  return fs::is_empty(dir, ec) && !ec;
}

Result<void> removeOne(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(fmt::format("remove {}: {}", path, ec.message()));
  return {};
}

// Removes what is removable below dir (and dir itself when it ends up
// empty); `removed` counts files and directories, also on failure.
Result<void> internalRemoveDir(const std::string& path, const removeDirOptions& opts,
                               int64_t& removed) {
  const std::string dir = NormalizePath(path);
  if (IsProtectedPath(dir)) return fail(fmt::sprintf("protected path: %s", dir));
  const bool removable = opts.isRemoveEmpty && !IsPathExclude(dir, opts.excludePath);
  if (removable && isEmptyDir(dir)) {
    CV_TRY(removeOne(dir));
    ++removed;
    return {};
  }

  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return fail(fmt::format("open {}: {}", dir, ec.message()));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });

  for (const auto& entry : entries) {
    const std::string child = NormalizePath(dir + "/" + entry.path().filename().string());
    if (IsPathExclude(child, opts.excludePath)) continue;
    // Links are removed themselves, never followed.
    if (entry.symlink_status(ec).type() == fs::file_type::directory) {
      // A failing subtree does not stop its siblings; what it removed counts.
      (void)internalRemoveDir(child, opts, removed);
      continue;
    }
    CV_TRY(removeOne(child));
    ++removed;
  }
  if (removable && isEmptyDir(dir)) {
    CV_TRY(removeOne(dir));
    ++removed;
  }
  return {};
}

}  // namespace

RemoveDirOption WithRemoveDirExclude(std::vector<std::string> entries) {
  return [entries = std::move(entries)](removeDirOptions& o) { o.excludePath = entries; };
}

CountResult RemoveDir(const std::string& path, const std::vector<RemoveDirOption>& options) {
  const std::string dir = NormalizePath(path);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {0, std::nullopt};
  if (IsProtectedPath(dir)) return {0, Error{fmt::sprintf("removeDir: protected path: %s", dir)}};
  removeDirOptions opts;
  for (const auto& apply : options) apply(opts);
  int64_t removed = 0;
  if (auto r = internalRemoveDir(dir, opts, removed); !r) {
    return {removed, Error{"removeDir: " + r.error().message}};
  }
  return {removed, std::nullopt};
}

}  // namespace coralvane::util
