// The extraction engine of extract, dump-index and restore: walks the
// archive's index, applies the section filters and copies or inflates every
// entry into its place under the output directory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cmd/parse_executor.h"
#include "types/metadata.h"
#include "types/options.h"
#include "base/result.h"

namespace coralvane::cmd {

struct ExtractBuffers;

struct ExtractExecutor {
  types::Options* options = nullptr;
  types::Metadata* metadata = nullptr;
  ParseExecutor* parser = nullptr;
  std::string dbFileSuffix = "crlvndb.sql";
  int64_t startChunkBytes = 524288;
  // Size of the archive, taken when the index loop starts.
  int64_t archiveSize = 0;
  // Guards the archive between the copy loop and the exit hook that
  // closes it.
  std::mutex archiveMutex;
  // Buffers shared by the entries of the run; set up by the first entry.
  std::shared_ptr<ExtractBuffers> buffers;

  // The whole extract command: lock, confirmation, header, metadata,
  // output-directory clean-up and the index loop. Ends the process.
  [[noreturn]] void Execute();

  // The index loop over the parsed metadata. Lines that do not parse are
  // reported and skipped; the first entry that fails ends the loop with
  // "runExtract: Failed to extract file: ...". For dump-index it prints the
  // index instead of extracting.
  Result<void> runExtract();

  // Writes one entry to its target. Fails when the target lies outside the
  // output directory, when the entry's data runs past the end of the
  // archive or past its own stored length, on corrupt compressed data, and
  // when a current-form entry does not yield exactly UncompressedSize bytes.
  Result<void> extractFile(const types::FileEntry& entry);

  // The target path of an entry below OutputDir. Fails when the entry's
  // path is absolute or climbs out of the output directory.
  Result<std::string> setOutputFilePath(const types::FileEntry& entry) const;

  // Prints "Extract: " + text and a line feed unless quiet mode is on.
  void printMsg(std::string_view text) const;

  // The section filters of the run (see extract_filters.h).
  bool isFilterSkipParts(const types::FileEntry& entry) const;
  bool isFilterOnlyParts(const types::FileEntry& entry) const;

  // Bounded read of the archive; fewer bytes only at the end of the file.
  Result<size_t> readArchive(int64_t offset, char* data, size_t size);
};

// The entry block that dump-index --data prints for one index line.
std::string printIndexData(std::string_view line, const types::FileEntry& entry);

}  // namespace coralvane::cmd
