// Opening an archive: the one sequence of checks, lock and reads that
// extract, restore and the dump commands share.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "archive/parse_executor.h"
#include "base/result.h"
#include "types/metadata.h"
#include "types/options.h"

namespace coralvane::archive {

// A run lock, held until the last copy goes.
using LockHold = std::shared_ptr<void>;
// Takes the run lock named by the key; the run functions hand in theirs.
using TakeLock = std::function<Result<LockHold>(const std::string& key)>;

// The steps a caller adds to the opening, and how far it reads.
struct OpenSteps {
  // The caller's own checks, after the archive is known to exist and
  // before the lock (paths, the output directory).
  std::function<Result<void>()> check = {};
  // Takes the run lock; empty: nothing is locked.
  TakeLock lock = {};
  // Checks the header's form and reads the metadata (extract, restore);
  // the dump commands read the header line only.
  bool full = true;
};

// An open archive with its header line (line feed included) and, after a
// full opening, its metadata. The archive closes, and then the lock is
// released, when the object goes.
struct OpenedArchive {
  LockHold lock;
  ParseExecutor parser;
  std::string header;
  types::Metadata metadata;
};

// Opens options.BackupFile: existence, the caller's checks, the lock, the
// header and (full) its form and the metadata. Fails with the message the
// command prints: "error: Backup file does not exist: PATH", the check's
// error,
// "error: Lock: ...", "error: Failed to open the backup file: ...", then
// for a full opening "Execute: ..." for a read, "error: Invalid backup
// header", incompleteArchive's message for an archive without metadata at
// its end, and for a header-only one "error: Parsing backup header: ...".
Result<OpenedArchive> OpenArchive(types::Options& options, const OpenSteps& steps);

// The message for an archive whose end holds no metadata: it names the
// file, says it looks incomplete and asks whether its download finished
// (kind InvalidInput, code kNoMetadataAtEnd).
Error incompleteArchive(const std::string& path);

// Whether the end of the open archive holds its metadata; fails with
// incompleteArchive's message when it does not. Any other fault of the
// metadata is left to the commands that read it.
Result<void> CheckArchiveEnd(ParseExecutor& parser, const std::string& path);

// Fills the blog id, backup type and table prefix that the options leave
// open (zero, empty or blank) from the archive's metadata.
void ApplyMetadataDefaults(types::Options& options, const types::Metadata& metadata);

// The archive opened for a dump command.
using DumpSource = OpenedArchive;
// OpenArchive for a dump command: no lock, the header line only.
Result<DumpSource> openBackupForDump(types::Options& options);

}  // namespace coralvane::archive
