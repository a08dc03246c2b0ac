// `dump-header`: prints the archive's header line in printable form.
#include "cmd/dump_common.h"
#include "cmd/exit.h"
#include "cmd/parse_executor.h"
#include "cmd/runs.h"

namespace coralvane::cmd {

void runDumpHeader(types::Options& options) {
  auto source = openBackupForDump(options);
  if (!source) exitWithError(source.error().message);
  if (!IsValidBackupHeader(source->header)) exitWithError("error: Invalid backup header");
  exitWithSuccess(SanitizeBackupHeader(source->header));
}

}  // namespace coralvane::cmd
