#include <fmt/format.h>

#include "platform/file_lock.h"
#include "platform/win32.h"

namespace coralvane::platform {

namespace {

// The lock belongs to the handle: a second open of the file, in this
// process or another, cannot take the byte, and it goes when the handle is
// closed or the process ends.
bool lockByteZero(HANDLE handle) {
  OVERLAPPED at{};
  return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) !=
         0;
}

void unlockByteZero(HANDLE handle) {
  OVERLAPPED at{};
  ::UnlockFileEx(handle, 0, 1, 0, &at);
}

}  // namespace

FileLock::~FileLock() { Release(); }

Result<void> FileLock::Open(const std::string& path) {
  Release();
  // Others may open and delete the file while it is held: the lock is on
  // the byte, and the holder deletes the file when it lets go.
  HANDLE handle = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return fail(fmt::format("open {}: {}", path, ErrorText(::GetLastError())));
  }
  handle_ = handle;
  locked_ = false;
  return {};
}

Result<void> FileLock::Lock() {
  if (handle_ == nullptr) return fail("lock: file is not open");
  if (!lockByteZero(static_cast<HANDLE>(handle_))) {
    const DWORD error = ::GetLastError();
    Release();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return fail("another instance is already running");
    }
    return fail("lock: " + ErrorText(error));
  }
  locked_ = true;
  return {};
}

Result<void> FileLock::Acquire(const std::string& path) {
  CV_TRY(Open(path));
  return Lock();
}

void FileLock::Release() {
  if (handle_ == nullptr) return;
  if (locked_) unlockByteZero(static_cast<HANDLE>(handle_));
  ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  locked_ = false;
}

}  // namespace coralvane::platform
