/*
 * Removes a directory tree while keeping excluded paths and refusing protected ones. RemoveDir
 * normalises the path and starts from the running system's protected lists. It then applies the
 * options in order, checks that the path is an existing directory, runs CheckChange and tests for
 * protection before recursing. internalRemoveDir works depth-first. It deletes non-directory
 * entries and removes each directory that ends up empty. A single counter, shared by reference
 * through the recursion, lets a failed run still report how much it removed.
 */
#include "util/remove_dir.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <filesystem>

#include "platform/fs.h"
#include "util/dir_entries.h"
#include "util/path.h"
#include "util/protected_path.h"

namespace coralvane::util {

namespace fs = std::filesystem;

namespace {

// Removes what is removable below dir (and dir itself when it ends up
// empty); `removed` counts files and directories, also on failure.
Result<void> internalRemoveDir(const std::string& path, const removeDirOptions& opts,
                               int64_t& removed) {
  const std::string dir = NormalizePath(path);
  // The check runs at every level, so a protected directory met deeper down fails here and is left
  // untouched together with its contents.
  if (IsProtectedPathIn(dir, opts.protectedPaths)) {
    return fail(fmt::sprintf("protected path: %s", dir));
  }
  // An excluded directory is never removed itself, and with isRemoveEmpty false no directory is
  // removed at all.
  const bool removable = opts.isRemoveEmpty && !IsPathExclude(dir, opts.excludePath);
  // Removing an already empty directory here avoids listing it.
  if (removable && IsEmptyDir(dir)) {
    CV_TRY(RemoveEntry(dir));
    ++removed;
    return {};
  }

  auto entries = ListDirSorted(dir);
  if (!entries) return tl::unexpected(entries.error());
  for (const auto& entry : *entries) {
    const std::string child =
        NormalizePath(dir + "/" + platform::PathString(entry.path().filename()));
    // A skipped child keeps everything below it.
    if (IsPathExclude(child, opts.excludePath)) continue;
    // Links are removed themselves, never followed.
    if (IsRealDirectory(entry)) {
      // A failing subtree does not stop its siblings; what it removed counts.
      (void)internalRemoveDir(child, opts, removed);
      continue;
    }
    // A failed file removal ends this directory's pass and returns the error; a parent call drops
    // it, while the top call reports it together with the count so far.
    CV_TRY(RemoveEntry(child));
    ++removed;
  }
  // Checked again after the children are gone, because only now can the directory have become
  // empty.
  if (removable && IsEmptyDir(dir)) {
    CV_TRY(RemoveEntry(dir));
    ++removed;
  }
  return {};
}

}  // namespace

RemoveDirOption WithRemoveDirExclude(std::vector<std::string> entries) {
  return [entries = std::move(entries)](removeDirOptions& o) { o.excludePath = entries; };
}

RemoveDirOption WithRemoveDirProtectedPaths(ProtectedPaths paths) {
  return [paths = std::move(paths)](removeDirOptions& o) { o.protectedPaths = paths; };
}

CountResult RemoveDir(const std::string& path, const std::vector<RemoveDirOption>& options) {
  const std::string dir = NormalizePath(path);
  removeDirOptions opts;
  // The defaults are set first, so a later WithRemoveDirProtectedPaths replaces them; among
  // options, the last one applied wins.
  opts.protectedPaths = CurrentProtectedPaths();
  for (const auto& apply : options) apply(opts);
  std::error_code ec;
  // A missing path, a non-directory, or a status error all give 0 with no error.
  if (!fs::is_directory(platform::FsPath(dir), ec)) return {0, std::nullopt};
  if (auto r = CheckChange(dir); !r) return {0, Error{"removeDir: " + r.error().message}};
  if (IsProtectedPathIn(dir, opts.protectedPaths)) {
    return {0, Error{fmt::sprintf("removeDir: protected path: %s", dir)}};
  }
  int64_t removed = 0;
  if (auto r = internalRemoveDir(dir, opts, removed); !r) {
    return {removed, Error{"removeDir: " + r.error().message}};
  }
  return {removed, std::nullopt};
}

}  // namespace coralvane::util
