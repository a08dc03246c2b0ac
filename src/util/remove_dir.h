// Recursive removal with exclusions, refusing protected locations.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/move_dir.h"
#include "util/protected_path.h"

namespace coralvane::util {

struct removeDirOptions {
  std::vector<std::string> excludePath;
  bool isRemoveEmpty = true;
  ProtectedPaths protectedPaths;  // the running system's unless an option sets others
};

using RemoveDirOption = std::function<void(removeDirOptions&)>;

// Keep every path that matches one of the entries (IsPathExclude) and the
// directories leading to it.
RemoveDirOption WithRemoveDirExclude(std::vector<std::string> entries);
// Checks the directories against these lists instead of the running
// system's.
RemoveDirOption WithRemoveDirProtectedPaths(ProtectedPaths paths);

// Removes the directory and everything in it except excluded paths;
// the count is the number of files and directories removed. A path that is
// not an existing directory gives 0 and no error; a protected path fails
// with "removeDir: protected path: <path>". A protected directory met
// deeper down is left alone with everything in it.
CountResult RemoveDir(const std::string& dir, const std::vector<RemoveDirOption>& options = {});

}  // namespace coralvane::util
