#include "dockerize/files.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "dockerize/embedded_files.h"
#include "platform/fs.h"
#include "util/dir_entries.h"
#include "util/file.h"

namespace coralvane::dockerize {

Result<std::string> ReadWholeFile(const std::string& path) {
  auto file = util::File::Open(path, util::OpenMode::Read);
  if (!file) {
    Error error = file.error();
    if (error.code == ENOENT) error.kind = ErrorKind::NotFound;
    return tl::unexpected<Error>(error);
  }
  std::string text;
  char buffer[65536];
  while (true) {
    CV_ASSIGN(size_t n, file->Read(buffer, sizeof buffer));
    if (n == 0) break;
    text.append(buffer, n);
  }
  return text;
}

Result<void> WriteFileAtomic(const std::string& path, const std::string& text, int mode) {
  CV_ASSIGN(util::AtomicFile file, util::AtomicFile::Create(path));
  if (auto moded = platform::SetMode(file.file().get(), mode); !moded) {
    return wrap(fmt::format("chmod {}: ", path), moded.error());
  }
  CV_TRY(file.Write(text));
  return file.Commit();
}

Result<void> WriteFileInPlace(const std::string& path, const std::string& text, int mode) {
  CV_ASSIGN(util::File file, util::File::Open(path, util::OpenMode::Write));
  if (auto moded = platform::SetMode(file.get(), mode); !moded) {
    return wrap(fmt::format("chmod {}: ", path), moded.error());
  }
  CV_TRY(file.Write(text));
  return file.Close();
}

Result<void> writeTemplate(const std::string& name, const std::string& target,
                           const std::vector<std::pair<std::string, std::string>>& values,
                           int mode) {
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
