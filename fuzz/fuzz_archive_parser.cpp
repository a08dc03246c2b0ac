// The archive reader on arbitrary files: header line, metadata (both the
// normal and the dump form), index text and every index line, the
// restore's reading of the dump path the metadata names, and the --json
// documents of the header and the entries, which must be valid JSON (and so
// valid UTF-8) whatever bytes the archive holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/extract_executor.h"
#include "archive/parse_executor.h"
#include "handler/identifier.h"
#include "restore/restore_dump.h"
#include "scratch_file.h"
#include "util/entry_path.h"
#include "util/json.h"
#include "util/strings.h"

namespace {

using namespace coralvane;

// The reader takes a path, so every input is written to one file that lives
// as long as the fuzzer.
const std::string& archivePath() {
  static const std::string path = fuzz::ScratchPath("archive.crlvn");
  return path;
}

// The document is written and reads back.
void checkJson(const nlohmann::json& value) {
  auto text = util::PrettyJson(value);
  if (!text) abort();
  if (!nlohmann::json::accept(*text)) abort();
}

void parseIndex(std::string_view index) {
  while (!index.empty()) {
    size_t feed = index.find('\n');
    std::string_view line = index.substr(0, feed);
    index.remove_prefix(feed == std::string_view::npos ? index.size() : feed + 1);
    auto entry = archive::ParseFileEntry(line);
    if (!entry) continue;
    handler::ReplacePathIdentifier(entry->Path);
    checkJson(archive::IndexEntryJson(line, *entry));
  }
}

// A dump path the restore accepts stays below the output directory.
void checkDumpPath(const types::Metadata& metadata, std::string_view index) {
  auto relative = restore::DumpRelativePath(metadata);
  if (!relative) return;
  if (relative->empty() || util::IsAbsoluteLike(*relative) || util::HasParentElement(*relative) ||
      util::HasControlCharacter(*relative)) {
    abort();
  }
  (void)restore::CheckDumpInIndex(index, metadata);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteScratch(archivePath(), data, size);
  for (bool dumpMetadata : {false, true}) {
    types::Options options;
    options.IsDumpMetadata = dumpMetadata;
    archive::ParseExecutor parser;
    auto file = archive::ArchiveFile::Open(archivePath());
    if (!file) abort();  // it was just written
    parser.file = std::move(*file);
    parser.options = &options;
    if (auto header = parser.ParseBackupHeader()) {
      archive::IsValidBackupHeader(*header);
      archive::SanitizeBackupHeader(*header);
      checkJson({{"header", util::TrimSpace(*header)}});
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
