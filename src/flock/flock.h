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

// The lock held for one scope: Take locks, the destructor unlocks, so a
// step that returns early, with an error or not, never leaves it held.
class ScopedLock {
 public:
  // Lock(name); fails as Lock does.
  static Result<ScopedLock> Take(const std::string& name);

  ScopedLock(ScopedLock&& other) noexcept;
  ScopedLock& operator=(ScopedLock&& other) noexcept;
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  ~ScopedLock();

 private:
  ScopedLock() = default;
  bool held_ = false;
};

}  // namespace coralvane::flock
