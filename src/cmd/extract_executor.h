// The extraction engine of extract, dump-index and restore: walks the
// archive's index, applies the section filters and copies or inflates every
// entry into its place under the output directory. It returns its errors;
// only the commands' run functions print them and end the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/reporter.h"
#include "base/result.h"
#include "cmd/parse_executor.h"
#include "types/metadata.h"
#include "types/options.h"

namespace coralvane::cmd {

struct ExtractBuffers;

struct ExtractExecutor {
  types::Options* options = nullptr;
  // The parsed metadata and the open archive; Execute sets both for its
  // own run, other callers (dump-index, restore) before runExtract.
  types::Metadata* metadata = nullptr;
  ParseExecutor* parser = nullptr;
  // Status and progress lines, with the caller's prefix ("Extract").
  Reporter reporter;
  std::string dbFileSuffix = "crlvndb.sql";
  int64_t startChunkBytes = 524288;
  // Size of the archive, taken when the index loop starts.
  int64_t archiveSize = 0;
  // Buffers shared by the entries of the run; set up by the first entry.
  std::shared_ptr<ExtractBuffers> buffers;
  // The directory the last entry went to, made and checked already; the
  // next entry of the same directory skips that work.
  std::string madeDir;

  // The whole extract command: lock, confirmation, header, metadata,
  // output-directory clean-up and the index loop. The lock is released and
  // the archive closed when it returns. Fails with the text the command
  // prints ("error: Backup file does not exist", "error: Lock: ...",
  // "Cancelled." with ErrorKind::Cancelled, "runExtract: ...").
  Result<void> Execute();

  // The index loop over the parsed metadata. Lines that do not parse are
  // reported and skipped; the first entry that fails ends the loop with
  // "runExtract: Failed to extract file: ...". For dump-index it prints the
  // index instead of extracting.
  Result<void> runExtract();

  // Writes one entry to its target, then verifies it (--verify) and
  // normalises the dump (--normalizedb). Fails when the target lies outside
  // the output directory, when the entry's data runs past the end of the
  // archive or past its own stored length, on corrupt compressed data, when
  // a current-form entry does not yield exactly UncompressedSize bytes, and
  // when the verification finds another size or checksum.
  Result<void> extractFile(const types::FileEntry& entry);

  // The target path of an entry below OutputDir; fails as relativeTarget.
  Result<std::string> setOutputFilePath(const types::FileEntry& entry) const;

  // The target of an entry relative to OutputDir, cleaned of "." and ".."
  // elements; with dumpAlone the dump's own file name. Fails with
  // "refusing entry ..." for a path that holds a control character, is
  // absolute, climbs out of the output directory or names no file.
  Result<std::string> relativeTarget(const types::FileEntry& entry, bool dumpAlone) const;

  // One status line "Extract: " + text through the reporter.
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
