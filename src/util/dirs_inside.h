// Directories made below a root without leaving it through symbolic links,
// for writers of outside data (archive entries) into an output directory.
#pragma once

#include <string>

#include "base/result.h"

namespace coralvane::util {

// Creates root with its parents (as MakeDirs), then the directories of
// `relative` below it, a path of names without "." or ".." elements; each
// missing one gets 0755 less the umask. A symbolic link on the way is
// followed only when it resolves to a directory inside root, resolved too;
// otherwise fails with "PATH leads outside ROOT" (ErrorKind::InvalidInput)
// before anything is created beyond the link. Other failures read
// "mkdir PATH: reason".
Result<void> MakeDirsInside(const std::string& root, const std::string& relative);

}  // namespace coralvane::util
