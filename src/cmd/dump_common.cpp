#include "cmd/dump_common.h"

#include "cmd/exit.h"
#include "cmd/state.h"
#include "util/path.h"

namespace coralvane::cmd {

DumpSource openBackupForDump(types::Options& options) {
  if (options.BackupFile.empty() || !util::IsFileExists(options.BackupFile)) {
    exitWithError("error: Backup file does not exist");
  }
  auto opened = NewParseExecutor(options.BackupFile, &options, &GetAppInfo());
  if (!opened) exitOnError(opened.error(), "error: Failed to open the backup file");
  // Lives until the process ends; the exit hook closes the archive.
  static ParseExecutor parser;
  parser = std::move(*opened);
  AddExitHook([] { parser.file.Close(); });

  auto header = parser.ParseBackupHeader();
  if (!header) exitOnError(header.error(), "error: Parsing backup header");
  return {parser, std::move(*header)};
}

}  // namespace coralvane::cmd
