// The opening steps shared by the commands that print parts of an archive.
#pragma once

#include <string>

#include "cmd/parse_executor.h"
#include "types/options.h"

namespace coralvane::cmd {

// An archive opened for a dump command, with its header line read.
struct DumpSource {
  ParseExecutor& parser;  // lives until the process ends
  std::string header;     // the header line, line feed included
};

// Opens options.BackupFile and reads its header line; an exit hook closes
// the archive. Ends the process with an error when the file does not exist,
// cannot be opened or its header line cannot be read. Call once per process.
DumpSource openBackupForDump(types::Options& options);

}  // namespace coralvane::cmd
