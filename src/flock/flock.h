// The run lock: keeps two identical runs from working at the same time.
#pragma once

#include <string>

#include "base/result.h"

namespace coralvane::flock {

// Takes the lock named `name` (a cache entry of the group "flock"). Fails
// with "open lock file: ..." when the file cannot be opened or created and
// with "another instance is already running" when another run holds it.
// A lock already held by this process is released first.
Result<void> Lock(const std::string& name);

// Releases the held lock, if any, and deletes its file; errors are ignored.
// Safe to call from any thread.
void Unlock();

}  // namespace coralvane::flock
