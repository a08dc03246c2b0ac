/*
 * Shared file helpers for the generators: reading a whole file, two ways of writing text with set
 * permission bits, and thin wrappers that put a path-naming prefix on errors from template
 * rendering and directory creation. WriteFileAtomic goes through a temporary util::AtomicFile that
 * replaces the target only on Commit, while WriteFileInPlace rewrites the opened file itself. Both
 * writers set access bits first, then write, then sync, before finishing.
 */
#include "dockerize/files.h"

#include <cerrno>

#include "dockerize/embedded_files.h"
#include "platform/system.h"
#include "util/dir_entries.h"
#include "util/file.h"

namespace coralvane::dockerize {

Result<std::string> ReadWholeFile(const std::string& path) {
  auto file = util::File::Open(path, util::OpenMode::Read);
  if (!file) {
    Error error = file.error();
    // Only a missing file is re-tagged NotFound; the message and errno code stay as they were, so
    // callers can still test the code.
    if (error.code == ENOENT) error.kind = ErrorKind::NotFound;
    return tl::unexpected<Error>(error);
  }
  std::string text;
  char buffer[65536];
  while (true) {
    CV_ASSIGN(size_t n, file->Read(buffer, sizeof buffer));
    // A read of zero bytes marks end of file; the 64 KiB buffer only bounds the size of each
    // chunk.
    if (n == 0) break;
    text.append(buffer, n);
  }
  return text;
}

Result<void> WriteFileAtomic(const std::string& path, const std::string& text, unsigned mode,
                             const FileOwner& owner) {
  CV_ASSIGN(util::AtomicFile file, util::AtomicFile::Create(path));
  // Access is set on the still-temporary handle before any text goes in, so the content never
  // exists under looser bits than requested.
  CV_TRY(platform::SetFileAccess(file.file().get(), path, mode, owner.uid, owner.gid));
  CV_TRY(file.Write(text));
  // The sync must come before Commit so the data is on disk before the rename makes the new file
  // visible.
  CV_TRY(platform::SyncFile(file.file().get(), path));
  return file.Commit();
}

Result<void> WriteFileInPlace(const std::string& path, const std::string& text, unsigned mode) {
  CV_ASSIGN(util::File file, util::File::Open(path, util::OpenMode::Write));
  CV_TRY(platform::SetFileAccess(file.get(), path, mode, -1, -1));
  CV_TRY(file.Write(text));
  CV_TRY(platform::SyncFile(file.get(), path));
  return file.Close();
}

Result<void> writeTemplate(const std::string& name, const std::string& target,
                           const std::vector<std::pair<std::string, std::string>>& values,
                           unsigned mode) {
  auto text = RenderTemplate(name, values);
  if (!text) return wrap("failed to read embedded file " + name + ": ", text.error());
  auto written = WriteFileAtomic(target, *text, mode);
  if (!written) return wrap("failed to write file " + target + ": ", written.error());
  return {};
}

Result<void> makeDirectory(const std::string& dir) {
  auto made = util::MakeDirs(dir);
  if (!made) return wrap("failed to create directory " + dir + ": ", made.error());
  return {};
}

}  // namespace coralvane::dockerize
