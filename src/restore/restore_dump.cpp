/*
 * Checks the database dump path named in the archive's metadata before a restore reads, runs or
 * removes that file. DumpRelativePath turns the tagged metadata path into a cleaned relative path.
 * It refuses paths that are empty, hold control characters, lack a known section tag, are absolute
 * or contain "..". CheckDumpInIndex requires the same raw path to appear as an entry of the
 * archive's index. ResolveInsideOutputDir resolves the relative path under the output directory
 * and refuses any result that lands outside it. The restore executor runs the first two when it
 * opens the archive and the third when it locates the dump.
 */
#include "restore/restore_dump.h"

#include <fmt/format.h>

#include <filesystem>

#include "archive/parse_executor.h"
#include "handler/identifier.h"
#include "platform/fs.h"
#include "util/entry_path.h"
#include "util/hex.h"
#include "util/path.h"

namespace coralvane::restore {

namespace fs = std::filesystem;

namespace {

// Builds the single InvalidInput error all dump-path checks share, printing the path with
// non-printable bytes as hex.
Error unsafe(const std::string& path, std::string_view reason) {
  return Error{fmt::format("the archive's metadata names an unusable database dump {}: {}",
                           util::ReplaceNonPrintableToHex(path), reason),
               ErrorKind::InvalidInput};
}

}  // namespace

Result<std::string> DumpRelativePath(const types::Metadata& metadata) {
  const std::string& path = metadata.DbFile;
  if (path.empty()) return tl::unexpected(unsafe(path, "no path"));
  if (util::HasControlCharacter(path)) {
    return tl::unexpected(unsafe(path, "control character in its path"));
  }
  // The tag is cut before the length test; substr clamps, so a path shorter than the tag yields a
  // short tag, which the size check then refuses.
  const std::string_view tag = std::string_view(path).substr(0, handler::PathTagLength);
  if (path.size() < handler::PathTagLength || handler::PathTagDirectory(tag).empty()) {
    return tl::unexpected(unsafe(path, "no section tag"));
  }
  const std::string_view rest = std::string_view(path).substr(handler::PathTagLength);
  if (util::IsAbsoluteLike(rest)) return tl::unexpected(unsafe(path, "absolute path"));
  // ".." is checked both on the text after the tag and on the path after identifier replacement,
  // so it is refused in either form.
  const std::string mapped = handler::ReplacePathIdentifier(path);
  if (util::HasParentElement(rest) || util::HasParentElement(mapped)) {
    return tl::unexpected(unsafe(path, "\"..\" in its path"));
  }
  auto relative = util::CleanRelativePath(mapped);
  if (!relative || relative->empty()) return tl::unexpected(unsafe(path, "no file name"));
  return *relative;
}

// The index is read as newline-separated lines; a final line without a newline ends at the index's
// size. Lines that do not parse are skipped, and the match is exact against the unmapped metadata
// path.
Result<void> CheckDumpInIndex(std::string_view index, const types::Metadata& metadata) {
  size_t begin = 0;
  while (begin < index.size()) {
    size_t end = index.find('\n', begin);
    if (end == std::string_view::npos) end = index.size();
    auto entry = archive::ParseFileEntry(index.substr(begin, end - begin));
    if (entry && entry->Path == metadata.DbFile) return {};
    begin = end + 1;
  }
  return tl::unexpected(unsafe(metadata.DbFile, "no entry of the index has this path"));
}

Result<std::string> ResolveInsideOutputDir(const std::string& outputDir,
                                           const std::string& relative) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::absolute(platform::FsPath(outputDir), ec), ec);
  if (ec) return fail(fmt::format("resolve {}: {}", outputDir, ec.message()));
  const fs::path resolved = fs::weakly_canonical(root / platform::FsPath(relative), ec);
  if (ec)
    return fail(fmt::format("resolve {}: {}",
                            platform::PathString(root / platform::FsPath(relative)), ec.message()));
  const std::string top = util::NormalizePath(root.generic_string());
  const std::string path = util::NormalizePath(resolved.generic_string());
  // Comparing against the root plus "/" keeps a sibling such as "/srv/out2/x" from passing for
  // root "/srv/out", and refuses the root itself.
  if (!path.starts_with(top + "/")) {
    return fail(fmt::format("{} leads out of the output directory {} (to {})", relative, top, path),
                ErrorKind::InvalidInput);
  }
  return path;
}

}  // namespace coralvane::restore
