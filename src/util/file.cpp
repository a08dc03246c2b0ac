/*
 * Wraps a stdio stream in File, which owns and closes it, and builds AtomicFile on it: Create
 * opens a randomly named temporary file beside the target, writes go to that File, and Commit
 * closes it and renames it over the target. While tempPath_ is non-empty, discard, run by the
 * destructor or a move assignment, closes and removes the temporary file; clearing tempPath_ hands
 * the finished file over.
 */
#include "util/file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "platform/fs.h"

namespace coralvane::util {
namespace {

std::string reason() { return std::strerror(errno); }

}  // namespace

Result<File> File::Open(const std::string& path, OpenMode mode, FollowLinks follow,
                        int permissions) {
  CV_ASSIGN(std::FILE * stream, platform::OpenStream(path, mode == OpenMode::Write,
                                                     follow == FollowLinks::yes, permissions));
  File file;
  file.file_ = stream;
  file.path_ = path;
  return file;
}

File::File(File&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The stream held so far is closed first so it is not leaked.
    if (file_) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (file_) std::fclose(file_);
}

void File::SetBuffer(char* buffer, size_t size) {
  // setvbuf is only valid before the first read or write on the stream.
  std::setvbuf(file_, size == 0 ? nullptr : buffer, size == 0 ? _IONBF : _IOFBF, size);
}

Result<void> File::Write(std::string_view data) {
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
    return fail(reason(), ErrorKind::Io, errno);
  }
  return {};
}

Result<size_t> File::Read(char* data, size_t size) {
  const size_t got = std::fread(data, 1, size, file_);
  if (got == 0 && std::ferror(file_)) return fail(reason(), ErrorKind::Io, errno);
  return got;
}

Result<void> File::Close() {
  if (!file_) return {};
  // The pointer is cleared before fclose, so a failed close is not tried again by the destructor;
  // the stream is gone either way.
  const int rc = std::fclose(std::exchange(file_, nullptr));
  if (rc != 0) return fail(reason(), ErrorKind::Io, errno);
  return {};
}

Result<AtomicFile> AtomicFile::Create(const std::string& path) {
  std::random_device random;
  AtomicFile atomic;
  atomic.path_ = path;
  atomic.tempPath_ = fmt::format("{}.tmp-{:08x}", path, random());
  // FollowLinks::no refuses a link already standing at the temporary name.
  CV_ASSIGN(atomic.file_, File::Open(atomic.tempPath_, OpenMode::Write, FollowLinks::no));
  return atomic;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      tempPath_(std::exchange(other.tempPath_, {})) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    tempPath_ = std::exchange(other.tempPath_, {});
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (tempPath_.empty()) return;
  (void)file_.Close();
  platform::RemoveFile(tempPath_);
  tempPath_.clear();
}

Result<void> AtomicFile::Commit() {
  CV_TRY(file_.Close());
  if (auto renamed = platform::RenameFile(tempPath_, path_); !renamed) {
    discard();
    return fail(fmt::format("rename {}: {}", path_, renamed.error().message), ErrorKind::Io,
                renamed.error().code);
  }
  tempPath_.clear();
  return {};
}

}  // namespace coralvane::util
