// Recursive removal with exclusions, refusing protected locations.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/move_dir.h"

namespace coralvane::util {

struct removeDirOptions {
  std::vector<std::string> excludePath;
  bool isRemoveEmpty = true;
};

using RemoveDirOption = std::function<void(removeDirOptions&)>;

// Keep every path that matches one of the entries (IsPathExclude) and the
// directories leading to it.
RemoveDirOption WithRemoveDirExclude(std::vector<std::string> entries);

// Removes the directory and everything in it except excluded paths;
// the count is the number of files and directories removed. A path that is
// not an existing directory gives 0 and no error; a protected path fails
// with "removeDir: protected path: <path>".
CountResult RemoveDir(const std::string& dir, const std::vector<RemoveDirOption>& options = {});

}  // namespace coralvane::util
