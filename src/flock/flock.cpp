/*
 * A single process-wide run lock held as an OS file lock on a cache file of the "flock" group. One
 * HeldLock is created on first use and never freed; its mutex guards the open file and the path of
 * the file currently locked. Lock and Unlock both take that mutex and go through unlockLocked, so
 * a held lock is released and its file deleted before another is taken. ScopedLock adds only a
 * held_ flag that moves hand over, so just one owner calls Unlock.
 */
#include "flock/flock.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "cache/cache.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "util/debug.h"

namespace coralvane::flock {

namespace {

struct HeldLock {
  std::mutex mutex;
  platform::FileLock file;
  std::string path;
};

HeldLock& held() {
  // Never destroyed: an exit hook may release it while the process ends.
  static auto* state = new HeldLock;
  return *state;
}

void unlockLocked(HeldLock& state) {
  // Nothing held means nothing to delete, so calling Unlock twice, or before any Lock, does
  // nothing.
  if (!state.file.held()) return;
  state.file.Release();
  std::error_code ec;
  std::filesystem::remove(platform::FsPath(state.path), ec);
  state.path.clear();
}

}  // namespace

Result<void> Lock(const std::string& name) {
  HeldLock& state = held();
  std::lock_guard guard(state.mutex);
  unlockLocked(state);

  cache::Options lockOptions;
  lockOptions.Group = "flock";
  auto options = cache::GetOptions(name, lockOptions);
  if (!options) return wrap("open lock file: ", options.error());
  CV_TRY_WRAP("open lock file: ", state.file.Open(options->CacheFile));
  CV_TRY(state.file.Lock());
  // The path is stored only after Lock succeeds.
  state.path = options->CacheFile;
  util::Debugf("flock.Lock: Locked %s", util::Quote(state.path));
  return {};
}

void Unlock() {
  HeldLock& state = held();
  std::lock_guard guard(state.mutex);
  unlockLocked(state);
}

Result<ScopedLock> ScopedLock::Take(const std::string& name) {
  CV_TRY(Lock(name));
  ScopedLock lock;
  lock.held_ = true;
  return lock;
}

ScopedLock::ScopedLock(ScopedLock&& other) noexcept : held_(std::exchange(other.held_, false)) {}

ScopedLock& ScopedLock::operator=(ScopedLock&& other) noexcept {
  if (this != &other) {
    if (held_) Unlock();
    // The source is left false, so its destructor will not unlock.
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

ScopedLock::~ScopedLock() {
  if (held_) Unlock();
}

}  // namespace coralvane::flock
