/*
 * Implements FileLock with an fcntl write lock on byte 0 of the opened file. Acquire runs Open and
 * then Lock, and every failure in Lock goes through Release, so no descriptor stays open.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_lock.h"

namespace coralvane::platform {

namespace {

// Open-file-description locks conflict also between two opens in the same
// process and survive closing other descriptors of the file; classic
// record locks do neither.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

bool lockByteZero(int fd, short type) {
  // Zero-initialised, so l_pid is 0, as open-file-description locks require.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return ::fcntl(fd, kSetLock, &fl) == 0;
}

}  // namespace

FileLock::~FileLock() { Release(); }

Result<void> FileLock::Open(const std::string& path) {
  // Opening again first drops any earlier file and its lock.
  Release();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  fd_ = fd;
  locked_ = false;
  return {};
}

Result<void> FileLock::Lock() {
  if (fd_ < 0) return fail("lock: file is not open");
  if (!lockByteZero(fd_, F_WRLCK)) {
    // A byte held elsewhere is reported as either EAGAIN or EACCES, depending on the system.
    if (errno == EAGAIN || errno == EACCES) {
      Release();
      return fail("another instance is already running");
    }
    std::string reason = std::strerror(errno);
    Release();
    return fail("lock: " + reason);
  }
  locked_ = true;
  return {};
}

Result<void> FileLock::Acquire(const std::string& path) {
  CV_TRY(Open(path));
  return Lock();
}

void FileLock::Release() {
  if (fd_ < 0) return;
  if (locked_) lockByteZero(fd_, F_UNLCK);
  ::close(fd_);
  fd_ = -1;
  locked_ = false;
}

}  // namespace coralvane::platform
