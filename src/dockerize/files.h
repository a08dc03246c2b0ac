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

// Who a written file belongs to; -1 keeps the writer's own id.
struct FileOwner {
  int uid = -1;
  int gid = -1;
};

// Writes the text under a temporary name beside the path, has it put on the
// disk and renames it into place, so the file holds either its old or its
// whole new content, also after a crash or on a full disk. The permission
// bits and the owner are set before the first byte is written, so a file
// with passwords or a key is never readable by others. A failed rename
// keeps its errno as the error's code.
Result<void> WriteFileAtomic(const std::string& path, const std::string& text, unsigned mode,
                             const FileOwner& owner = {});

// Truncates and rewrites the file in place (for files that must keep their
// inode, such as a bind-mounted hosts file) with the given mode.
Result<void> WriteFileInPlace(const std::string& path, const std::string& text, unsigned mode);

// Writes an embedded template with its "{{KEY}}" placeholders filled.
// Fails with "failed to read embedded file NAME: ..." or "failed to write
// file PATH: ...".
Result<void> writeTemplate(const std::string& name, const std::string& target,
                           const std::vector<std::pair<std::string, std::string>>& values,
                           unsigned mode);

// Creates dir with its parents; "failed to create directory DIR: ...".
Result<void> makeDirectory(const std::string& dir);

}  // namespace coralvane::dockerize
