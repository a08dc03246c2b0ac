// The archive reader on arbitrary files: header line, metadata (both the
// normal and the dump form), index text and every index line, and the
// restore's reading of the dump path the metadata names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmd/parse_executor.h"
#include "cmd/restore_dump.h"
#include "handler/identifier.h"
#include "scratch_file.h"
#include "util/entry_path.h"

namespace {

using namespace coralvane;

// The reader takes a path, so every input is written to one file that lives
// as long as the fuzzer.
const std::string& archivePath() {
  static const std::string path = fuzz::ScratchPath("archive.crlvn");
  return path;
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

// A dump path the restore accepts stays below the output directory.
void checkDumpPath(const types::Metadata& metadata, std::string_view index) {
  auto relative = cmd::DumpRelativePath(metadata);
  if (!relative) return;
  if (relative->empty() || util::IsAbsoluteLike(*relative) || util::HasParentElement(*relative) ||
      util::HasControlCharacter(*relative)) {
    abort();
  }
  (void)cmd::CheckDumpInIndex(index, metadata);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteScratch(archivePath(), data, size);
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
    if (auto index = parser.ReadIndex(*metadata)) {
      parseIndex(*index);
      checkDumpPath(*metadata, *index);
    }
  }
  return 0;
}
