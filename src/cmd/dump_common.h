// The opening steps shared by the commands that print parts of an archive.
#pragma once

#include <string>

#include "base/result.h"
#include "cmd/parse_executor.h"
#include "types/options.h"

namespace coralvane::cmd {

// An archive opened for a dump command, with its header line read. The
// archive closes when the object goes.
struct DumpSource {
  ParseExecutor parser;
  std::string header;  // the header line, line feed included
};

// Opens options.BackupFile and reads its header line. Fails with the
// message the command prints: "error: Backup file does not exist", or
// "error: Failed to open the backup file: ..." or "error: Parsing backup
// header: ..." with the reason.
Result<DumpSource> openBackupForDump(types::Options& options);

}  // namespace coralvane::cmd
