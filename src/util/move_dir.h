// Moving files and directory trees, refusing protected locations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/result.h"
#include "util/protected_path.h"

namespace coralvane::util {

// How many files or directories an operation handled, and the failure that
// stopped it, if any (the count then says how far it got).
struct CountResult {
  CountResult() = default;
  CountResult(int64_t count, std::optional<Error> error) : count(count), error(std::move(error)) {}

  int64_t count = 0;
  std::optional<Error> error;
  // Files a move left where they were because moving them failed, while it
  // went on with the rest, and the first kMaxFailures of those failures.
  int64_t failed = 0;
  std::vector<std::string> failures;

  static constexpr size_t kMaxFailures = 5;
  bool ok() const { return !error.has_value(); }
  // Counts files left behind by one failure and keeps its message while
  // there is room.
  void AddFailure(int64_t files, const std::string& message);
};

// Whether the normalised path contains the normalised form of any entry
// (case-sensitive substring). An empty list excludes nothing.
bool IsPathExclude(std::string_view path, const std::vector<std::string>& entries);

struct moveDirOptions {
  std::vector<std::string> excludePath;
  std::vector<std::string> excludeRelative;
  bool isOverwrite = true;
  bool isOverwriteFile = true;
  bool isRemoveSrcParent = false;
  bool isIgnoreSymlink = false;
  std::string srcParent;
  ProtectedPaths protectedPaths;  // the running system's unless an option sets others
};

using MoveDirOption = std::function<void(moveDirOptions&)>;

// Skip every source path that matches one of the entries (IsPathExclude).
MoveDirOption WithMoveDirExclude(std::vector<std::string> entries);
// Skip every source entry whose path relative to the top-level source
// directory is one of the entries or lies below one ("wp-config.php",
// "coral-vane/backups"); unlike WithMoveDirExclude, a name never matches
// part of another name.
MoveDirOption WithMoveDirExcludeRelative(std::vector<std::string> entries);
// Kept for callers that state it; it changes nothing about the move.
MoveDirOption WithMoveDirOverwrite(bool overwrite);
// Also remove the top-level source directory when it ends up empty.
MoveDirOption WithMoveDirRemoveSrcParent(bool remove);
// Checks sources and destinations against these lists instead of the
// running system's.
MoveDirOption WithMoveDirProtectedPaths(ProtectedPaths paths);

// Moves one file, replacing an existing destination. Falls back to copy
// and delete (keeping the permission bits) when the rename crosses file
// systems; fails with "moveCrossDevice: ..." when that copy fails.
Result<void> Move(const std::string& src, const std::string& dst);

// Copies src to dst, gives dst the permission bits of src and removes src.
// dst is removed again when its permissions cannot be set.
Result<void> moveCrossDevice(const std::string& src, const std::string& dst);

// Moves the contents of the directory src into dst (created with its
// parents), entry by entry, removing source subdirectories that became
// empty. Fails when src is missing or cannot be listed, when src or dst is
// protected, or when dst is not a directory; the count says how many files
// were moved. A file or folder that cannot be moved stays in the source,
// counted in `failed`, while the rest is moved. A protected directory met
// deeper down, on either side, is left alone while its siblings are moved.
CountResult MoveDir(const std::string& src, const std::string& dst,
                    const std::vector<MoveDirOption>& options = {});

// Replaces the rename that Move uses, so tests can simulate a rename
// across file systems; an empty function restores the real one.
using RenameFunc = std::function<std::error_code(const std::string&, const std::string&)>;
void SetRenameForTesting(RenameFunc rename);

}  // namespace coralvane::util
