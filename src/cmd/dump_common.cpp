/*
 * Opens the archive named by options.BackupFile for a dump command: an empty name or a missing
 * file fails before any parsing, then the parser is built and the header line is read, each
 * failure carrying its command prefix.
 */
#include "cmd/dump_common.h"

#include "util/path.h"

namespace coralvane::cmd {

Result<DumpSource> openBackupForDump(types::Options& options) {
  if (options.BackupFile.empty() || !util::IsFileExists(options.BackupFile)) {
    return fail("error: Backup file does not exist", ErrorKind::NotFound);
  }
  DumpSource source;
  CV_ASSIGN_WRAP(source.parser, "error: Failed to open the backup file: ",
                 NewParseExecutor(options.BackupFile, &options));
  CV_ASSIGN_WRAP(source.header,
                 "error: Parsing backup header: ", source.parser.ParseBackupHeader());
  return source;
}

}  // namespace coralvane::cmd
