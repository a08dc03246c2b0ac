// The archive reader on arbitrary files: header line, metadata (both the
// normal and the dump form), index text and every index line.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cmd/parse_executor.h"
#include "handler/identifier.h"

namespace {

using namespace coralvane;

// The reader takes a path, so every input is written to one file that lives
// as long as the fuzzer.
const std::string& archivePath() {
  static const std::string path = [] {
    // Memory-backed where there is such a file system: a rename over an
    // existing file can wait for the disk on others.
    static char dir[] = "/dev/shm/coralvane-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) {
      std::strcpy(dir, "/tmp/coralvane-fuzz-XXXXXX");
      if (!::mkdtemp(dir)) abort();
    }
    std::atexit([] {
      std::remove((std::string(dir) + "/archive.crlvn").c_str());
      ::rmdir(dir);
    });
    return std::string(dir) + "/archive.crlvn";
  }();
  return path;
}

void writeArchive(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(archivePath().c_str(), "wb");
  if (!f) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  if (std::fclose(f) != 0) abort();
}

void parseIndex(std::string_view index) {
  while (!index.empty()) {
    size_t feed = index.find('\n');
    std::string_view line = index.substr(0, feed);
    index.remove_prefix(feed == std::string_view::npos ? index.size() : feed + 1);
    auto entry = cmd::ParseFileEntry(line);
    if (entry) handler::ReplacePathIdentifier(entry->Path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  writeArchive(data, size);
  for (bool dumpMetadata : {false, true}) {
    types::Options options;
    options.IsDumpMetadata = dumpMetadata;
    cmd::ParseExecutor parser;
    auto file = cmd::ArchiveFile::Open(archivePath());
    if (!file) abort();  // it was just written
    parser.file = std::move(*file);
    parser.options = &options;
    if (auto header = parser.ParseBackupHeader()) {
      cmd::IsValidBackupHeader(*header);
      cmd::SanitizeBackupHeader(*header);
    }
    auto metadata = parser.ParseMetadata();
    if (!metadata || dumpMetadata) continue;
    if (auto index = parser.ReadIndex(*metadata)) parseIndex(*index);
  }
  return 0;
}
