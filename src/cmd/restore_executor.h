// The restore command from end to end: checks, lock, archive, the target's
// settings, confirmation, extraction, maintenance mode, the file sections
// around the database import, and the staging mark.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/reporter.h"
#include "base/result.h"
#include "cmd/parse_executor.h"
#include "types/metadata.h"
#include "types/options.h"
#include "util/move_dir.h"
#include "util/protected_path.h"

namespace coralvane::cmd {

struct RestoreState {
  int64_t totalFilesRestored = 0;
  std::chrono::system_clock::time_point startTime;
};

struct RestoreExecutor {
  explicit RestoreExecutor(types::Options& options) : options(options) {}

  types::Options& options;
  // Status lines with the prefix "Restore"; quiet silences them.
  Reporter reporter;
  // Asks the yes/no question; the console prompt unless replaced (tests).
  std::function<bool(std::string_view question)> confirm;
  // Asked by the database import between statements (the interrupt
  // watcher in the program).
  std::function<bool()> isInterrupted;
  // Replaces the running system's protected locations (tests).
  std::optional<util::ProtectedPaths> protectedPaths;
  std::string appName = "coralvane";
  RestoreState state;

  // The whole restore. Returns the message the command prints: "error: ..."
  // for bad inputs, "Cancelled." (ErrorKind::Cancelled) for a declined
  // confirmation, "runRestore: ..." or "restoreDatabase: ..." for a failed
  // step. Nothing is changed before the confirmation. A failure after the
  // site entered maintenance mode leaves it there, and leaves what was not
  // yet restored in the output directory for a run with --skip-extract.
  Result<void> Execute();

  // A named TLS file that does not exist: "error: CA Cert file not found",
  // "error: SSL Cert file not found", "error: SSL Key file not found".
  Result<void> validateSSLCertificates() const;
  // Refuses a protected site path or output directory, and an output
  // directory that is the site or holds it.
  Result<void> validatePaths() const;
  // Blog id, backup type and table prefix from the backup where unset.
  void setOptionsFromMetadata(const types::Metadata& metadata);
  // The text shown before the question.
  std::string confirmText(const types::Metadata& metadata) const;
  Result<void> confirmRestore(const types::Metadata& metadata);
  Result<void> runExtraction(ParseExecutor& archive, types::Metadata& metadata);
  Result<void> runRestoreProcess(const types::Metadata& metadata);

  // True when the filters leave the database out.
  bool isDatabaseSkipped() const;
  void printMsg(std::string_view text) const { reporter.Status(text); }
};

}  // namespace coralvane::cmd
