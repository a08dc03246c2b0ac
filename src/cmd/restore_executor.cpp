/*
 * Runs a restore from a backup archive into a WordPress site. Execute checks the backup file, the
 * certificate files and the paths, and takes a lock. It reads the header and metadata, completes
 * the options from metadata, wp-config.php and the database, and confirms with the user. It then
 * extracts into the output directory through runExtraction and restores through runRestoreProcess.
 * runRestoreProcess keeps the site in maintenance mode while it restores the file sections,
 * imports the database between the wp-content section and the drop-ins, removes the used dump, and
 * may clear the output directory.
 */
#include "cmd/restore_executor.h"

#include <fmt/printf.h>

#include <filesystem>
#include <utility>

#include "cmd/extract_executor.h"
#include "cmd/extract_filters.h"
#include "cmd/option_dump.h"
#include "cmd/prompt.h"
#include "cmd/register_db_options.h"
#include "cmd/register_wp_options.h"
#include "cmd/restore_database_executor.h"
#include "cmd/restore_files_executor.h"
#include "cmd/spinner.h"
#include "flock/flock.h"
#include "handler/identifier.h"
#include "util/console.h"
#include "util/dir_entries.h"
#include "util/format.h"
#include "util/path.h"
#include "util/remove_dir.h"
#include "util/strings.h"
#include "wpcore/installation.h"
#include "wpcore/staging_flag.h"

namespace coralvane::cmd {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::system_clock;

// WordPress shows the maintenance page while the file is fresh; a refresh
// a minute is plenty.
constexpr auto kMaintenanceRefresh = std::chrono::seconds(60);

// An empty path means the working directory; if it cannot be made absolute, the input comes back
// unchanged.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path.empty() ? "." : path, ec).lexically_normal();
  return ec ? path : util::NormalizePath(absolute.string());
}

// The dump's path below the output directory, without a leading "/".
std::string dumpRelativePath(const types::Metadata& metadata) {
  // Leading slashes are stripped so the result can be joined as OutputDir + "/" + relative.
  std::string relative = util::NormalizePath(handler::ReplacePathIdentifier(metadata.DbFile));
  while (relative.starts_with('/')) relative.erase(0, 1);
  return relative;
}

}  // namespace

bool RestoreExecutor::isDatabaseSkipped() const {
  // A section filter that leaves out the dump, or the explicit skip flag, skips the database.
  return (IsHasOnly(options) && !options.IsOnlyDbFile) || options.IsSkipDbFile;
}

Result<void> RestoreExecutor::validateSSLCertificates() const {
  const std::pair<const std::string*, const char*> files[] = {
      {&options.DbSSLCaCertFile, "error: CA Cert file not found"},
      {&options.DbSSLClientCertFile, "error: SSL Cert file not found"},
      {&options.DbSSLClientKeyFile, "error: SSL Key file not found"},
  };
  for (const auto& [file, message] : files) {
    // An empty path means the file was not given and is not checked.
    if (!file->empty() && !util::IsFileExists(*file)) return fail(message, ErrorKind::NotFound);
  }
  return {};
}

Result<void> RestoreExecutor::validatePaths() const {
  auto isProtected = [&](const std::string& path) {
    return protectedPaths ? util::IsProtectedPathIn(path, *protectedPaths)
                          : util::IsProtectedPath(path);
  };
  const std::string site = absolutePath(options.SitePath);
  const std::string out = absolutePath(options.OutputDir);
  // Both the given and the absolute form are checked, so a relative path cannot slip past the
  // protected list.
  if (isProtected(options.SitePath) || isProtected(site)) {
    return fail(
        "error: The WordPress installation path is a protected location: " + options.SitePath,
        ErrorKind::InvalidInput);
  }
  if (isProtected(options.OutputDir) || isProtected(out)) {
    return fail("error: The output directory is a protected location: " + options.OutputDir,
                ErrorKind::InvalidInput);
  }
  // Clearing the output directory must never reach the site.
  if (site == out || site.starts_with(out + "/")) {
    return fail("error: The output directory must not contain the WordPress installation: " +
                    options.OutputDir,
                ErrorKind::InvalidInput);
  }
  return {};
}

