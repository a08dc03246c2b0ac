// Checks on relative paths that come from outside (archive entries and the
// metadata that names them) before they are joined to a folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace coralvane::util {

// NUL bytes would cut a path short for the system; other control
// characters have no place in a file name and could drive the terminal.
bool HasControlCharacter(std::string_view path);

// Whether the path is absolute here or on Windows: a leading "/" or "\",
// or a drive letter ("C:" alone or followed by a separator).
bool IsAbsoluteLike(std::string_view path);

// The relative path with "." and ".." elements resolved and separators
// normalised ("a/./b/../c" gives "a/c"); fails with "climbs out of the
// output directory" when a ".." leaves its start.
Result<std::string> CleanRelativePath(std::string_view path);

// Whether any element of the path, split at "/" and "\", is "..".
bool HasParentElement(std::string_view path);

}  // namespace coralvane::util
