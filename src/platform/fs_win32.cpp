#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/fs.h"
#include "platform/win32.h"

namespace coralvane::platform {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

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
    default:
      return 0;
  }
}

std::string ErrorText(DWORD error) {
  if (const int mapped = ErrnoOf(error); mapped != 0) return std::strerror(mapped);
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return fmt::format("system error {}", error);
  std::string message = Narrow(std::wstring_view(text, length));
  ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

namespace {

tl::unexpected<Error> systemError(std::string prefix, int error) {
  return fail(prefix + std::strerror(error), ErrorKind::Io, error);
}

// A reparse point that stands for another name: a symbolic link or a
// junction. Other reparse points (deduplicated or cloud files) are files.
bool isLink(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         IsReparseTagNameSurrogate(found.dwReserved0);
}

}  // namespace

std::filesystem::path FsPath(std::string_view path) { return std::filesystem::path(Widen(path)); }

std::string PathString(const std::filesystem::path& path) { return Narrow(path.native()); }

std::string GenericPathString(const std::filesystem::path& path) {
  return Narrow(path.generic_wstring());
}

// The library reports a system error code here, which need not map to the
// portable condition.
bool IsCrossDeviceError(const std::error_code& error) {
  return error == std::errc::cross_device_link ||
         (error.category() == std::system_category() && error.value() == ERROR_NOT_SAME_DEVICE);
}

Result<void> RenameFile(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    const int code = ErrnoOf(error);
    return fail(ErrorText(error), ErrorKind::Io, code != 0 ? code : EIO);
  }
  return {};
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return ::_wfopen(Widen(path).c_str(), Widen(mode).c_str());
}

int RemoveFile(const std::string& path) { return ::_wremove(Widen(path).c_str()); }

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
  int flags = _O_BINARY | _O_NOINHERIT;
  flags |= write ? (_O_WRONLY | _O_CREAT | _O_TRUNC) : _O_RDONLY;
  // Windows knows one permission: whether the owner may write.
  const int mode = (permissions & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  const int fd = ::_wopen(wide.c_str(), flags, mode);
  if (fd < 0) return systemError(fmt::format("open {}: ", path), errno);
  std::FILE* stream = ::_fdopen(fd, write ? "wb" : "rb");
  if (!stream) {
    const int saved = errno;
    ::_close(fd);
    return systemError(fmt::format("open {}: ", path), saved);
  }
  return stream;
}

Result<void> MakeDir(const std::string& path) {
  if (::_wmkdir(Widen(path).c_str()) != 0) return systemError("", errno);
  return {};
}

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
  if (::_wchmod(Widen(path).c_str(), (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD) != 0) {
    return systemError("", errno);
  }
  return {};
}

// An open file's permission cannot change on Windows; the files the
// program writes are the user's own either way.
Result<void> SetMode(std::FILE*, int) { return {}; }

Result<std::string> MakeTempFile(const std::string& prefix, const std::string& suffix) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return fail(ErrorText(::GetLastError()), ErrorKind::Io);
  std::string dir = Narrow(std::wstring_view(buffer, length));
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir + prefix;
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    name += suffix;
    const int fd = ::_wopen(Widen(name).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      ::_close(fd);
      return name;
    }
    if (errno != EEXIST) return systemError("", errno);
  }
  return systemError("", EEXIST);
}

}  // namespace coralvane::platform
