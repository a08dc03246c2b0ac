// Line counting of large text files.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace coralvane::util {

// The number of line feed bytes in the file (a last line without one is not
// counted), read in blocks of 512 KiB. Fails with "open PATH: reason" or the
// read error.
Result<int64_t> GetFileTotalLines(const std::string& path);

}  // namespace coralvane::util
