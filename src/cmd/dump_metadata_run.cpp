// `dump-metadata`: prints the archive's whole metadata object as JSON.
#include "cmd/exit.h"
#include "cmd/parse_executor.h"
#include "cmd/runs.h"
#include "cmd/state.h"
#include "util/json.h"
#include "util/path.h"

namespace coralvane::cmd {

void runDumpMetadata(types::Options& options) {
  if (options.BackupFile.empty() || !util::IsFileExists(options.BackupFile)) {
    exitWithError("error: Backup file does not exist");
  }
  auto opened = NewParseExecutor(options.BackupFile, &options, &GetAppInfo());
  if (!opened) exitOnError(opened.error(), "error: Failed to open the backup file");
  // Lives until the process ends; the exit hook closes the archive.
  static ParseExecutor parser;
  parser = std::move(*opened);
  AddExitHook([] { parser.file.Close(); });

  // The header must be readable, but its form is not checked here.
  auto header = parser.ParseBackupHeader();
  if (!header) exitOnError(header.error(), "error: Parsing backup header");

  options.IsDumpMetadata = true;
  auto metadata = parser.ParseMetadata();
  if (!metadata) exitOnError(metadata.error(), "error: Parsing metadata");
  auto text = util::PrettyJson(metadata->JsonData);
  if (!text) exitOnError(text.error(), "error: Encoding metadata");
  exitWithSuccess(*text);
}

}  // namespace coralvane::cmd
