/*
 * Moves single files and whole directory trees, renaming where possible and copying then deleting
 * across file systems. MoveDir normalises both paths, builds a moveDirOptions from the defaults
 * and the caller's option functions, and checks both sides. It then hands the walk to
 * internalMoveDir, which recurses into subfolders and calls Move for each file. Moved and failed
 * files add up in the one CountResult passed by reference through the recursion.
 */
#include "util/move_dir.h"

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

// Reports the failure as an error code instead of throwing, so Move can tell a cross-device rename
// from other errors.
std::error_code realRename(const std::string& src, const std::string& dst) {
  std::error_code ec;
  fs::rename(platform::FsPath(src), platform::FsPath(dst), ec);
  return ec;
}

RenameFunc& renameFunc() {
  static RenameFunc func = realRename;
  return func;
}

Result<void> copyKeepingMode(const std::string& src, const std::string& dst) {
  std::error_code ec;
  fs::copy_file(platform::FsPath(src), platform::FsPath(dst), fs::copy_options::overwrite_existing,
                ec);
  if (ec) return fail(fmt::format("copy {} {}: {}", src, dst, ec.message()));
  // The source's permission bits are copied over; a failure reading them is reported like a
  // failure setting them.
  const fs::file_status status = fs::status(platform::FsPath(src), ec);
  if (!ec)
    fs::permissions(platform::FsPath(dst), status.permissions(), fs::perm_options::replace, ec);
  // The copy is removed, ignoring any error in doing so, and the source is left where it was.
  if (ec) {
    std::error_code ignored;
    fs::remove(platform::FsPath(dst), ignored);
    return fail(fmt::format("chmod {}: {}", dst, ec.message()));
  }
  // The source is removed only after a complete copy; if that removal fails, both files remain and
  // the error is returned.
  fs::remove(platform::FsPath(src), ec);
  if (ec) return fail(fmt::format("remove {}: {}", src, ec.message()));
  return {};
}

// Whether the path, relative to the top-level source, is one of the
// relative exclusions or lies below one.
bool isRelativeExclude(const std::string& path, const moveDirOptions& opts) {
  // Example: with srcParent "/www" and path "/www/coral-vane/backups/a.zip", rel is
  // "coral-vane/backups/a.zip". The entry "coral-vane/backups" matches because '/' follows it,
  // while "coral" does not because '-' follows it.
  if (opts.excludeRelative.empty() || !path.starts_with(opts.srcParent + "/")) return false;
  const std::string_view rel = std::string_view(path).substr(opts.srcParent.size() + 1);
  for (const auto& entry : opts.excludeRelative) {
    if (entry.empty()) continue;
    if (rel == entry || (rel.starts_with(entry) && rel[entry.size()] == '/')) return true;
  }
  return false;
}

// The files still below a folder that a failure left behind; one for a
// folder that cannot be read, whose files are unknown.
int64_t filesBelow(const std::string& dir) {
  // Each non-directory entry of a recursive walk counts; a read error partway through ends the
  // walk and keeps the count so far.
  std::error_code ec;
  fs::recursive_directory_iterator it(platform::FsPath(dir), ec), end;
  if (ec) return 1;
  int64_t files = 0;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) ++files;
  }
  return files;
}

// Moves the tree below srcDir into dstDir; `result` counts the files moved
// and those left behind by failures, also when the walk stops early.
Result<void> internalMoveDir(const std::string& srcDir, const std::string& dstDir,
                             const moveDirOptions& opts, CountResult& result) {
  const std::string src = NormalizePath(srcDir);
  const std::string dst = NormalizePath(dstDir);
  // Both sides: files moved into a system folder change it as much as
  // files taken out of it.
  for (const std::string* side : {&src, &dst}) {
    if (IsProtectedPathIn(*side, opts.protectedPaths)) {
      return fail(fmt::sprintf("protected path: %s", *side));
    }
  }

  auto entries = ListDirSorted(src);
  if (!entries) return tl::unexpected(entries.error());
  for (const auto& entry : *entries) {
    const std::string name = platform::PathString(entry.path().filename());
    const std::string from = NormalizePath(src + "/" + name);
    const std::string to = NormalizePath(dst + "/" + name);
    // Both exclusion kinds are tested on the source path; an excluded folder is skipped whole, so
    // nothing below it moves.
    if (IsPathExclude(from, opts.excludePath) || isRelativeExclude(from, opts)) continue;
    std::error_code ec;
    // Without isOverwriteFile an existing destination is left alone; symlink_status also sees a
    // link whose target is missing.
    if (opts.isIgnoreSymlink && entry.is_symlink(ec)) continue;
    if (!opts.isOverwriteFile && fs::exists(fs::symlink_status(platform::FsPath(to), ec))) continue;
    if (IsRealDirectory(entry)) {
      // A protected folder on either side is left as it is; checked here so
      // that no empty destination folder is made for it.
      if (IsProtectedPathIn(from, opts.protectedPaths) ||
          IsProtectedPathIn(to, opts.protectedPaths)) {
        continue;
      }
      // A failing subtree does not stop its siblings; its moved files
      // count, and so do the ones it leaves behind.
      if (auto made = MakeDirs(to); !made) {
        // Every file still below the folder counts as failed, since none of them can be moved
        // without it.
        result.AddFailure(filesBelow(from), made.error().message);
        continue;
      }
      // The recursion adds to the same result; on error the files still below `from` count as
      // failed, and the walk goes on with the next sibling.
      if (auto inner = internalMoveDir(from, to, opts, result); !inner) {
        result.AddFailure(filesBelow(from), inner.error().message);
      }
      continue;
    }
    if (auto done = Move(from, to); !done) {
      result.AddFailure(1, done.error().message);
      continue;
    }
    ++result.count;
  }
  // Emptied folders are removed on the way back up: the top-level source only with
  // isRemoveSrcParent, and never one that matches an exclusion. A failed removal ends this call
  // with an error.
  if ((src != opts.srcParent || opts.isRemoveSrcParent) && IsEmptyDir(src) &&
      !IsPathExclude(src, opts.excludePath)) {
    CV_TRY(RemoveEntry(src));
  }
  return {};
}

}  // namespace

