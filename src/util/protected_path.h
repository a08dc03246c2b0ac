// Locations that no move or removal may touch: system folders, the file
// system root and the user's home directory itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace coralvane::util {

// The locations a path is checked against, in three lists; entries are
// compared after normalisation and lower-casing. Moves and removals use the
// running system's lists unless they are handed others, which is how tests
// protect folders of their own instead of real system folders.
struct ProtectedPaths {
  std::vector<std::string> exact;  // protects only the path itself
  std::vector<std::string> tree;   // protects the path and everything below
  std::vector<std::string> file;   // protects single files
};

// Lists for a POSIX system; `home` is added to the exact list when not empty.
ProtectedPaths PosixProtectedPaths(const std::string& home);

// Lists for Windows, from the values of SystemRoot, ProgramFiles,
// ProgramFiles(x86) and ProgramData (empty means unset, and the usual
// default is used); `home` is added to the exact list when not empty.
ProtectedPaths WindowsProtectedPaths(const std::string& systemRoot, const std::string& programFiles,
                                     const std::string& programFilesX86,
                                     const std::string& programData, const std::string& home);

// The lists of the running system.
ProtectedPaths CurrentProtectedPaths();

// Whether the path is protected according to the lists: it equals an exact
// or file entry, or lies at or below a tree entry.
bool IsProtectedPathIn(std::string_view path, const ProtectedPaths& lists);

// Whether the path is a protected location of the running system.
bool IsProtectedPath(std::string_view path);

}  // namespace coralvane::util