// Values given on the command line win. Because this runs before registerWpOptions, which fills
// only empty fields, a prefix from the metadata also wins over wp-config's table_prefix.
void RestoreExecutor::setOptionsFromMetadata(const types::Metadata& metadata) {
  if (options.BlogId == 0) options.BlogId = metadata.BlogId;
  if (options.BackupType.empty()) options.BackupType = metadata.BackupType;
  if (options.DbPrefix.empty()) options.DbPrefix = util::TrimSpace(metadata.DbPrefix);
}

std::string RestoreExecutor::confirmText(const types::Metadata& metadata) const {
  const std::string dashes(80, '-');
  std::string text = "\nThis action will restore the backup. ";
  // The database lines appear only when the import will run.
  const bool database = !isDatabaseSkipped();
  if (options.IsOverwrite) {
    text += "Continuing will overwrite the existing data.";
    text += "\n * Files and directories will be completely removed.";
    if (database && options.IsOverwriteDb) {
      text += "\n * The Database tables that are not in the backup will be removed.";
    }
    if (options.IsOverwriteWpRoot) {
      text +=
          "\n * Contents in the WordPress root path that are not in the backup will be removed.";
    }
  }
  if (database) {
    text += fmt::sprintf("\n * The site URL in the backup will be replaced with:\n   %s\n",
                         options.SiteUrl);
    text += dashes + "\n";
    text += fmt::sprintf(" * Backup WordPress Version : %s\n", metadata.WpVersion);
    text += fmt::sprintf(" * Backup Site URL          : %s\n", metadata.SiteUrl);
    text += fmt::sprintf(" * Current Site URL         : %s\n", options.SiteUrl);
    text += dashes + "\n";
    text += fmt::sprintf(" * Restore Path             : %s\n", options.SitePath);
    text += fmt::sprintf(" * Database Host            : %s\n", options.DbHost);
    text += fmt::sprintf(" * Database Name            : %s\n", options.DbName);
    text += fmt::sprintf(" * Database User            : %s\n", options.DbUser);
    text += fmt::sprintf(" * Database Prefix          : %s\n", options.DbPrefix);
    text += dashes + "\n";
  }
  return text;
}

Result<void> RestoreExecutor::confirmRestore(const types::Metadata& metadata) {
  if (reporter.write) reporter.write(std::string(util::kEraseLine) + confirmText(metadata) + "\n");
  // An injected confirm callback replaces the terminal prompt; isConfirm may end the process when
  // nobody answers.
  const bool yes =
      confirm ? confirm("Do you want to continue?") : isConfirm("Do you want to continue?");
  if (!yes) return fail("Cancelled.", ErrorKind::Cancelled);
  return {};
}

Result<void> RestoreExecutor::runExtraction(ParseExecutor& archive, types::Metadata& metadata) {
  const bool isProtected =
      protectedPaths ? util::IsProtectedPathIn(absolutePath(options.OutputDir), *protectedPaths)
                     : util::IsProtectedPath(absolutePath(options.OutputDir));
  // The output directory is emptied only with --overwrite, when it exists and is not protected;
  // the spinner's result is not checked.
  if (options.IsOverwrite && util::IsFileExists(options.OutputDir) && !isProtected) {
    runFuncWithSpinner(
        [&] {
          // An archive kept in the output directory survives the clean-up.
          std::vector<util::RemoveDirOption> opts = {
              util::WithRemoveDirExclude({absolutePath(options.BackupFile)})};
          if (protectedPaths) opts.push_back(util::WithRemoveDirProtectedPaths(*protectedPaths));
          auto removed = util::RemoveDir(absolutePath(options.OutputDir), opts);
          return std::pair<int64_t, bool>(removed.count, removed.ok());
        },
        "Cleanup output directory..");
  }
  ExtractExecutor extract;
  extract.options = &options;
  extract.metadata = &metadata;
  extract.parser = &archive;
  extract.reporter = reporter;
  extract.dbFileSuffix = "crlvndb.sql";
  extract.startChunkBytes = 524288;
  const auto start = Clock::now();
  CV_TRY(extract.runExtract());
  if (reporter.write) {
    reporter.write(std::string(util::kEraseLine) +
                   fmt::sprintf("Extraction completed successfully - Elapsed time: %s\n",
                                util::ElapsedTime(start)));
  }
  return {};
}

