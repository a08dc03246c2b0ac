// Unix-domain socket files.
#pragma once

#include <string>

namespace coralvane::util {

// True when something exists at the path and it is a socket (symbolic
// links followed); false otherwise and on any error.
bool IsUnixSocket(const std::string& path);

}  // namespace coralvane::util