void CountResult::AddFailure(int64_t files, const std::string& message) {
  failed += files;
  // failed counts every file; messages beyond kMaxFailures are dropped.
  if (failures.size() < kMaxFailures) failures.push_back(message);
}

bool IsPathExclude(std::string_view path, const std::vector<std::string>& entries) {
  if (entries.empty()) return false;
  // A plain substring test on normalised forms, so the entry "cache" also excludes
  // "/www/mycache/x".
  const std::string p = NormalizePath(std::string(path));
  for (const auto& entry : entries) {
    if (p.find(NormalizePath(entry)) != std::string::npos) return true;
  }
  return false;
}

MoveDirOption WithMoveDirExclude(std::vector<std::string> entries) {
  return [entries = std::move(entries)](moveDirOptions& o) { o.excludePath = entries; };
}

MoveDirOption WithMoveDirExcludeRelative(std::vector<std::string> entries) {
  for (auto& entry : entries) {
    entry = NormalizePath(entry);
    while (entry.starts_with('/')) entry.erase(0, 1);
  }
  return [entries = std::move(entries)](moveDirOptions& o) { o.excludeRelative = entries; };
}

MoveDirOption WithMoveDirOverwrite(bool overwrite) {
  return [overwrite](moveDirOptions& o) { o.isOverwrite = overwrite; };
}

MoveDirOption WithMoveDirRemoveSrcParent(bool remove) {
  return [remove](moveDirOptions& o) { o.isRemoveSrcParent = remove; };
}

MoveDirOption WithMoveDirProtectedPaths(ProtectedPaths paths) {
  return [paths = std::move(paths)](moveDirOptions& o) { o.protectedPaths = paths; };
}

void SetRenameForTesting(RenameFunc rename) {
  renameFunc() = rename ? std::move(rename) : RenameFunc(realRename);
}

Result<void> moveCrossDevice(const std::string& src, const std::string& dst) {
  for (const std::string* path : {&src, &dst}) {
    if (auto r = CheckChange(*path); !r) return wrap("moveCrossDevice: ", r.error());
  }
  if (auto r = copyKeepingMode(src, dst); !r) return wrap("moveCrossDevice: ", r.error());
  return {};
}

Result<void> Move(const std::string& src, const std::string& dst) {
  CV_TRY(CheckChange(src));
  CV_TRY(CheckChange(dst));
  const std::error_code ec = renameFunc()(src, dst);
  if (!ec) return {};
  // Only a cross-device error falls back to copy and delete; any other rename error is returned as
  // it is.
  if (platform::IsCrossDeviceError(ec)) return moveCrossDevice(src, dst);
  return fail(fmt::format("rename {} {}: {}", src, dst, ec.message()));
}

CountResult MoveDir(const std::string& srcDir, const std::string& dstDir,
                    const std::vector<MoveDirOption>& options) {
  const std::string src = NormalizePath(srcDir);
  const std::string dst = NormalizePath(dstDir);
  // Defaults come first and the options after, so WithMoveDirProtectedPaths replaces the system's
  // lists. srcParent is the normalised top-level source that the relative exclusions and the
  // removal rule compare against.
  moveDirOptions opts;
  opts.srcParent = src;
  opts.protectedPaths = CurrentProtectedPaths();
  for (const auto& apply : options) apply(opts);

  std::error_code ec;
  if (!fs::is_directory(platform::FsPath(src), ec)) {
    return {0, Error{fmt::sprintf("moveDir: source path does not exist: %s", src)}};
  }
  for (const std::string* side : {&src, &dst}) {
    if (auto r = CheckChange(*side); !r) return {0, Error{"moveDir: " + r.error().message}};
  }
  for (const std::string* side : {&src, &dst}) {
    if (IsProtectedPathIn(*side, opts.protectedPaths)) {
      return {0, Error{fmt::sprintf("moveDir: protected path: %s", *side)}};
    }
  }
  if (fs::exists(platform::FsPath(dst), ec) && !fs::is_directory(platform::FsPath(dst), ec)) {
    return {
        0, Error{fmt::sprintf("moveDir: destination path exists and is not a directory: %s", dst)}};
  }
  if (auto r = MakeDirs(dst); !r) return {0, r.error()};
  CountResult result;
  // A walk that stops still returns the files it moved and the failures it counted, with the error
  // added.
  if (auto r = internalMoveDir(src, dst, opts, result); !r) {
    result.error = Error{"moveDir: " + r.error().message};
  }
  return result;
}

}  // namespace coralvane::util
