// Small directory steps shared by the tree walks that move and remove.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace coralvane::util {

// The entries of dir sorted by name, so walks happen in a stable order.
// Fails with "open <dir>: <reason>" when it cannot be read.
Result<std::vector<std::filesystem::directory_entry>> ListDirSorted(const std::string& dir);

// Whether the entry is a directory itself, not a link to one; false when
// its status cannot be read.
bool IsRealDirectory(const std::filesystem::directory_entry& entry);

// Whether dir is an empty directory; false when it cannot be read.
bool IsEmptyDir(const std::string& dir);

// Creates dir with its missing parents. New directories get permission bits
// 0755 (less the umask); directories that already exist keep theirs, also
// those that "." and ".." elements name. Fails with "mkdir <dir>: <reason>",
// also for a path holding a NUL byte. An empty dir (the current one) is
// left alone.
Result<void> MakeDirs(const std::string& dir);

// Removes one file, link or empty directory. Fails with
// "remove <path>: <reason>".
Result<void> RemoveEntry(const std::string& path);

// A last check on every path that the moves and removals are about to
// create, replace or remove; an error leaves that path alone and is passed
// up. The program sets none, so every path passes; test programs set one
// that keeps all changes inside their temporary folders, so that a fault in
// the protection code fails a test instead of changing the machine.
using ChangeGuard = std::function<Result<void>(const std::string& path)>;
void SetChangeGuard(ChangeGuard guard);
// The guard's verdict on the path; success when no guard is set.
Result<void> CheckChange(const std::string& path);

}  // namespace coralvane::util
