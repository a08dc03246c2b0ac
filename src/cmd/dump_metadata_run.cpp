// `dump-metadata`: prints the archive's whole metadata object as JSON.
#include "archive/dump_common.h"
#include "archive/parse_executor.h"
#include "cmd/exit.h"
#include "cmd/json_output.h"
#include "cmd/runs.h"
#include "util/json.h"

namespace coralvane::cmd {

void runDumpMetadata(types::Options& options) {
  // The header must be readable, but its form is not checked here.
  auto source = archive::openBackupForDump(options);
  if (!source) exitWithError(source.error().message);

  options.IsDumpMetadata = true;
  auto metadata = source->parser.ParseMetadata();
  if (!metadata && metadata.error().code == archive::kNoMetadataAtEnd) {
    exitWithError(archive::incompleteArchive(options.BackupFile).message);
  }
  if (!metadata) exitOnError(metadata.error(), "error: Parsing metadata");
  if (IsJsonOutput()) {
    exitWithJson({{"file", options.BackupFile}, {"metadata", metadata->JsonData}});
  }
  auto text = util::PrettyJson(metadata->JsonData);
  if (!text) exitOnError(text.error(), "error: Encoding metadata");
  exitWithSuccess(*text);
}

}  // namespace coralvane::cmd
