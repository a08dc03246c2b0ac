// The one wrapper around an open file: closed on destruction, but Close()
// is the place where a failed final write shows, so writers call it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/result.h"

namespace coralvane::util {

enum class OpenMode {
  Read,   // an existing file, read only
  Write,  // created (0644 before the umask unless told) or truncated
};

enum class FollowLinks { yes, no };

class File {
 public:
  // Opens path. With FollowLinks::no a path whose last element is a
  // symbolic link is refused ("open PATH: too many levels of symbolic
  // links"). A file that Write creates gets the permission bits given, less
  // the umask. Errors read "open PATH: reason".
  static Result<File> Open(const std::string& path, OpenMode mode,
                           FollowLinks follow = FollowLinks::yes, int permissions = 0644);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes a file that was not closed; a failure there is lost, which is
  // why writers call Close().
  ~File();

  // Uses buffer (which must outlive the file) for stdio buffering; a size
  // of 0 turns buffering off, for writers that write large blocks.
  void SetBuffer(char* buffer, size_t size);

  // Writes all of data. Fails with the system's reason.
  Result<void> Write(std::string_view data);
  // Reads up to size bytes; 0 at the end of the file.
  Result<size_t> Read(char* data, size_t size);
  // Flushes and closes; fails when the final write or the close fails.
  Result<void> Close();

  bool IsOpen() const { return file_ != nullptr; }
  std::FILE* get() const { return file_; }
  const std::string& path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

// A file written under a temporary name beside its target and renamed into
// place by Commit, so the target holds either its old content or the whole
// new one. A file never committed is removed when the object goes away.
class AtomicFile {
 public:
  static Result<AtomicFile> Create(const std::string& path);

  AtomicFile() = default;
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  ~AtomicFile();

  File& file() { return file_; }
  Result<void> Write(std::string_view data) { return file_.Write(data); }
  // Closes the temporary file and renames it to the target.
  Result<void> Commit();

 private:
  void discard();

  File file_;
  std::string path_;
  std::string tempPath_;
};

}  // namespace coralvane::util
