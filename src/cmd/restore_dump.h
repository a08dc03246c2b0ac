// Where the restore finds the database dump that an archive names. The
// metadata is outside input like the index: its dump path is checked as
// an entry path before anything is opened, run or removed.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "types/metadata.h"

namespace coralvane::cmd {

// The dump's path below the output directory, from the metadata's DbFile.
// Fails, naming the path, when it is empty, holds a control character,
// does not begin with a section tag, is absolute or has a drive after the
// tag, has a ".." element, or names no file.
Result<std::string> DumpRelativePath(const types::Metadata& metadata);

// Succeeds when a line of the index is an entry with exactly the
// metadata's DbFile as its path.
Result<void> CheckDumpInIndex(std::string_view index, const types::Metadata& metadata);

// The absolute path of output/relative after links are resolved; fails
// when that lies outside the output directory (a link in an extracted
// tree pointing elsewhere).
Result<std::string> ResolveInsideOutputDir(const std::string& outputDir,
                                           const std::string& relative);

}  // namespace coralvane::cmd
