// The one path normaliser and the small file tests every package uses.
#pragma once

#include <string>
#include <string_view>

namespace coralvane::util {

// Forward slashes, no doubled or trailing slash, an upper-case drive
// letter, a leading "./" removed; a "scheme://" prefix is kept as it is.
// "" stays "", and a path of slashes only becomes "/".
std::string NormalizePath(std::string_view path);

// Whether the path exists and is a directory (symbolic links followed).
bool IsDirExists(const std::string& path);
// Whether anything exists at the path (symbolic links followed).
bool IsFileExists(const std::string& path);
// True unless the path is an existing directory with at least one entry.
bool IsDirEmpty(const std::string& path);
// Whether the path itself is a symbolic link.
bool IsSymlink(const std::string& path);
// "./" + the path relative to the current directory when it lies below
// it; otherwise (or on any failure) the path unchanged.
std::string GetRelativePath(const std::string& path);

}  // namespace coralvane::util
