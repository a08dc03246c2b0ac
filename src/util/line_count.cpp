/*
 * Counts line feeds by reading the file through File in fixed blocks and adding each block's
 * count, so memory use stays at one block whatever the file size.
 */
#include "util/line_count.h"

#include <algorithm>
#include <vector>

#include "util/file.h"

namespace coralvane::util {

Result<int64_t> GetFileTotalLines(const std::string& path) {
  CV_ASSIGN(File file, File::Open(path, OpenMode::Read));
  std::vector<char> block(524288);
  int64_t lines = 0;
  for (;;) {
    CV_ASSIGN(size_t got, file.Read(block.data(), block.size()));
    if (got == 0) break;
    lines += std::count(block.data(), block.data() + got, '\n');
  }
  return lines;
}

}  // namespace coralvane::util
