// Files for targets whose reader takes a path: one directory per fuzzer
// process, memory-backed where there is such a file system (a rename over
// an existing file can wait for the disk on others), removed with all it
// holds when the fuzzer exits.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace coralvane::fuzz {

inline const std::string& ScratchDir() {
  static const std::string path = [] {
    static char dir[] = "/dev/shm/coralvane-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) {
      std::strcpy(dir, "/tmp/coralvane-fuzz-XXXXXX");
      if (!::mkdtemp(dir)) abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return std::string(dir);
  }();
  return path;
}

// The path of a file in the scratch directory.
inline std::string ScratchPath(std::string_view name) {
  return ScratchDir() + "/" + std::string(name);
}

// Writes the input to the file; the fuzzer stops on a failure, which would
// be this machine's, not the reader's.
inline void WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  if (std::fclose(f) != 0) abort();
}

}  // namespace coralvane::fuzz
