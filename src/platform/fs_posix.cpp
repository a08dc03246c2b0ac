/*
 * POSIX versions of the fs.h calls, built directly on open flags, lstat and mkstemp so that link
 * following, exclusive creation and permission bits are exactly as asked. Failures go through
 * systemError, which keeps errno as the code. WritePrivateFile creates and fills a new 0600 file;
 * ReadAndRemoveFile opens one without following links, checks it is the same single-named regular
 * file, removes it and returns its content.
 */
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

// The prefix is glued directly to the reason, so callers pass it with its own separator, as "open
// PATH: ".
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
  // rename replaces an existing target in one step; across file systems it fails with EXDEV.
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
  // With O_NOFOLLOW, a link as the last element makes open fail (ELOOP) instead of opening its
  // target.
  if (!followLinks) flags |= O_NOFOLLOW;
  // The permissions matter only when O_CREAT creates the file; an existing one keeps its bits.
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
  // mkstemps fills the six X's and keeps the last suffix.size() characters: for prefix "dump-" and
  // suffix ".sql" the pattern is dump-XXXXXX.sql with 4 kept.
  const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return systemError("", errno);
  ::close(fd);
  return name;
}

Result<std::string> WritePrivateFile(const std::string& dir, const std::string& prefix,
                                     std::string_view content) {
  std::string folder = dir;
  if (folder.empty()) {
    std::error_code ec;
    folder = std::filesystem::temp_directory_path(ec).string();
    if (ec) return fail(ec.message(), ErrorKind::Io);
  }
  std::string name = (std::filesystem::path(folder) / (prefix + "XXXXXX")).string();
  // A new name, created exclusively with mode 0600, which the umask can only
  // narrow.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return systemError(fmt::format("open {}: ", name), errno);
  std::string_view rest = content;
  // write may take fewer bytes than asked or be interrupted, so it loops over what remains.
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    // A file that could not be written in full is removed, so no partial file is left.
    if (written < 0) {
      const int saved = errno;
      ::close(fd);
      ::unlink(name.c_str());
      return systemError(fmt::format("write {}: ", name), saved);
    }
    rest.remove_prefix(static_cast<size_t>(written));
  }
  // close can report a failed delayed write, so its failure counts like a write failure.
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(name.c_str());
    return systemError(fmt::format("write {}: ", name), saved);
  }
  return name;
}

Result<std::string> ReadAndRemoveFile(const std::string& path, size_t limit) {
  // O_NONBLOCK keeps open from waiting on a FIFO put at the path; O_NOFOLLOW refuses a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int saved = errno;
    return fail(fmt::format("open {}: {}", path, std::strerror(saved)),
                saved == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, saved);
  }
  struct stat opened {};
  struct stat named {};
  // What is removed must be the file that was opened: the name is checked
  // again, so a file put in its place in between stays.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
      ::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    ::close(fd);
    return fail(fmt::format("open {}: not a plain file", path), ErrorKind::Io);
  }
  // The file is removed before reading: the open descriptor still reads the content, and the name
  // is gone even if reading fails. unlinkError matters only when unlink failed.
  const bool removed = ::unlink(path.c_str()) == 0;
  const int unlinkError = errno;
  std::string content;
  // A file already over the limit is not read at all; the loop checks again because more than
  // st_size can be read. With limit 1048576, a 1048577-byte file reads nothing yet is removed.
  bool tooLarge = static_cast<uint64_t>(opened.st_size) > limit;
  char buffer[4096];
  while (!tooLarge) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int saved = errno;
      ::close(fd);
      return systemError(fmt::format("read {}: ", path), saved);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
    tooLarge = content.size() > limit;
  }
  ::close(fd);
  // A failed remove is reported before a too-large file, so the caller learns the file may still
  // be there.
  if (!removed) return systemError(fmt::format("remove {}: ", path), unlinkError);
  if (tooLarge)
    return fail(fmt::format("read {}: larger than {} bytes", path, limit), ErrorKind::InvalidInput);
  return content;
}

}  // namespace coralvane::platform
