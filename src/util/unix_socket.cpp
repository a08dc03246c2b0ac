/*
 * Tests a path with std::filesystem::is_socket, which reports errors through the error code
 * instead of throwing.
 */
#include "util/unix_socket.h"

#include <filesystem>
#include <system_error>

#include "platform/fs.h"

namespace coralvane::util {

bool IsUnixSocket(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_socket(platform::FsPath(path), ec);
}

}  // namespace coralvane::util
