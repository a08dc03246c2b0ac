// An exclusive, non-blocking lock on the first byte of a file that ends
// with the process that holds it.
#pragma once

#include <string>

#include "util/result.h"

namespace coralvane::platform {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (creating with 0644) and locks the file. Fails with
  // "another instance is already running" when another process holds it.
  Result<void> Acquire(const std::string& path);
  // Releases the byte and closes the file; errors are ignored.
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace coralvane::platform
