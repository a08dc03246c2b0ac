// `dump-header`: prints the archive's header line in printable form.
#include "archive/dump_common.h"
#include "archive/parse_executor.h"
#include "cmd/exit.h"
#include "cmd/json_output.h"
#include "cmd/runs.h"
#include "util/console.h"
#include "util/strings.h"

namespace coralvane::cmd {

void runDumpHeader(types::Options& options) {
  auto source = archive::openBackupForDump(options);
  if (!source) exitWithError(source.error().message);
  if (!archive::IsValidBackupHeader(source->header)) exitWithError("error: Invalid backup header");
  const std::string header = archive::SanitizeBackupHeader(source->header);
  // A download that stopped early still has its header: the line is shown,
  // and so is what the rest of the file lacks.
  auto end = archive::CheckArchiveEnd(source->parser, options.BackupFile);
  if (IsJsonOutput()) {
    if (!end) exitWithError(end.error().message);
    // The line as the archive has it; JSON escapes what the text form
    // writes as \xNN.
    exitWithJson({{"file", options.BackupFile}, {"header", util::TrimSpace(source->header)}});
  }
  if (!end) {
    util::PrintLine(util::TrimSpace(header));
    exitWithError(end.error().message);
  }
  exitWithSuccess(header);
}

}  // namespace coralvane::cmd
