/*
 * Path helpers built on std::filesystem. NormalizePath rewrites text alone without touching the
 * disk. The other functions query the file system and turn every error into a plain answer instead
 * of a failure.
 */
#include "util/path.h"

#include <filesystem>
#include <system_error>

#include "platform/fs.h"

namespace coralvane::util {

namespace fs = std::filesystem;

std::string NormalizePath(std::string_view path) {
  if (path.empty()) return "";
  // Only a "./" with something after it is removed; "./" by itself goes on to become ".".
  if (path.size() > 2 && path.substr(0, 2) == "./") path.remove_prefix(2);

  std::string kept;
  std::string_view rest = path;
  if (size_t at = path.find("://"); at != std::string_view::npos) {
    kept = std::string(path.substr(0, at + 3));
    rest = path.substr(at + 3);
  }

  std::string slashed(rest);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string collapsed;
  collapsed.reserve(slashed.size());
  for (size_t i = 0; i < slashed.size(); ++i) {
    // Each "//" pair becomes one slash; a run of three leaves two.
    if (slashed[i] == '/' && i + 1 < slashed.size() && slashed[i + 1] == '/') {
      collapsed += '/';
      ++i;
      continue;
    }
    collapsed += slashed[i];
  }
  if (collapsed.size() >= 2 && collapsed[1] == ':' && collapsed[0] >= 'a' && collapsed[0] <= 'z') {
    collapsed[0] = static_cast<char>(collapsed[0] - 'a' + 'A');
  }

  std::string result = kept + collapsed;
  if (result.size() >= 3 && result.compare(result.size() - 3, 3, "://") == 0) return result;
  while (!result.empty() && result.back() == '/') result.pop_back();
  if (result.empty()) return "/";
  return result;
}

bool IsDirExists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(platform::FsPath(path), ec);
}

bool IsFileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(platform::FsPath(path), ec);
}

bool IsDirEmpty(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(platform::FsPath(path), ec)) return true;
  fs::directory_iterator it(platform::FsPath(path), ec);
  // An unreadable directory is not known to hold anything.
  if (ec) return true;
  return it == fs::directory_iterator();
}

bool IsSymlink(const std::string& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(platform::FsPath(path), ec));
}

std::string GetRelativePath(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(platform::FsPath(path), ec);
  if (ec) return path;
  fs::path cwd = fs::current_path(ec);
  if (ec) return path;
  // The text begins with '.' when the path is the current directory, lies outside it (".."), or
  // its first name starts with a dot; the path is then returned as given.
  fs::path relative = absolute.lexically_normal().lexically_relative(cwd);
  std::string text = platform::GenericPathString(relative);
  if (text.empty() || text.front() == '.') return path;
  return "./" + text;
}

}  // namespace coralvane::util
