// An exclusive, non-blocking lock on the first byte of a file that ends
// with the process that holds it.
#pragma once

#include <string>

#include "base/result.h"

namespace coralvane::platform {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (creating with 0644) and locks the file. Fails with
  // "another instance is already running" when another holder has it.
  Result<void> Acquire(const std::string& path);
  // The two halves of Acquire: Open fails with the reason the file cannot
  // be opened or created; Lock fails (and closes the file) when the byte is
  // held elsewhere, with the message above.
  Result<void> Open(const std::string& path);
  Result<void> Lock();
  // Releases the byte and closes the file; errors are ignored.
  void Release();
  bool held() const { return locked_; }

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // the open file's HANDLE
#else
  int fd_ = -1;
#endif
  bool locked_ = false;
};

}  // namespace coralvane::platform