Result<void> RestoreExecutor::runRestoreProcess(const types::Metadata& metadata) {
  wpcore::SwitchOnOffMaintenanceMode(options.SitePath, wpcore::MaintenanceMode::on);
  // refreshMaintenance renews the maintenance file at most once a minute unless called with now
  // set.
  auto lastRefresh = std::chrono::steady_clock::now();
  auto refreshMaintenance = [&, this](bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - lastRefresh < kMaintenanceRefresh) return;
    lastRefresh = time;
    wpcore::RefreshMaintenanceMode(options.SitePath);
  };

  RestoreFilesExecutor files(options);
  files.reporter = reporter;
  files.reporter.prefix.clear();
  files.appName = appName;
  files.protectedPaths = protectedPaths;
  const std::string dumpRelative = metadata.DbFile.empty() ? "" : dumpRelativePath(metadata);
  // The dump is passed to the file sections as held back; the import below finds it in the output
  // directory.
  if (!dumpRelative.empty()) files.heldBack.push_back(dumpRelative);

  Reporter lines = reporter;
  lines.prefix.clear();
  auto restoreSection = [&](const std::string& name,
                            util::CountResult (RestoreFilesExecutor::*method)()) -> Result<void> {
    // A failing section yields an error like "runRestore: restoreMediafiles: ..." because spaces
    // are removed from the name.
    auto result = runFuncWithSpinner(
        [&] {
          auto counted = (files.*method)();
          return std::pair<int64_t, std::optional<Error>>(counted.count, counted.error);
        },
        fmt::sprintf("Restoring %s..", name));
    refreshMaintenance(true);
    if (result.Value2) {
      return fail(fmt::sprintf("runRestore: restore%s: %s", util::ReplaceAll(name, " ", ""),
                               result.Value2->message),
                  result.Value2->kind);
    }
    const int64_t count = result.Value1;
    if (count > 0 && !lines.quiet && lines.write) {
      if (name == "wp-content") {
        lines.write(
            fmt::sprintf("Restoring wp-content  : %d other files in wp-content restored\n", count));
      } else {
        // The label is padded to 21 columns, as in "Restoring Plugins     : 5 files restored".
        lines.write(fmt::sprintf("%-21s : %s\n", "Restoring " + name,
                                 fmt::sprintf("%d files restored", count)));
      }
    }
    state.totalFilesRestored += count;
    return {};
  };

  // The five sections before the import run in this order, and the first failure stops the
  // restore.
  CV_TRY(restoreSection("Media files", &RestoreFilesExecutor::RestoreUploads));
  CV_TRY(restoreSection("Plugins", &RestoreFilesExecutor::RestorePlugins));
  CV_TRY(restoreSection("Themes", &RestoreFilesExecutor::RestoreThemes));
  CV_TRY(restoreSection("Language", &RestoreFilesExecutor::RestoreLang));
  CV_TRY(restoreSection("wp-content", &RestoreFilesExecutor::RestoreWpContent));

  RestoreDatabaseExecutor database(options, metadata, lines);
  database.isInterrupted = isInterrupted;
  // The import calls this on each progress update, keeping the maintenance file fresh during a
  // long import.
  database.onProgress = [&] { refreshMaintenance(false); };
  CV_TRY(database.Execute());
  // The extracted dump has done its work; a failed import keeps it for the
  // next run.
  if (!database.shouldSkipDbFile() && !dumpRelative.empty()) {
    const std::string extracted = util::NormalizePath(options.OutputDir + "/" + dumpRelative);
    // Only a dump that the import read from the extracted place is deleted, never a file given
    // elsewhere.
    if (util::NormalizePath(options.DbFile) == extracted && util::RemoveEntry(extracted)) {
      std::string dir = fs::path(extracted).parent_path().generic_string();
      const std::string top = util::NormalizePath(options.OutputDir);
      // Empty parents are removed upward but never the output directory itself; with output "/o"
      // and dump "/o/db/x/crlvndb.sql", x and then db go if they are empty.
      while (dir.size() > top.size() && dir.starts_with(top + "/") && util::IsEmptyDir(dir) &&
             util::RemoveEntry(dir)) {
        dir = fs::path(dir).parent_path().generic_string();
      }
    }
  }
  refreshMaintenance(true);

  CV_TRY(restoreSection("Drop-ins", &RestoreFilesExecutor::RestoreDropins));
  CV_TRY(restoreSection("Mu-Plugins", &RestoreFilesExecutor::RestoreMuPlugins));
  CV_TRY(restoreSection("WP Root", &RestoreFilesExecutor::RestoreWpRoot));
  // After a full restore, what the sections kept from the site on purpose
  // (the backup's wp-config.php and the WordPress files the site has) is
  // of no further use; the program's own output directory goes with it.
  bool anyFilter = IsHasOnly(options) || !options.SkipFile.empty();
  for (const auto& filter : types::kSectionFilters) anyFilter = anyFilter || options.*filter.skip;
  // Only a full restore clears the output directory, and it keeps the backup archive if it lies
  // inside.
  if (!anyFilter && files.maybeMoveDirRemoveSrcParent() && util::IsDirExists(options.OutputDir)) {
    std::vector<util::RemoveDirOption> opts = {
        util::WithRemoveDirExclude({absolutePath(options.BackupFile)})};
    if (protectedPaths) opts.push_back(util::WithRemoveDirProtectedPaths(*protectedPaths));
    (void)util::RemoveDir(absolutePath(options.OutputDir), opts);
  }
  wpcore::SwitchOnOffMaintenanceMode(options.SitePath, wpcore::MaintenanceMode::off);
  return {};
}

