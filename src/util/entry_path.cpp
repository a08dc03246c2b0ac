/*
 * Tests and cleans relative paths taken from archive data; each function works on the text alone,
 * without touching the file system.
 */
#include "util/entry_path.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "util/path.h"
#include "util/strings.h"

namespace coralvane::util {

bool HasControlCharacter(std::string_view path) {
  return std::any_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

bool IsAbsoluteLike(std::string_view path) {
  if (path.starts_with("/") || path.starts_with("\\")) return true;
  const bool letter = !path.empty() && std::isalpha(static_cast<unsigned char>(path[0]));
  // A drive letter followed by other text, such as "C:foo", is not counted as absolute.
  return letter && path.size() >= 2 && path[1] == ':' &&
         (path.size() == 2 || path[2] == '/' || path[2] == '\\');
}

Result<std::string> CleanRelativePath(std::string_view path) {
  std::vector<std::string> parts;
  for (auto& part : Split(NormalizePath(path), "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // For "a/../../b" the first ".." removes "a" and the second finds nothing left, so it fails.
      if (parts.empty()) return fail("climbs out of the output directory");
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return Join(parts, "/");
}

bool HasParentElement(std::string_view path) {
  size_t start = 0;
  // The <= lets an empty element after a trailing separator be read too; the loop ends once end
  // has reached the size.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace coralvane::util
