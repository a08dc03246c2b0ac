// The run of the restore command.
#include "cmd/console_reporter.h"
#include "cmd/exit.h"
#include "cmd/restore_executor.h"
#include "cmd/runs.h"
#include "cmd/signal.h"
#include "cmd/state.h"
#include "flock/flock.h"
#include "util/console.h"

namespace coralvane::cmd {

void runRestore(types::Options& options) {
  // An interrupt ends the process through the exit hooks: the lock file
  // must not stay behind.
  AddExitHook([] { flock::Unlock(); });
  util::WriteOut(util::kEraseLine);
  RestoreExecutor executor(options);
  executor.reporter = consoleReporter(options, "Restore");
  executor.isInterrupted = isInterruptRequested;
  if (!GetAppInfo().Name.empty()) executor.appName = GetAppInfo().Name;
  if (auto r = executor.Execute(); !r) exitWithError(r.error().message);
  Exit(0);
}

}  // namespace coralvane::cmd
