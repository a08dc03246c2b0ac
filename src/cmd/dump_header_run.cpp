// `dump-header`: prints the archive's header line in printable form.
#include "archive/dump_common.h"
#include "archive/parse_executor.h"
#include "cmd/exit.h"
#include "cmd/json_output.h"
#include "cmd/runs.h"
#include "util/strings.h"

namespace coralvane::cmd {

void runDumpHeader(types::Options& options) {
  auto source = archive::openBackupForDump(options);
  if (!source) exitWithError(source.error().message);
  if (!archive::IsValidBackupHeader(source->header)) exitWithError("error: Invalid backup header");
  if (IsJsonOutput()) {
    // The line as the archive has it; JSON escapes what the text form
    // writes as \xNN.
    exitWithJson({{"file", options.BackupFile}, {"header", util::TrimSpace(source->header)}});
  }
  exitWithSuccess(archive::SanitizeBackupHeader(source->header));
}

}  // namespace coralvane::cmd
