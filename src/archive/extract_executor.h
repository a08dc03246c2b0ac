// The extraction engine of extract, dump-index and restore: walks the
// archive's index, applies the section filters and copies or inflates every
// entry into its place under the output directory. It returns its errors;
// only the commands' run functions print them and end the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/dump_common.h"
#include "archive/parse_executor.h"
#include "base/reporter.h"
#include "base/result.h"
#include "handler/search_replace.h"
#include "types/metadata.h"
#include "types/options.h"

namespace coralvane::archive {

struct ExtractBuffers;

// The archive's index and the lines of it that the filters let through, in
// index order.
struct ExtractSelection {
  std::string index;
  // Offset and length of each selected line in index.
  std::vector<std::pair<size_t, size_t>> lines;

  std::string_view line(size_t i) const {
    return std::string_view(index).substr(lines[i].first, lines[i].second);
  }
};

struct ExtractExecutor {
  types::Options* options = nullptr;
  // The parsed metadata and the open archive; Execute sets both for its
  // own run, other callers (dump-index, restore) before runExtract.
  types::Metadata* metadata = nullptr;
  ParseExecutor* parser = nullptr;
  // Status and progress lines, with the caller's prefix ("Extract").
  Reporter reporter;
  // Asks the user; Execute asks before it clears a non-empty output
  // directory. Empty: the answer is no.
  std::function<bool(std::string_view question)> confirm;
  // Takes the run lock, held until the run returns; the run function
  // hands in its own. Empty: nothing is locked.
  TakeLock lock;
  // What dump-index shows (the index, or its blocks with --data); the run
  // function pages it.
  std::string pagedText;
  // dump-index --json: every entry is parsed and kept here as
  // IndexEntryJson, the lines that do not parse in indexErrors
  // ({"index_line", "error"}), and nothing goes to pagedText.
  bool collectIndex = false;
  nlohmann::json indexEntries = nlohmann::json::array();
  nlohmann::json indexErrors = nlohmann::json::array();
  std::string dbFileSuffix = "crlvndb.sql";
  int64_t startChunkBytes = 524288;
  // Size of the archive, taken when the index loop starts.
  int64_t archiveSize = 0;
  // Buffers shared by the entries of the run; set up by the first entry.
  std::shared_ptr<ExtractBuffers> buffers;
  // The directory the last entry went to, made and checked already; the
  // next entry of the same directory skips that work.
  std::string madeDir;
  // What the normalised dump's rows still hold of the backup's host names.
  handler::LeftoverUrls leftoverUrls;
  // The path of the database dump this run wrote as the archive holds it
  // (not normalised); empty when it wrote none.
  std::string rawDumpTarget;

  // The whole extract command: the output-directory check, lock, header,
  // metadata, the selection of entries, confirmation, output-directory
  // clean-up and the extraction. Nothing is asked or removed before the
  // archive is read and the filters are known to select something. The lock
  // is released and the archive closed when it returns. Fails with the text
  // the command prints ("error: Backup file does not exist", "error:
  // refusing to clear the output directory ...", "error: Lock: ...",
  // "Cancelled." with ErrorKind::Cancelled, "runExtract: ...").
  Result<void> Execute();

  // The index loop over the parsed metadata: selectEntries, then
  // extractEntries. For dump-index it keeps the index in pagedText
  // instead of extracting.
  Result<void> runExtract();

  // Reads the index and applies the section filters, changing nothing on
  // disk; also takes archiveSize. Lines that do not parse are reported and
  // skipped. Fails with "runExtract: Failed to read file entries: no line of
  // the index is a valid entry" (ErrorKind::InvalidInput) when none parses,
  // and with "runExtract: no file of the archive matches the filters (...)"
  // (ErrorKind::NotFound) when entries parse but the filters leave none.
  Result<ExtractSelection> selectEntries();

  // Extracts the selected entries in index order (dump-index --data prints
  // their blocks instead); the first entry that fails ends the loop with
  // "runExtract: Failed to extract file: ...".
  Result<void> extractEntries(const ExtractSelection& selection);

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
  // elements; the database dump included. Fails with
  // "refusing entry ..." for a path that holds a control character, is
  // absolute, climbs out of the output directory or names no file.
  Result<std::string> relativeTarget(const types::FileEntry& entry) const;

  // One status line "Extract: " + text through the reporter.
  void printMsg(std::string_view text) const;

  // The section filters of the run (see extract_filters.h).
  bool isFilterSkipParts(const types::FileEntry& entry) const;
  bool isFilterOnlyParts(const types::FileEntry& entry) const;

  // Bounded read of the archive; fewer bytes only at the end of the file.
  Result<size_t> readArchive(int64_t offset, char* data, size_t size);
};

// One index entry as dump-index --json shows it: the raw line and every
// field of the entry under snake_case names; the fields of the current
// form are null for an entry of the older form.
nlohmann::json IndexEntryJson(std::string_view line, const types::FileEntry& entry);

// The entry block that dump-index --data prints for one index line.
std::string printIndexData(std::string_view line, const types::FileEntry& entry);

}  // namespace coralvane::archive
