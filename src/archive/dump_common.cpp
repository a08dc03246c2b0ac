/*
 * Opens an archive in a fixed order: existence, the caller's check, the lock, the parser, then the
 * header line. A full opening also checks the header's form and reads the metadata. A header-only
 * opening leaves the metadata at its default. A missing metadata end becomes incompleteArchive's
 * error, both here and in CheckArchiveEnd.
 */
#include "archive/dump_common.h"

#include <fmt/format.h>

#include "util/path.h"
#include "util/strings.h"

namespace coralvane::archive {

Result<OpenedArchive> OpenArchive(types::Options& options, const OpenSteps& steps) {
  if (options.BackupFile.empty() || !util::IsFileExists(options.BackupFile)) {
    // When BackupFile is empty, the message ends at "does not exist", with no colon.
    return fail("error: Backup file does not exist" +
                    (options.BackupFile.empty() ? "" : ": " + options.BackupFile),
                ErrorKind::NotFound);
  }
  if (steps.check) CV_TRY(steps.check());
  OpenedArchive opened;
  if (steps.lock) {
    // The lock key is the backup path with RunArgs appended, so it changes when either one
    // changes.
    CV_ASSIGN_WRAP(opened.lock, "error: Lock: ", steps.lock(options.BackupFile + options.RunArgs));
  }
  CV_ASSIGN_WRAP(opened.parser, "error: Failed to open the backup file: ",
                 NewParseExecutor(options.BackupFile, &options));
  if (!steps.full) {
    CV_ASSIGN_WRAP(opened.header,
                   "error: Parsing backup header: ", opened.parser.ParseBackupHeader());
    return opened;
  }
  CV_ASSIGN_WRAP(opened.header, "Execute: ", opened.parser.ParseBackupHeader());
  if (!IsValidBackupHeader(opened.header)) {
    return fail("error: Invalid backup header", ErrorKind::InvalidInput);
  }
  auto metadata = opened.parser.ParseMetadata();
  if (!metadata) {
    // Only this code maps to the incomplete-archive message; any other metadata error keeps the
    // "Execute: " prefix.
    if (metadata.error().code == kNoMetadataAtEnd) {
      return tl::unexpected(incompleteArchive(options.BackupFile));
    }
    return wrap("Execute: ", metadata.error());
  }
  opened.metadata = std::move(*metadata);
  return opened;
}

Error incompleteArchive(const std::string& path) {
  return Error{fmt::format("error: The backup file {} looks incomplete: there is no metadata at "
                           "its end. Did its download finish? Download it again, or compare its "
                           "size with the original.",
                           path),
               ErrorKind::InvalidInput, kNoMetadataAtEnd};
}

Result<void> CheckArchiveEnd(ParseExecutor& parser, const std::string& path) {
  auto metadata = parser.ParseMetadata();
  // Every other metadata error counts as success here.
  if (!metadata && metadata.error().code == kNoMetadataAtEnd) {
    return tl::unexpected(incompleteArchive(path));
  }
  return {};
}

void ApplyMetadataDefaults(types::Options& options, const types::Metadata& metadata) {
  if (options.BlogId == 0) options.BlogId = metadata.BlogId;
  if (options.BackupType.empty()) options.BackupType = metadata.BackupType;
  // A blank prefix such as "  " counts as unset and takes the metadata's trimmed prefix.
  if (util::TrimSpace(options.DbPrefix).empty()) {
    options.DbPrefix = util::TrimSpace(metadata.DbPrefix);
  }
}

Result<DumpSource> openBackupForDump(types::Options& options) {
  return OpenArchive(options, {.full = false});
}

}  // namespace coralvane::archive
