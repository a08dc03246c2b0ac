#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fs.h"

namespace coralvane::platform {
namespace {

tl::unexpected<Error> systemError(std::string prefix, int error) {
  return fail(prefix + std::strerror(error), ErrorKind::Io, error);
}

}  // namespace

std::filesystem::path FsPath(std::string_view path) { return std::filesystem::path(path); }

std::string PathString(const std::filesystem::path& path) { return path.string(); }

std::string GenericPathString(const std::filesystem::path& path) { return path.generic_string(); }

bool IsCrossDeviceError(const std::error_code& error) {
  return error == std::errc::cross_device_link;
}

Result<void> RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return systemError("", errno);
  return {};
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

int RemoveFile(const std::string& path) { return std::remove(path.c_str()); }

Result<std::FILE*> OpenStream(const std::string& path, bool write, bool followLinks,
                              int permissions) {
  int flags = O_CLOEXEC;
  flags |= write ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
  if (!followLinks) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
  if (fd < 0) return systemError(fmt::format("open {}: ", path), errno);
  std::FILE* stream = ::fdopen(fd, write ? "wb" : "rb");
  if (!stream) {
    const int saved = errno;
    ::close(fd);
    return systemError(fmt::format("open {}: ", path), saved);
  }
  return stream;
}

Result<void> MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return systemError("", errno);
  return {};
}

Result<EntryType> LinkType(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return EntryType::missing;
    return systemError("", errno);
  }
  if (S_ISDIR(st.st_mode)) return EntryType::directory;
  if (S_ISLNK(st.st_mode)) return EntryType::link;
  return EntryType::other;
}

Result<void> SetMode(const std::string& path, int mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return systemError("", errno);
  return {};
}

Result<void> SetMode(std::FILE* stream, int mode) {
  if (::fchmod(::fileno(stream), static_cast<mode_t>(mode)) != 0) return systemError("", errno);
  return {};
}

Result<std::string> MakeTempFile(const std::string& prefix, const std::string& suffix) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(ec.message(), ErrorKind::Io);
  std::string name = (dir / (prefix + "XXXXXX" + suffix)).string();
  const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return systemError("", errno);
  ::close(fd);
  return name;
}

}  // namespace coralvane::platform
