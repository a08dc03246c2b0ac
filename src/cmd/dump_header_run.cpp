// `dump-header`: prints the archive's header line in printable form.
#include "archive/dump_common.h"
#include "archive/parse_executor.h"
#include "cmd/exit.h"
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
  if (auto end = archive::CheckArchiveEnd(source->parser, options.BackupFile); !end) {
    util::PrintLine(util::TrimSpace(header));
    exitWithError(end.error().message);
  }
  exitWithSuccess(header);
}

}  // namespace coralvane::cmd
