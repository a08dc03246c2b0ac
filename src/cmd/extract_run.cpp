// The runs of extract and dump-index: the extraction engine with the
// console, the terminal's confirmation and the exit rules.
#include <memory>

#include "archive/dump_common.h"
#include "archive/extract_executor.h"
#include "cmd/console_reporter.h"
#include "cmd/exit.h"
#include "cmd/flag_values.h"
#include "cmd/json_output.h"
#include "cmd/prompt.h"
#include "cmd/runs.h"
#include "flock/flock.h"
#include "util/pager.h"

namespace coralvane::cmd {

// The unlock hook is added first, so any Exit during the run, whether from an interrupt or from
// exitWithError below, removes the lock file. The executor's failure text is printed as it stands
// and ends the process with code 1; success ends it with 0.
void runExtract(types::Options& options) {
  // An interrupt ends the process through the exit hooks: the lock file
  // must not stay behind.
  AddExitHook([] { flock::Unlock(); });
  archive::ExtractExecutor executor;
  executor.options = &options;
  executor.reporter = consoleReporter(options, "Extract");
  executor.reporter.ClearLine();
  executor.confirm = confirmFromTerminal(options);
  executor.lock = takeRunLock();
  if (auto r = executor.Execute(); !r) exitWithError(r.error().message);
  Exit(0);
}

void runDumpIndex(types::Options& options) {
  auto source = archive::openBackupForDump(options);
  if (!source) exitWithError(source.error().message);
  auto parsed = source->parser.ParseMetadata();
  // Tested before the general failure, so an archive without metadata at its end gets the
  // incomplete-archive message instead of the parse error.
  if (!parsed && parsed.error().code == archive::kNoMetadataAtEnd) {
    exitWithError(archive::incompleteArchive(options.BackupFile).message);
  }
  if (!parsed) exitOnError(parsed.error(), "error: Parsing metadata");
  types::Metadata metadata = std::move(*parsed);

  archive::ExtractExecutor executor;
  executor.options = &options;
  executor.parser = &source->parser;
  executor.metadata = &metadata;
  executor.reporter = consoleReporter(options, "Extract");
  // With JSON output the executor collects the entries and errors, which are then written as one
  // object.
  executor.collectIndex = IsJsonOutput();
  if (auto r = executor.runExtract(); !r) exitWithError(r.error().message);
  if (executor.collectIndex) {
    exitWithJson({{"file", options.BackupFile},
                  {"entries", std::move(executor.indexEntries)},
                  {"errors", std::move(executor.indexErrors)}});
  }
  if (!executor.pagedText.empty()) {
    util::displayWithPagination(executor.pagedText, !GetFlagValues().NoPager);
  }
  Exit(0);
}

// The taken lock is moved into a shared pointer, so the hold can be passed on as a LockHold and
// stays taken while any copy of it lives.
archive::TakeLock takeRunLock() {
  return [](const std::string& key) -> Result<archive::LockHold> {
    CV_ASSIGN(flock::ScopedLock taken, flock::ScopedLock::Take(key));
    return std::make_shared<flock::ScopedLock>(std::move(taken));
  };
}

}  // namespace coralvane::cmd
