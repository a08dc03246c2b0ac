// The run of the restore command.
#include "cmd/console_reporter.h"
#include "cmd/exit.h"
#include "cmd/prompt.h"
#include "cmd/runs.h"
#include "cmd/signal.h"
#include "cmd/state.h"
#include "flock/flock.h"
#include "restore/restore_executor.h"
#include "util/console.h"

namespace coralvane::cmd {

void runRestore(types::Options& options) {
  // An interrupt ends the process through the exit hooks: the lock file
  // must not stay behind.
  AddExitHook([] { flock::Unlock(); });
  restore::RestoreExecutor executor(options);
  executor.reporter = consoleReporter(options, "Restore");
  executor.reporter.ClearLine();
  executor.isInterrupted = isInterruptRequested;
  executor.confirm = confirmFromTerminal(options);
  executor.lock = takeRunLock();
  if (!GetAppInfo().Name.empty()) executor.appName = GetAppInfo().Name;
  // An interrupt while the files move ends the process here, in
  // maintenance mode: the user learns how to go on.
  AddExitHook([&executor] {
    if (executor.inMaintenance) util::WriteOut("\n" + executor.maintenanceNotice() + "\n");
  });
  auto r = executor.Execute();
  // A failure's message already says it.
  executor.inMaintenance = false;
  if (!r) exitWithError(r.error().message);
  Exit(0);
}

}  // namespace coralvane::cmd
