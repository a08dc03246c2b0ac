/*
 * Windows versions of the platform file helpers. Paths cross this boundary as UTF-8 strings; each
 * one is widened to UTF-16 before a wide-character system call, and wide results are narrowed
 * back. ErrnoOf turns system error codes into errno values, so callers can test errors the same
 * way on every platform, and ErrorText turns codes into messages. WritePrivateFile creates a new,
 * randomly named file that only the current user and the administrators can open.
 * ReadAndRemoveFile opens a file with no sharing, checks that it is a plain file with one link,
 * marks it for deletion and reads it up to a limit.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/fs.h"
#include "platform/win32.h"
// After windows.h, which it needs.
#include <sddl.h>

#include <vector>

namespace coralvane::platform {

// Sizes the result in two passes: the first call, given a null buffer, returns the count of UTF-16
// units needed, and the second fills a string of exactly that size. The early return keeps a zero
// length away from the call, which treats zero as an error.
std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

// Uses the same two-pass sizing as Widen, in the other direction. The last two null arguments are
// the default-character parameters, which must be null when converting to UTF-8.
std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// Maps a Windows error code to the nearest errno value, so callers can compare it with portable
// codes. Several Windows codes share one errno; for example, ERROR_BAD_NET_NAME and
// ERROR_FILE_NOT_FOUND both become ENOENT.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    // Zero means no mapping: ErrorText then falls back to the system's message, and RenameFile
    // substitutes EIO.
    default:
      return 0;
  }
}

// A mapped code gets the C library's strerror text, so the message reads the same as it would on
// POSIX. Any other code asks the system for its message, which the system allocates and this
// function frees with LocalFree.
std::string ErrorText(DWORD error) {
  if (const int mapped = ErrnoOf(error); mapped != 0) return std::strerror(mapped);
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // If there is no message for the code, the number itself is shown.
  if (length == 0 || text == nullptr) return fmt::format("system error {}", error);
  std::string message = Narrow(std::wstring_view(text, length));
  ::LocalFree(text);
  // System messages end in a period and a line break. Trimming them lets the text sit after a
  // colon inside longer messages, as in "open X: <text>".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

namespace {

// Builds an Io error whose message is the prefix followed by strerror's text and whose code is the
// errno value passed in. Callers pass errno as read right after the failing call.
tl::unexpected<Error> systemError(std::string prefix, int error) {
  return fail(prefix + std::strerror(error), ErrorKind::Io, error);
}

// A reparse point that stands for another name: a symbolic link or a
// junction. Other reparse points (deduplicated or cloud files) are files.
bool isLink(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  // The directory search is used because its result carries the reparse tag in dwReserved0. A path
  // that cannot be searched counts as no link.
  HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         IsReparseTagNameSurrogate(found.dwReserved0);
}

}  // namespace

// Builds from the widened string, so std::filesystem does not read the bytes in the active code
// page.
std::filesystem::path FsPath(std::string_view path) { return std::filesystem::path(Widen(path)); }

// native() is UTF-16 on Windows; narrowing it gives the UTF-8 form that FsPath accepts back.
std::string PathString(const std::filesystem::path& path) { return Narrow(path.native()); }

// The generic form uses forward slashes, so C:\a\b becomes C:/a/b.
std::string GenericPathString(const std::filesystem::path& path) {
  return Narrow(path.generic_wstring());
}

// The library reports a system error code here, which need not map to the
// portable condition.
bool IsCrossDeviceError(const std::error_code& error) {
  // Either form matches: for example, a system_category error with the value ERROR_NOT_SAME_DEVICE
  // from a rename across drives.
  return error == std::errc::cross_device_link ||
         (error.category() == std::system_category() && error.value() == ERROR_NOT_SAME_DEVICE);
}

// MOVEFILE_REPLACE_EXISTING lets the move overwrite an existing destination.
// MOVEFILE_WRITE_THROUGH makes the call return only after the move has reached the disk. A code
// with no errno mapping is reported as EIO, so the error always carries a nonzero code.
Result<void> RenameFile(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    const int code = ErrnoOf(error);
    return fail(ErrorText(error), ErrorKind::Io, code != 0 ? code : EIO);
  }
  return {};
}

// The mode is widened too, so it must be a mode string that _wfopen accepts. Returns null on
// failure, with errno set by the C runtime.
std::FILE* OpenFile(const std::string& path, const char* mode) {
  return ::_wfopen(Widen(path).c_str(), Widen(mode).c_str());
}

// Returns 0 on success, and -1 with errno set on failure, like remove.
int RemoveFile(const std::string& path) { return ::_wremove(Widen(path).c_str()); }

// Opens through a descriptor rather than with _wfopen, so that the no-inherit flag and the
// creation permission can be given. When followLinks is false, a symbolic link or junction is
// refused with ELOOP, the same error POSIX O_NOFOLLOW gives.
Result<std::FILE*> OpenStream(const std::string& path, bool write, bool followLinks,
                              int permissions) {
  const std::wstring wide = Widen(path);
  if (!followLinks) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) &&
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLink(wide)) {
      return fail(fmt::format("open {}: too many levels of symbolic links", path), ErrorKind::Io,
                  ELOOP);
    }
  }
  // _O_BINARY turns off CRLF translation, and _O_NOINHERIT keeps child processes from getting the
  // descriptor.
  int flags = _O_BINARY | _O_NOINHERIT;
  flags |= write ? (_O_WRONLY | _O_CREAT | _O_TRUNC) : _O_RDONLY;
  // Windows knows one permission: whether the owner may write.
  const int mode = (permissions & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  const int fd = ::_wopen(wide.c_str(), flags, mode);
  if (fd < 0) return systemError(fmt::format("open {}: ", path), errno);
  // The stream mode must agree with the flags the descriptor was opened with.
  std::FILE* stream = ::_fdopen(fd, write ? "wb" : "rb");
  if (!stream) {
    // errno is saved first because _close may overwrite it.
    const int saved = errno;
    ::_close(fd);
    return systemError(fmt::format("open {}: ", path), saved);
  }
  return stream;
}

Result<void> MakeDir(const std::string& path) {
  // An existing directory fails with EEXIST. The message is only the strerror text, with no path.
  if (::_wmkdir(Widen(path).c_str()) != 0) return systemError("", errno);
  return {};
}

// Does not follow a final link, so a link to a directory is reported as link. A missing path is
// returned as a value, not an error. Anything that is neither a link nor a directory, a regular
// file included, is other.
Result<EntryType> LinkType(const std::string& path) {
  const std::wstring wide = Widen(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    if (ErrnoOf(error) == ENOENT) return EntryType::missing;
    return fail(ErrorText(error), ErrorKind::Io, ErrnoOf(error));
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLink(wide)) {
    return EntryType::link;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::directory;
  return EntryType::other;
}

Result<void> SetMode(const std::string& path, int mode) {
  // Only the owner-write bit 0200 counts. For example, 0755 gives a read-write file and 0500 a
  // read-only one.
  if (::_wchmod(Widen(path).c_str(), (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD) != 0) {
    return systemError("", errno);
  }
  return {};
}

// An open file's permission cannot change on Windows; the files the
// program writes are the user's own either way.
Result<void> SetMode(std::FILE*, int) { return {}; }

namespace {

// The user's temporary folder, ending in a separator.
Result<std::string> tempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  // A length above MAX_PATH means the path did not fit, and the call has returned the size it
  // needs instead, so that case is treated as a failure.
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return fail(ErrorText(::GetLastError()), ErrorKind::Io);
  return Narrow(std::wstring_view(buffer, length));
}

// `count` random letters and digits: the part of a new file's name that
// makes it one nobody has taken yet.
std::string randomLetters(int count) {
  // There are 62 symbols. sizeof counts the string's terminating null, hence the minus one, so
  // each pick is random() % 62.
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string letters;
  for (int i = 0; i < count; ++i) letters += kLetters[random() % (sizeof kLetters - 1)];
  return letters;
}

}  // namespace

// Creates the file atomically with _O_CREAT | _O_EXCL, so a name that is already taken fails with
// EEXIST and a fresh name is tried, up to 100 times. The file is closed empty and its full name
// returned; for example, prefix "cv" and suffix ".txt" give something like <temp>\cvAb3xYz.txt.
Result<std::string> MakeTempFile(const std::string& prefix, const std::string& suffix) {
  CV_ASSIGN(const std::string dir, tempFolder());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = dir + prefix + randomLetters(6) + suffix;
    const int fd = ::_wopen(Widen(name).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      ::_close(fd);
      return name;
    }
    // Any error other than a taken name ends the search at once.
    if (errno != EEXIST) return systemError("", errno);
  }
  // If all 100 names were taken, the result is EEXIST.
  return systemError("", EEXIST);
}

namespace {

// The string form of the security identifier of the user this process
// runs as.
Result<std::wstring> currentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return fail("open process token: " + ErrorText(::GetLastError()), ErrorKind::Io);
  }
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  const bool read =
      size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  // The error is read before CloseHandle, which could change the last error.
  const DWORD error = ::GetLastError();
  ::CloseHandle(token);
  if (!read) return fail("read token user: " + ErrorText(error), ErrorKind::Io);
  wchar_t* text = nullptr;
  // TOKEN_USER sits at the start of the buffer. The string form of the SID is allocated by the
  // system, copied out, then freed with LocalFree.
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return fail("read token user: " + ErrorText(::GetLastError()), ErrorKind::Io);
  }
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

// Returns a descriptor in SDDL text with the current user's SID placed in the first access entry.
// WritePrivateFile converts this text into a binary descriptor for CreateFileW.
Result<std::wstring> PrivateFileSecurity() {
  auto sid = currentUserSid();
  if (!sid) return tl::unexpected(sid.error());
  // Full access for the user and the administrators (the elevated copy may
  // run as another administrator), nothing from the folder ("P").
  return L"D:P(A;;FA;;;" + *sid + L")(A;;FA;;;BA)";
}

namespace {

Result<void> writeAll(HANDLE file, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    // WriteFile takes a 32-bit count, so the content goes out in pieces of at most 1U << 30 bytes
    // (1 GiB). A short write simply leaves the rest for the next pass, so 3 GiB takes at least
    // three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1U << 30));
    DWORD written = 0;
    if (!::WriteFile(file, content.data(), chunk, &written, nullptr)) {
      return fail(fmt::format("write {}: {}", path, ErrorText(::GetLastError())), ErrorKind::Io);
    }
    content.remove_prefix(written);
  }
  return {};
}

}  // namespace

// An empty dir means the temp folder. The file is created with CREATE_NEW and no sharing, under
// the private descriptor, so it has those permissions from the moment it exists. Each name ends in
// 12 random characters, and a taken name is retried up to 100 times. If writing fails, the partial
// file is deleted. On success, returns the full name.
Result<std::string> WritePrivateFile(const std::string& dir, const std::string& prefix,
                                     std::string_view content) {
  std::string folder = dir;
  if (folder.empty()) {
    CV_ASSIGN(folder, tempFolder());
  }
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  auto descriptor = PrivateFileSecurity();
  if (!descriptor) return tl::unexpected(descriptor.error());
  PSECURITY_DESCRIPTOR security = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor->c_str(), SDDL_REVISION_1,
                                                              &security, nullptr)) {
    return fail("security descriptor: " + ErrorText(::GetLastError()), ErrorKind::Io);
  }
  // FALSE means the file handle is not inherited.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
  // Preset to the all-names-taken error, which is what remains if every attempt hits an existing
  // name.
  Result<std::string> result =
      fail(fmt::format("open {}: {}", folder, std::strerror(EEXIST)), ErrorKind::Io, EEXIST);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = folder + prefix + randomLetters(12);
    const std::wstring wide = Widen(name);
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // A taken name moves on to the next attempt; every other failure ends the loop.
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      result =
          fail(fmt::format("open {}: {}", name, ErrorText(error)), ErrorKind::Io, ErrnoOf(error));
      break;
    }
    auto written = writeAll(file, content, name);
    ::CloseHandle(file);
    if (written) {
      result = name;
    } else {
      ::DeleteFileW(wide.c_str());
      result = tl::unexpected(written.error());
    }
    break;
  }
  ::LocalFree(security);
  return result;
}

// Reads a file's whole content, at most limit bytes, and deletes the file. Directories, reparse
// points and files with more than one hard link are refused, so the content comes from this one
// name and the deletion removes only it.
Result<std::string> ReadAndRemoveFile(const std::string& path, size_t limit) {
  // No sharing: nobody writes to or replaces the file while it is read. A
  // link is opened as itself, and seen as what it is.
  HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A missing file is reported as NotFound, so callers can tell it apart from other failures.
    return fail(fmt::format("open {}: {}", path, ErrorText(error)),
                ErrnoOf(error) == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, ErrnoOf(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      info.nNumberOfLinks != 1) {
    ::CloseHandle(file);
    return fail(fmt::format("open {}: not a plain file", path), ErrorKind::Io);
  }
  // Marked for removal before anything is read: it goes when the handle
  // closes, whatever the reading finds.
  FILE_DISPOSITION_INFO disposition{TRUE};
  const bool removed =
      ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  // The removal error is saved now because later calls overwrite the last error. It is reported
  // only after the handle is closed.
  const DWORD removeError = ::GetLastError();
  // The reported size is checked first. For example, with limit 1000 and size 5000, tooLarge
  // starts true and nothing is read, yet the file is still deleted on close and InvalidInput is
  // returned. The running check inside the loop catches data beyond the reported size.
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  bool tooLarge = size > limit;
  std::string content;
  char buffer[4096];
  while (!tooLarge) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(file);
      return fail(fmt::format("read {}: {}", path, ErrorText(error)), ErrorKind::Io);
    }
    if (got == 0) break;
    content.append(buffer, got);
    tooLarge = content.size() > limit;
  }
  ::CloseHandle(file);
  // A failed removal is reported in preference to the size error.
  if (!removed) {
    return fail(fmt::format("remove {}: {}", path, ErrorText(removeError)), ErrorKind::Io);
  }
  if (tooLarge) {
    return fail(fmt::format("read {}: larger than {} bytes", path, limit), ErrorKind::InvalidInput);
  }
  return content;
}

}  // namespace coralvane::platform
