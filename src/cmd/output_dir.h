// The last check before extract or restore clears its output directory.
#pragma once

#include "base/result.h"
#include "types/options.h"

namespace coralvane::cmd {

// Whether options.OutputDir may be removed with everything in it, as a run
// with IsOverwrite does before extracting. Call it before asking anything
// and before any change. Fails (ErrorKind::InvalidInput, the message
// beginning "error: refusing to clear the output directory ") when the
// directory is the current directory or one of its parents, or is the folder
// that holds the backup archive or one of its parents (the folder of the
// path given and, for a link, that of the file it leads to). Paths are
// compared absolute and resolved: relative and ".." spellings and symbolic
// links name the folder they lead to; an empty OutputDir is the current
// directory. Without IsOverwrite nothing is removed and nothing is refused.
Result<void> CheckOutputDirRemovable(const types::Options& options);

}  // namespace coralvane::cmd