Result<void> RestoreExecutor::Execute() {
  types::Options& o = options;
  if (o.BackupFile.empty() || !util::IsFileExists(o.BackupFile)) {
    return fail("error: Backup file does not exist", ErrorKind::NotFound);
  }
  CV_TRY(validateSSLCertificates());
  CV_TRY(validatePaths());
  // The lock key combines the backup path with the run's arguments, and it is held for the rest of
  // Execute.
  CV_ASSIGN_WRAP(flock::ScopedLock lock,
                 "error: Lock: ", flock::ScopedLock::Take(o.BackupFile + o.RunArgs));

  const bool display =
      o.IsDumpBackupHeader || o.IsDumpBackupIndex || o.IsDumpMetadata || o.IsDumpOptions;
  // Display-only runs and runs that skip extraction never ask about the output directory.
  if (!display && !o.IsSKipExtraction) CV_TRY(confirmOutputDir(o));
  if (reporter.quiet) {
    printMsg("Extracting...");
  } else {
    reporter.Progress(reporter.prefix + ": Extracting..");
    reporter.Progress("");
  }

  CV_ASSIGN_WRAP(ParseExecutor archive,
                 "error: Failed to open the backup file: ", NewParseExecutor(o.BackupFile, &o));
  CV_ASSIGN_WRAP(std::string header, "Execute: ", archive.ParseBackupHeader());
  if (!IsValidBackupHeader(header)) {
    return fail("error: Invalid backup header", ErrorKind::InvalidInput);
  }
  CV_ASSIGN_WRAP(types::Metadata metadata, "Execute: ", archive.ParseMetadata());

  // Metadata is applied first so the prefix, blog id and backup type are known when wp-config and
  // the database options are read.
  setOptionsFromMetadata(metadata);
  CV_TRY(registerWpOptions(o));
  CV_TRY(registerDbOptions(o));
  // Dumping the options ends the run before the site URL check or any change.
  if (o.IsDumpOptions) {
    dumpOptions();
    return {};
  }
  if (o.SiteUrl.empty()) {
    return fail(
        "error: Unable to locate current site URL. The Restore command requires a valid site "
        "URL.\nPlease use --siteurl or --db-prefix to get correct setting from database.",
        ErrorKind::NotFound);
  }
  // Display runs restore nothing but reach extraction and the restore below without this
  // confirmation.
  if (!display) CV_TRY(confirmRestore(metadata));
  if (!o.IsSKipExtraction) CV_TRY(runExtraction(archive, metadata));

  state.startTime = Clock::now();
  if (reporter.quiet) {
    printMsg("Restoring...");
  } else {
    reporter.Progress(reporter.prefix + ": Restoring..");
    reporter.Progress("");
  }
  CV_TRY(runRestoreProcess(metadata));
  (void)wpcore::MaybeRemoveStagingSiteFlag(o);
  reporter.Progress("");
  printMsg(fmt::sprintf("Restoration completed successfully - Elapsed time: %s",
                        util::ElapsedTime(state.startTime)));
  return {};
}

}  // namespace coralvane::cmd
