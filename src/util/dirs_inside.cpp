/*
 * Creates the directories of a relative path below a root, following a symbolic link only when its
 * target resolves inside the root. MakeDirsInside makes the root, resolves it once, then walks the
 * names one level at a time: a missing level is made and its type read again, a link is resolved
 * and checked with isInside, and mkdirError builds the shared failure text.
 */
#include "util/dirs_inside.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fs.h"
#include "util/dir_entries.h"
#include "util/strings.h"

namespace coralvane::util {
namespace {

namespace fs = std::filesystem;

// An empty relative form means the two paths share no base, and a leading ".." means path lies
// above or beside root; root itself gives "." and counts as inside.
bool isInside(const fs::path& path, const fs::path& root) {
  const fs::path rest = path.lexically_relative(root);
  return !rest.empty() && *rest.begin() != "..";
}

tl::unexpected<Error> mkdirError(const fs::path& path, int error) {
  return fail(fmt::format("mkdir {}: {}", platform::PathString(path), std::strerror(error)),
              ErrorKind::Io, error);
}

}  // namespace

Result<void> MakeDirsInside(const std::string& root, const std::string& relative) {
  const fs::path base = root.empty() ? fs::path(".") : platform::FsPath(root);
  CV_TRY(MakeDirs(platform::PathString(base)));
  if (relative.find('\0') != std::string::npos) {
    return fail(fmt::format("mkdir {}: the path holds a NUL byte", platform::PathString(base)),
                ErrorKind::InvalidInput);
  }
  std::error_code ec;
  const fs::path realRoot = fs::canonical(base, ec);
  if (ec)
    return fail(fmt::format("resolve {}: {}", platform::PathString(base), ec.message()),
                ErrorKind::Io);

  fs::path current = base;
  for (const auto& name : Split(relative, "/")) {
    if (name.empty()) continue;
    current /= platform::FsPath(name);
    auto type = platform::LinkType(platform::PathString(current));
    if (!type) return mkdirError(current, type.error().code);
    if (*type == platform::EntryType::missing) {
      if (auto made = platform::MakeDir(platform::PathString(current));
          !made && made.error().code != EEXIST) {
        return mkdirError(current, made.error().code);
      }
      // Read again so that an entry made by someone else between the two calls (the EEXIST case)
      // is judged by its real type, a link included.
      type = platform::LinkType(platform::PathString(current));
      if (!type) return mkdirError(current, type.error().code);
    }
    if (*type == platform::EntryType::directory) continue;
    if (*type != platform::EntryType::link) return mkdirError(current, ENOTDIR);
    const fs::path resolved = fs::canonical(current, ec);
    if (ec || !isInside(resolved, realRoot)) {
      return fail(fmt::format("{} leads outside {}", platform::PathString(current),
                              platform::PathString(base)),
                  ErrorKind::InvalidInput);
    }
    if (!fs::is_directory(resolved, ec)) return mkdirError(current, ENOTDIR);
  }
  return {};
}

}  // namespace coralvane::util
