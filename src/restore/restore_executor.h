// The restore command from end to end: checks, lock, archive, the target's
// settings, confirmation, extraction, the database import into temporary
// tables, maintenance mode, the file sections around the swap of the new
// tables, and the staging mark.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extract_executor.h"
#include "archive/parse_executor.h"
#include "base/reporter.h"
#include "base/result.h"
#include "handler/search_replace.h"
#include "types/metadata.h"
#include "types/options.h"
#include "util/move_dir.h"
#include "util/protected_path.h"
#include "wpcore/wp_config.h"

namespace coralvane::restore {

struct RestoreState {
  int64_t totalFilesRestored = 0;
  // Files the sections could not move into the site; they stay in the
  // output directory.
  int64_t filesLeft = 0;
  std::vector<std::string> moveFailures;
  // Statements other than INSERTs, and rows, of the dump that the server
  // refused and the import skipped, with the first errors.
  int64_t skippedStatements = 0;
  int64_t skippedRows = 0;
  std::vector<std::string> skipErrors;
  // What the imported rows still hold of the backup's host names.
  handler::LeftoverUrls leftoverUrls;
  std::chrono::system_clock::time_point startTime;
};

// Where each setting of the target came from, for messages that tell the
// user what to change.
struct RestoreSources {
  std::string configPath;    // the wp-config.php read
  std::string configPrefix;  // its table_prefix, trimmed
  bool siteUrlFlag = false;  // --site-url (command line or options file)
  bool prefixFlag = false;   // --db-prefix
  bool prefixFromArchive = false;
  bool siteUrlFromConfig = false;  // WP_SITEURL
  bool homeUrlFromConfig = false;  // WP_HOME
  // The database settings given as flags: host, name, user, password.
  bool dbFlags[4] = {false, false, false, false};
};

struct RestoreExecutor {
  explicit RestoreExecutor(types::Options& options) : options(options) {}

  types::Options& options;
  // Status lines with the prefix "Restore"; quiet silences them.
  Reporter reporter;
  // Asks the yes/no questions (the output directory, the restore itself);
  // empty answers no. The run function hands in the terminal's.
  std::function<bool(std::string_view question)> confirm;
  // Takes the run lock, held until the run returns; the run function
  // hands in its own. Empty: nothing is locked.
  archive::TakeLock lock;
  // Asked by the database import between statements (the interrupt
  // watcher in the program).
  std::function<bool()> isInterrupted;
  // What no move or removal touches: the running system's protected
  // locations, or a test's own folders.
  util::ProtectedPaths protectedPaths = util::CurrentProtectedPaths();
  std::string appName = "coralvane";
  RestoreState state;
  RestoreSources sources;
  // True from the moment maintenance mode is switched on until it is
  // switched off again: an interruption in between leaves it on.
  std::atomic<bool> inMaintenance{false};
  // True once the new tables are in place, so a resumed run skips the
  // database.
  bool databaseRestored = false;

  // The whole restore. Everything that can be checked is checked before the
  // first change: the inputs, the archive's metadata, the site, the table
  // prefix, the URLs, the database and the account's rights, the dump.
  // Then: confirmation, extraction, the import into temporary tables (a
  // failure changes nothing of the site), maintenance mode, the first file
  // sections, the swap of the new tables, the final sections. Returns the
  // message the command prints: "error: ..." for bad inputs, "Cancelled."
  // (ErrorKind::Cancelled) for a declined confirmation, the failed step
  // otherwise; a failure while the site is in maintenance mode says so and
  // how to resume.
  Result<void> Execute();

  // A named TLS file that does not exist: "error: CA Cert file not found",
  // "error: SSL Cert file not found", "error: SSL Key file not found".
  Result<void> validateSSLCertificates() const;
  // Makes the site path, output directory and archive absolute (links
  // resolved), so every comparison and exclusion sees one spelling.
  void resolvePaths();
  // Refuses a protected site path or output directory, and an output
  // directory that is the site or holds it.
  Result<void> validatePaths() const;
  // Blog id, backup type and table prefix from the backup where unset.
  void setOptionsFromMetadata(const types::Metadata& metadata);
  // Reads the site's wp-config.php into the options (sources noted).
  Result<void> registerWpConfig();
  // The site folder has wp-settings.php and wp-includes/.
  Result<void> checkInstallation() const;
  // The table prefix in force is one WordPress accepts.
  Result<void> checkPrefix();
  // Site and home URL are absolute http(s) URLs; trailing slashes go.
  Result<void> checkSiteUrls();
  // Connects, pings and proves the account's rights on tables.
  Result<void> checkDatabase() const;
  // Sets options.DbFile to the dump to import: the one --db-file names, or
  // the one extraction put in the output directory (checked to lie inside
  // it). Fails when it is missing or cannot be opened.
  Result<void> locateDump();
  // The text shown before the question.
  std::string confirmText(const types::Metadata& metadata) const;
  Result<void> confirmRestore(const types::Metadata& metadata);
  // Empties the output directory (keeping the archive) and extracts the
  // selected entries.
  Result<void> runExtraction(archive::ExtractExecutor& extract,
                             const archive::ExtractSelection& selection);
  Result<void> runRestoreProcess(const types::Metadata& metadata);

  // True when the filters leave the database out.
  bool isDatabaseSkipped() const;
  // The command that resumes this restore from its output directory.
  std::string resumeCommand() const;
  // The lines that say the site is still in maintenance mode and how to go
  // on; added to every failure after maintenance mode was switched on.
  std::string maintenanceNotice() const;
  // "STEP the database of SITE/wp-config.php (settings): what it means;
  // override with ...", as the message of a database failure.
  Error explainDatabaseFailure(std::string_view step, const Error& cause) const;
  void printMsg(std::string_view text) const { reporter.Status(text); }

  // The dump's path below the output directory as the metadata names it;
  // empty when it names none that is safe (and the error is kept).
  std::string dumpRelative;
  std::optional<Error> dumpPathError;
  // The dump extraction wrote, proven to lie in the output directory; the
  // only dump the restore removes afterwards.
  std::string extractedDump;
};

// With --site-url given and the site path inside a Docker site: fails with
// "error: Site URL hostname '...' does not match ..." when the two host
// names differ. A URL that does not parse ends the check silently.
Result<void> validateSiteUrlHostnameMatchesPath(const types::Options& options,
                                                const std::string& siteUrlFlag,
                                                const std::string& appName);

}  // namespace coralvane::restore
