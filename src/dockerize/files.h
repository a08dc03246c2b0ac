// File reads and writes of the generators, with exact permission bits.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace coralvane::dockerize {

// Reads a whole file. Fails with "open PATH: reason" (kind NotFound when
// it does not exist) or the read error.
Result<std::string> ReadWholeFile(const std::string& path);

// Writes the text under a temporary name beside the path and renames it
// into place, so the file holds either its old or its whole new content.
// The permission bits are set before the first byte is written, so a file
// with passwords is never readable by others.
Result<void> WriteFileAtomic(const std::string& path, const std::string& text, int mode);

// Truncates and rewrites the file in place (for files that must keep their
// inode, such as a bind-mounted hosts file) with the given mode.
Result<void> WriteFileInPlace(const std::string& path, const std::string& text, int mode);

// Writes an embedded template with its "{{KEY}}" placeholders filled.
// Fails with "failed to read embedded file NAME: ..." or "failed to write
// file PATH: ...".
Result<void> writeTemplate(const std::string& name, const std::string& target,
                           const std::vector<std::pair<std::string, std::string>>& values,
                           int mode);

// Creates dir with its parents; "failed to create directory DIR: ...".
Result<void> makeDirectory(const std::string& dir);

}  // namespace coralvane::dockerize
