/*
 * Drives a whole restore from an archive into a WordPress site. Execute opens the archive with the
 * path and certificate checks as its check step, selects entries, and validates the dump path
 * against metadata and index. It then merges settings from the metadata, wp-config.php and the
 * options, checks the prefix, URLs and database, asks for confirmation, and extracts.
 * runRestoreProcess imports the dump into temporary tables first, then puts the site in
 * maintenance, moves the file sections, and swaps the database in midway. The shared `sources`
 * record where each setting came from so messages can name the flag, the archive or wp-config.php,
 * while `state` gathers skips and file failures for the final report.
 */
#include "restore/restore_executor.h"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "archive/dump_common.h"
#include "archive/extract_executor.h"
#include "archive/extract_filters.h"
#include "archive/leftover_urls.h"
#include "archive/output_dir.h"
#include "dockerize/dockerize.h"
#include "handler/db_handler.h"
#include "handler/db_preflight.h"
#include "platform/fs.h"
#include "restore/register_db_options.h"
#include "restore/register_wp_options.h"
#include "restore/restore_database_executor.h"
#include "restore/restore_dump.h"
#include "restore/restore_files_executor.h"
#include "types/option_dump.h"
#include "util/db_failure.h"
#include "util/dir_entries.h"
#include "util/file.h"
#include "util/format.h"
#include "util/hex.h"
#include "util/path.h"
#include "util/remove_dir.h"
#include "util/strings.h"
#include "wpcore/hostname.h"
#include "wpcore/installation.h"
#include "wpcore/staging_flag.h"

namespace coralvane::restore {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::system_clock;

// WordPress shows the maintenance page for ten minutes after the time in
// the file; a refresh a minute is plenty.
constexpr auto kMaintenanceRefresh = std::chrono::seconds(60);

// The path absolute, without "." and "..", with the links of its existing
// part resolved; the path unchanged when that fails.
std::string resolvedPath(const std::string& path) {
  std::error_code ec;
  // An empty path stands for the current directory, so it resolves to the working directory rather
  // than to an error.
  const fs::path absolute =
      fs::weakly_canonical(fs::absolute(platform::FsPath(path.empty() ? "." : path), ec), ec);
  return ec ? path : util::NormalizePath(absolute.generic_string());
}

// A word of a command line as a POSIX shell reads it back.
std::string shellWord(const std::string& word) {
  // A word made only of the listed characters is left bare; anything else, including an empty
  // word, is single-quoted, and each embedded quote becomes '\'' (close, escaped quote, reopen),
  // so "it's" becomes 'it'\''s'.
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_./=:@%+,") == std::string::npos) {
    return word;
  }
  return "'" + util::ReplaceAll(word, "'", "'\\''") + "'";
}

// Every file and message a section left behind, added to the run's.
void noteFailures(RestoreState& state, const util::CountResult& result) {
  // Counts are added in full, but messages stop being kept once the run's list holds kMaxFailures,
  // so later sections' messages are dropped.
  state.filesLeft += result.failed;
  for (const auto& failure : result.failures) {
    if (state.moveFailures.size() < util::CountResult::kMaxFailures) {
      state.moveFailures.push_back(failure);
    }
  }
}

// "1 file", "2 files".
std::string counted(int64_t n, std::string_view noun) {
  // Only exactly one takes the singular: 0 gives "0 files", 2 gives "2 files".
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

// What the import skipped: "1 row", "2 statements and 3 rows".
std::string refused(const RestoreState& state) {
  std::vector<std::string> parts;
  if (state.skippedStatements > 0) parts.push_back(counted(state.skippedStatements, "statement"));
  // Either part is left out when its count is zero; with both zero the result is empty, so callers
  // use it only after checking the sum.
  if (state.skippedRows > 0) parts.push_back(counted(state.skippedRows, "row"));
  return util::Join(parts, " and ");
}

// Each line starts on a new line indented two spaces, so the text can follow "First errors:"
// directly.
std::string indented(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace

bool RestoreExecutor::isDatabaseSkipped() const {
  // The database is skipped when IsHasOnly holds without IsOnlyDbFile, or when IsSkipDbFile is
  // set.
  return (archive::IsHasOnly(options) && !options.IsOnlyDbFile) || options.IsSkipDbFile;
}

Result<void> RestoreExecutor::validateSSLCertificates() const {
  const std::pair<const std::string*, const char*> files[] = {
      {&options.DbSSLCaCertFile, "error: CA Cert file not found"},
      {&options.DbSSLClientCertFile, "error: SSL Cert file not found"},
      {&options.DbSSLClientKeyFile, "error: SSL Key file not found"},
  };
  for (const auto& [file, message] : files) {
    // Only certificate files that were given are checked, in the order CA, client cert, key; the
    // first missing one returns NotFound with its own message.
    if (!file->empty() && !util::IsFileExists(*file)) return fail(message, ErrorKind::NotFound);
  }
  return {};
}

void RestoreExecutor::resolvePaths() {
  // Runs before validatePaths, which compares these strings by prefix, so both must be absolute
  // and normalized first; resumeCommand prints them too.
  options.SitePath = resolvedPath(options.SitePath);
  options.OutputDir = resolvedPath(options.OutputDir);
  options.BackupFile = resolvedPath(options.BackupFile);
}

Result<void> RestoreExecutor::validatePaths() const {
  auto isProtected = [&](const std::string& path) {
    return util::IsProtectedPathIn(path, protectedPaths);
  };
  const std::string& site = options.SitePath;
  const std::string& out = options.OutputDir;
  if (isProtected(site)) {
    return fail("error: The WordPress installation path is a protected location: " + site,
                ErrorKind::InvalidInput);
  }
  if (isProtected(out)) {
    return fail("error: The output directory is a protected location: " + out,
                ErrorKind::InvalidInput);
  }
  // Clearing the output directory must never reach the site.
  if (site == out || site.starts_with(out + "/")) {
    return fail("error: The output directory must not contain the WordPress installation: " + out,
                ErrorKind::InvalidInput);
  }
  // Nor one of its own folders, which extraction would empty first.
  static constexpr std::string_view kSiteFolders[] = {
      "wp-admin",           "wp-includes",       "wp-content",           "wp-content/uploads",
      "wp-content/plugins", "wp-content/themes", "wp-content/languages", "wp-content/mu-plugins"};
  // Only an exact listed folder is refused: output "/var/www/wp-content" fails, while
  // "/var/www/restore-out" is allowed.
  if (out.starts_with(site + "/")) {
    const std::string_view inside = std::string_view(out).substr(site.size() + 1);
    if (std::find(std::begin(kSiteFolders), std::end(kSiteFolders), inside) !=
        std::end(kSiteFolders)) {
      return fail(
          "error: The output directory must not be a folder of the WordPress "
          "installation: " +
              out + "; choose a new folder with --outputdir",
          ErrorKind::InvalidInput);
    }
  }
  return {};
}

void RestoreExecutor::setOptionsFromMetadata(const types::Metadata& metadata) {
  // The flag is recorded before ApplyMetadataDefaults fills DbPrefix, or a prefix from the archive
  // would count as given; a whitespace-only flag counts as not given.
  sources.prefixFlag = !util::TrimSpace(options.DbPrefix).empty();
  archive::ApplyMetadataDefaults(options, metadata);
  if (!sources.prefixFlag) sources.prefixFromArchive = !options.DbPrefix.empty();
}

Result<void> RestoreExecutor::registerWpConfig() {
  CV_ASSIGN(const wpcore::WpConfig config, readWpConfig(options.SitePath, sources.configPath));
  if (auto prefix = config.find("table_prefix"); prefix != config.end()) {
    // The site's own prefix is kept trimmed apart from options.DbPrefix, for hints when the two
    // differ.
    sources.configPrefix = util::TrimSpace(prefix->second);
  }
  // Each source is recorded before applyWpConfig fills the options, so an option still empty here
  // means its value comes from wp-config.php.
  sources.siteUrlFlag = !options.SiteUrl.empty();
  sources.siteUrlFromConfig = options.SiteUrl.empty() && config.contains("WP_SITEURL");
  sources.homeUrlFromConfig = options.HomeUrl.empty() && config.contains("WP_HOME");
  const std::string* db[] = {&options.DbHost, &options.DbName, &options.DbUser,
                             &options.DbPassword};
  // The slot order host, name, user, password matches the util::kDb indices that
  // explainDatabaseFailure reads.
  for (size_t i = 0; i < std::size(db); ++i) sources.dbFlags[i] = !db[i]->empty();
  return applyWpConfig(config, options);
}

Result<void> RestoreExecutor::checkInstallation() const {
  const auto missing = wpcore::MissingCoreParts(options.SitePath);
  if (missing.empty()) return {};
  return fail(fmt::format("error: {} is not a WordPress installation: {} missing beside {}",
                          options.SitePath, util::Join(missing, " and "), sources.configPath),
              ErrorKind::InvalidInput);
}

Result<void> RestoreExecutor::checkPrefix() {
  // Trimmed and written back, so every later step uses the trimmed prefix; FullMatch needs the
  // whole string, and an empty prefix fails the "+".
  options.DbPrefix = util::TrimSpace(options.DbPrefix);
  const std::string& prefix = options.DbPrefix;
  // WordPress itself refuses any other prefix.
  static const RE2 kValidPrefix("[A-Za-z0-9_]+");
  if (RE2::FullMatch(prefix, kValidPrefix)) return {};
  // The source is named in the order flag, archive metadata, wp-config.php.
  const std::string source = sources.prefixFlag          ? "--db-prefix"
                             : sources.prefixFromArchive ? "the archive's metadata"
                                                         : "table_prefix in " + sources.configPath;
  std::string message = fmt::format(
      "error: The table prefix \"{}\" (from {}) is not valid: WordPress allows letters, digits "
      "and underscores only",
      util::ReplaceNonPrintableToHex(prefix), source);
  // The hint is added only when the prefix did not come from the flag and wp-config.php has one;
  // for example, an archive prefix "wp-" with table_prefix "wp_" suggests "--db-prefix wp_".
  if (!sources.prefixFlag && !sources.configPrefix.empty()) {
    message += fmt::format("; use --db-prefix {}", sources.configPrefix);
  }
  return fail(message, ErrorKind::InvalidInput);
}

Result<void> RestoreExecutor::checkSiteUrls() {
  // An absolute http or https URL with a host.
  static const RE2 kUrl("(?i)https?://[^/?#\\s]+(?:[/?#]\\S*)?");
  const struct {
    std::string* value;
    const char* name;
    bool fromConfig;
    const char* constant;
    const char* option;
  } urls[] = {
      {&options.SiteUrl, "site URL", sources.siteUrlFromConfig, "WP_SITEURL", "siteurl"},
      {&options.HomeUrl, "home URL", sources.homeUrlFromConfig, "WP_HOME", "home"},
  };
  for (const auto& url : urls) {
    // Empty URLs are skipped; an empty site URL is already refused in Execute before this check
    // runs.
    if (url.value->empty()) continue;
    std::string& value = *url.value;
    value = util::TrimSpace(value);
    if (!RE2::FullMatch(value, kUrl)) {
      const std::string source = sources.siteUrlFlag ? "--site-url"
                                 : url.fromConfig
                                     ? fmt::format("{} in {}", url.constant, sources.configPath)
                                     : fmt::format("the {} option in the database", url.option);
      return fail(fmt::format("error: The {} \"{}\" (from {}) is not an absolute http:// or "
                              "https:// URL; give the site's address with --site-url, for "
                              "example --site-url https://example.com",
                              url.name, util::ReplaceNonPrintableToHex(value), source),
                  ErrorKind::InvalidInput);
    }
    // A trailing slash would double every slash after the rewritten URL.
    while (value.ends_with('/')) value.pop_back();
  }
  return {};
}

Error RestoreExecutor::explainDatabaseFailure(std::string_view step, const Error& cause) const {
  // The password's value is left empty so no message ever prints it; the flags tell which settings
  // came from the command line.
  util::DbSettingSources settings = {{
      {"DB_HOST", "--db-host", options.DbHost, sources.dbFlags[util::kDbHost]},
      {"DB_NAME", "--db-name", options.DbName, sources.dbFlags[util::kDbName]},
      {"DB_USER", "--db-user", options.DbUser, sources.dbFlags[util::kDbUser]},
      {"DB_PASSWORD", "--db-password", "", sources.dbFlags[util::kDbPassword]},
  }};
  const bool allFlags =
      std::all_of(std::begin(sources.dbFlags), std::end(sources.dbFlags), [](bool b) { return b; });
  // When all four settings came from flags, no config path is passed, since wp-config.php played
  // no part.
  return Error{
      "error: " + util::DescribeDbFailure(std::string(step) + " the database",
                                          allFlags ? "" : sources.configPath, settings, cause),
      cause.kind, cause.code};
}

Result<void> RestoreExecutor::checkDatabase() const {
  handler::DbHandler db;
  db.Options = options;
  if (auto connected = db.Connect(); !connected) {
    return tl::unexpected(explainDatabaseFailure("cannot connect to", connected.error()));
  }
  // Table rights are checked only when the ping succeeded, and the handler is closed before either
  // result is returned.
  auto checked = db.DB->Ping();
  if (checked) checked = handler::CheckTableRights(*db.DB);
  db.Close();
  if (!checked)
    return tl::unexpected(explainDatabaseFailure("cannot restore into", checked.error()));
  return {};
}

Result<void> RestoreExecutor::locateDump() {
  // The file must both open and be a regular file; the message shows the path when opening worked
  // and the open error otherwise. It is never put in extractedDump, so it is never removed.
  if (!options.DbFile.empty()) {
    // The user's own file, never removed afterwards.
    auto opened = util::File::Open(options.DbFile, util::OpenMode::Read);
    if (!opened || !fs::is_regular_file(platform::FsPath(options.DbFile))) {
      return fail(fmt::format("error: The database dump given with --db-file cannot be read: {}",
                              opened ? options.DbFile : opened.error().message),
                  ErrorKind::NotFound);
    }
    return {};
  }
  // Execute stores the reason in dumpPathError whenever it restores the database without --db-file
  // and finds no usable relative path.
  if (dumpRelative.empty()) return wrap("error: ", *dumpPathError);
  CV_ASSIGN_WRAP(const std::string path, "error: The database dump ",
                 ResolveInsideOutputDir(options.OutputDir, dumpRelative));
  std::error_code ec;
  // symlink_status does not follow links, so a symlink at the dump path counts as missing; the
  // hint applies only when extraction was skipped.
  if (!fs::is_regular_file(fs::symlink_status(platform::FsPath(path), ec))) {
    return fail(
        fmt::format("error: The database dump is missing: {}{}", path,
                    options.IsSKipExtraction
                        ? "; run without --skip-extract to extract it again, or name it with "
                          "--db-file"
                        : ""),
        ErrorKind::NotFound);
  }
  // Opened and closed at once only to prove the file is readable.
  CV_ASSIGN_WRAP(util::File opened, "error: The database dump cannot be read: ",
                 util::File::Open(path, util::OpenMode::Read));
  (void)opened.Close();
  // The importer reads options.DbFile, and extractedDump marks the file for removal once the swap
  // succeeds.
  options.DbFile = path;
  extractedDump = path;
  return {};
}

std::string RestoreExecutor::confirmText(const types::Metadata& metadata) const {
  const std::string dashes(80, '-');
  std::string text = "\nThis action will restore the backup. ";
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
  // The URL and database block appears only when the database is restored; the overwrite lines
  // appear only under IsOverwrite.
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
    // Tables under another prefix than the site's are not the tables the
    // site reads until its wp-config.php says so.
    if (!sources.configPrefix.empty() && sources.configPrefix != options.DbPrefix) {
      text += fmt::sprintf(" * Site's Prefix            : %s (table_prefix in %s)\n",
                           sources.configPrefix, sources.configPath);
    }
    text += dashes + "\n";
  }
  return text;
}

Result<void> RestoreExecutor::confirmRestore(const types::Metadata& metadata) {
  reporter.ClearLine();
  // Quiet and answered in advance, nobody reads what the question is about.
  const bool silent = reporter.quiet && options.IsConfirmYes;
  if (reporter.write && !silent) reporter.write(confirmText(metadata) + "\n");
  // A missing confirm callback counts as a refusal and cancels.
  if (!confirm || !confirm("Do you want to continue?")) {
    return fail("Cancelled.", ErrorKind::Cancelled);
  }
  return {};
}

Result<void> RestoreExecutor::runExtraction(archive::ExtractExecutor& extract,
                                            const archive::ExtractSelection& selection) {
  const bool isProtected = util::IsProtectedPathIn(options.OutputDir, protectedPaths);
  // Cleanup runs only when overwriting, the directory exists and it is not protected; RemoveDir's
  // result is ignored.
  if (options.IsOverwrite && util::IsFileExists(options.OutputDir) && !isProtected) {
    reporter.WithSpinner("Cleanup output directory..", [&] {
      // An archive kept in the output directory survives the clean-up.
      std::vector<util::RemoveDirOption> opts = {util::WithRemoveDirExclude({options.BackupFile}),
                                                 util::WithRemoveDirProtectedPaths(protectedPaths)};
      (void)util::RemoveDir(options.OutputDir, opts);
    });
  }
  // The elapsed time counts from after cleanup, covering extraction only.
  const auto start = Clock::now();
  CV_TRY(extract.extractEntries(selection));
  reporter.ClearLine();
  if (!reporter.quiet && reporter.write) {
    reporter.write(fmt::sprintf("Extraction completed successfully - Elapsed time: %s\n",
                                util::ElapsedTime(start)));
  }
  return {};
}

std::string RestoreExecutor::resumeCommand() const {
  std::vector<std::string> words = {appName, "restore", "--skip-extract"};
  // Once the swap succeeded, the resume skips the dump so it is not imported twice; only the path,
  // output directory and archive are carried over, and the notice asks for the other options.
  if (databaseRestored) words.emplace_back("--skip-dbfile");
  for (const auto& [flag, value] :
       {std::pair<const char*, const std::string*>{"--path", &options.SitePath},
        {"--outputdir", &options.OutputDir}}) {
    words.emplace_back(flag);
    words.push_back(shellWord(*value));
  }
  words.push_back(shellWord(options.BackupFile));
  return util::Join(words, " ");
}

std::string RestoreExecutor::maintenanceNotice() const {
  return fmt::format(
      "The site is in maintenance mode until {} is removed; to resume: {} (with this run's "
      "other options)",
      wpcore::MaintenanceFilePath(options.SitePath), resumeCommand());
}

Result<void> RestoreExecutor::runRestoreProcess(const types::Metadata& metadata) {
  // A prefix-less copy of the reporter, used for the per-section result lines.
  Reporter lines = reporter;
  lines.prefix.clear();
  const bool database = !isDatabaseSkipped();

  // The dump goes into temporary tables before anything of the site
  // changes: a dump the server refuses leaves the site as it was.
  RestoreDatabaseExecutor importer(options, metadata, lines);
  importer.isInterrupted = isInterrupted;
  importer.explainConnectFailure = [this](std::string_view step, const Error& cause) {
    return explainDatabaseFailure(step, cause);
  };
  if (database) {
    // Import fills temporary tables only; under IsStrict any skipped statement or row stops here,
    // before maintenance mode, with the site unchanged.
    CV_TRY(importer.Import());
    state.skippedStatements = importer.report.skippedStatements;
    state.skippedRows = importer.report.skippedRows;
    state.skipErrors = importer.report.firstErrors;
    state.leftoverUrls = importer.report.leftoverUrls;
    if (options.IsStrict && state.skippedStatements + state.skippedRows > 0) {
      return fail(fmt::format("restoreDatabase: the server refused {} of the dump and --strict "
                              "is set; the site was not changed. First errors:{}",
                              refused(state), indented(state.skipErrors)),
                  ErrorKind::InvalidInput);
    }
  }

  wpcore::SwitchOnOffMaintenanceMode(options.SitePath, wpcore::MaintenanceMode::on);
  inMaintenance = true;
  auto lastRefresh = std::chrono::steady_clock::now();
  // Throttled to once per kMaintenanceRefresh unless called with now set to true.
  auto refreshMaintenance = [&, this](bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - lastRefresh < kMaintenanceRefresh) return;
    lastRefresh = time;
    wpcore::RefreshMaintenanceMode(options.SitePath);
  };
  // Every failure from here on leaves the site in maintenance mode.
  auto inMaintenanceFailure = [&](const Error& error) {
    // Keeps the error's kind and code and appends the maintenance file path and the resume
    // command.
    return fail(error.message + "\n" + maintenanceNotice(), error.kind, error.code);
  };

  RestoreFilesExecutor files(options);
  files.reporter = reporter;
  files.reporter.prefix.clear();
  files.appName = appName;
  files.protectedPaths = protectedPaths;
  files.keepOut = {options.OutputDir, options.BackupFile};
  // The dump stays in the output directory rather than being moved into the site.
  if (!dumpRelative.empty()) files.heldBack.push_back(dumpRelative);
  // An archive kept in the output directory is not a file of the backup:
  // moved with the root files, it would lie in the site for anyone to fetch.
  if (options.BackupFile.starts_with(options.OutputDir + "/")) {
    // For example, output "/srv/out" and archive "/srv/out/sub/a" hold back "sub/a".
    files.heldBack.push_back(options.BackupFile.substr(options.OutputDir.size() + 1));
  }

  auto restoreSection = [&](const std::string& name,
                            util::CountResult (RestoreFilesExecutor::*method)()) -> Result<void> {
    // Failures are recorded even when the section errors; the error's step name drops spaces, so
    // "Media files" gives "restoreMediafiles".
    util::CountResult counted;
    reporter.WithSpinner(fmt::sprintf("Restoring %s..", name),
                         [&] { counted = (files.*method)(); });
    refreshMaintenance(true);
    noteFailures(state, counted);
    if (counted.error) {
      return inMaintenanceFailure(
          Error{fmt::sprintf("runRestore: restore%s: %s", util::ReplaceAll(name, " ", ""),
                             counted.error->message),
                counted.error->kind});
    }
    const int64_t count = counted.count;
    // A section is reported only when it moved files, and wp-content gets its own wording.
    if (count > 0 && !lines.quiet && lines.write) {
      if (name == "wp-content") {
        lines.write(
            fmt::sprintf("Restoring wp-content  : %d other files in wp-content restored\n", count));
      } else {
        lines.write(fmt::sprintf("%-21s : %s\n", "Restoring " + name,
                                 fmt::sprintf("%d files restored", count)));
      }
    }
    state.totalFilesRestored += count;
    return {};
  };

  // Media, plugins, themes, languages and wp-content move before the database swap, and drop-ins,
  // mu-plugins and root move after it; the first failing section stops the run in maintenance
  // mode.
  CV_TRY(restoreSection("Media files", &RestoreFilesExecutor::RestoreUploads));
  CV_TRY(restoreSection("Plugins", &RestoreFilesExecutor::RestorePlugins));
  CV_TRY(restoreSection("Themes", &RestoreFilesExecutor::RestoreThemes));
  CV_TRY(restoreSection("Language", &RestoreFilesExecutor::RestoreLang));
  CV_TRY(restoreSection("wp-content", &RestoreFilesExecutor::RestoreWpContent));

  if (database) {
    // databaseRestored is set only after a successful swap; resumeCommand and the dump removal
    // both depend on it.
    if (auto swapped = importer.Swap(); !swapped) return inMaintenanceFailure(swapped.error());
    databaseRestored = true;
  }
  refreshMaintenance(true);

  CV_TRY(restoreSection("Drop-ins", &RestoreFilesExecutor::RestoreDropins));
  CV_TRY(restoreSection("Mu-Plugins", &RestoreFilesExecutor::RestoreMuPlugins));
  CV_TRY(restoreSection("WP Root", &RestoreFilesExecutor::RestoreWpRoot));

  // The extracted dump has done its work. Only the file extraction wrote,
  // proven to lie in the output directory, is removed; folders it emptied
  // go with it.
  if (databaseRestored && !extractedDump.empty() && util::RemoveEntry(extractedDump)) {
    std::string dir = platform::GenericPathString(platform::FsPath(extractedDump).parent_path());
    // This climbs only while still strictly below the output directory: a dump at "/out/a/b/x.sql"
    // removes "/out/a/b", then "/out/a" if empty, and stops at "/out".
    while (dir.size() > options.OutputDir.size() && dir.starts_with(options.OutputDir + "/") &&
           util::IsEmptyDir(dir) && util::RemoveEntry(dir)) {
      dir = platform::GenericPathString(platform::FsPath(dir).parent_path());
    }
  }
  // After a full restore, what the sections kept from the site on purpose
  // (the backup's wp-config.php and the WordPress files the site has) is
  // of no further use; the program's own output directory goes with it,
  // unless it still holds files that could not be moved.
  bool anyFilter = archive::IsHasOnly(options) || !options.SkipFile.empty();
  // Each section filter's skip flag is read through its pointer to member; any set filter marks a
  // partial restore, which keeps the output directory.
  for (const auto& filter : types::kSectionFilters) anyFilter = anyFilter || options.*filter.skip;
  if (!anyFilter && state.filesLeft == 0 && files.maybeMoveDirRemoveSrcParent() &&
      util::IsDirExists(options.OutputDir)) {
    (void)util::RemoveDir(options.OutputDir, {util::WithRemoveDirExclude({options.BackupFile}),
                                              util::WithRemoveDirProtectedPaths(protectedPaths)});
  }
  // Reached only when every section succeeded; each earlier failure returns with the site still in
  // maintenance mode.
  wpcore::SwitchOnOffMaintenanceMode(options.SitePath, wpcore::MaintenanceMode::off);
  inMaintenance = false;
  return {};
}

Result<void> RestoreExecutor::Execute() {
  types::Options& o = options;
  // Display modes only print, so they never extract; IsSKipExtraction turns extraction off as
  // well.
  const bool display =
      o.IsDumpBackupHeader || o.IsDumpBackupIndex || o.IsDumpMetadata || o.IsDumpOptions;
  const bool extracting = !display && !o.IsSKipExtraction;
  archive::OpenSteps steps{.lock = lock};
  // Handed to OpenArchive as its check step, so certificates and paths are validated and resolved
  // as part of opening.
  steps.check = [&]() -> Result<void> {
    CV_TRY(validateSSLCertificates());
    resolvePaths();
    CV_TRY(validatePaths());
    if (extracting) CV_TRY(archive::CheckOutputDirRemovable(o));
    return {};
  };
  CV_ASSIGN(archive::OpenedArchive opened, archive::OpenArchive(o, steps));
  archive::ParseExecutor& backup = opened.parser;
  types::Metadata& metadata = opened.metadata;

  // The index is read and the filters select something before anything is
  // asked or removed.
  archive::ExtractExecutor extract;
  extract.options = &o;
  extract.metadata = &metadata;
  extract.parser = &backup;
  extract.reporter = reporter;
  extract.dbFileSuffix = "crlvndb.sql";
  extract.startChunkBytes = 524288;
  std::optional<archive::ExtractSelection> selection;
  if (extracting) {
    CV_ASSIGN(selection, extract.selectEntries());
  }

  // The metadata names the dump like an index entry and is checked like
  // one: the restore reads it, runs it and removes it afterwards.
  if (!metadata.DbFile.empty() || (!isDatabaseSkipped() && o.DbFile.empty())) {
    // The failure is stored rather than returned, so it matters only when the dump is needed; a
    // valid path is also held back from file moves when the database is skipped.
    auto relative = DumpRelativePath(metadata);
    if (relative) {
      std::string index;
      if (selection) {
        index = selection->index;
      } else {
        // The index comes from the selection when entries were selected, and is otherwise read
        // from the archive.
        CV_ASSIGN_WRAP(index, "Execute: ", backup.ReadIndex(metadata));
      }
      if (auto listed = CheckDumpInIndex(index, metadata); !listed) {
        dumpPathError = listed.error();
      } else {
        dumpRelative = *relative;
      }
    } else {
      dumpPathError = relative.error();
    }
  }
  const bool database = !isDatabaseSkipped();
  if (database && o.DbFile.empty() && dumpRelative.empty()) {
    return wrap("error: ", *dumpPathError);
  }

  // Metadata defaults come before wp-config.php, so the prefix flag is recorded before either
  // fills the options.
  setOptionsFromMetadata(metadata);
  CV_TRY(registerWpConfig());
  CV_TRY(checkInstallation());
  CV_TRY(checkPrefix());
  if (auto registered = registerDbOptions(o, sources.configPath); !registered) {
    // A missing-setting error passes through as it is; any other failure is explained as a
    // connection failure naming where each setting came from.
    if (registered.error().is(ErrorKind::InvalidInput) &&
        registered.error().code == kMissingDbSetting) {
      return registered;
    }
    return tl::unexpected(explainDatabaseFailure("cannot connect to", registered.error()));
  }
  // Prints the merged options and stops before any URL or database check.
  if (o.IsDumpOptions) {
    if (reporter.write) reporter.write(types::formatOptions(o));
    return {};
  }
  if (o.SiteUrl.empty()) {
    std::string message =
        "error: Unable to locate current site URL. The Restore command requires a valid site "
        "URL.\nPlease use --site-url or --db-prefix to get correct setting from database.";
    if (!sources.configPrefix.empty() && sources.configPrefix != o.DbPrefix) {
      message += fmt::format(
          "\nThe table prefix in use is \"{}\" ({}), but the site's wp-config.php has \"{}\": try "
          "--db-prefix {}",
          o.DbPrefix, sources.prefixFlag ? "from --db-prefix" : "from the archive",
          sources.configPrefix, sources.configPrefix);
    }
    return fail(message, ErrorKind::NotFound);
  }
  CV_TRY(checkSiteUrls());
  if (database) {
    // The database is checked before any prompt; with extraction skipped the dump is located now,
    // otherwise after extraction writes it.
    CV_TRY(checkDatabase());
    if (o.IsSKipExtraction) CV_TRY(locateDump());
  }

  // Questions come only after all checks; the output directory is confirmed only when extracting,
  // and display modes are never asked.
  if (extracting) CV_TRY(archive::ConfirmOutputDir(o, reporter, confirm));
  if (!display) CV_TRY(confirmRestore(metadata));
  if (selection) {
    reporter.Progress(reporter.prefix + ": Extracting..");
    reporter.Progress("");
    CV_TRY(runExtraction(extract, *selection));
    if (database) CV_TRY(locateDump());
  }

  state.startTime = Clock::now();
  reporter.Progress(reporter.prefix + ": Restoring..");
  reporter.Progress("");
  CV_TRY(runRestoreProcess(metadata));
  (void)wpcore::MaybeRemoveStagingSiteFlag(o);
  reporter.Progress("");
  // The restore has finished and maintenance mode is off, but unmoved files still make the run
  // fail with an Io error and the resume command.
  if (state.filesLeft > 0) {
    return fail(
        fmt::format("error: {} could not be moved into the site and {} in {}; move {} by "
                    "hand or mend the cause and run: {}. First errors:{}",
                    counted(state.filesLeft, "file"), state.filesLeft == 1 ? "remains" : "remain",
                    o.OutputDir, state.filesLeft == 1 ? "it" : "them", resumeCommand(),
                    indented(state.moveFailures)),
        ErrorKind::Io);
  }
  reporter.Outcome(fmt::sprintf("Restoration completed successfully - Elapsed time: %s",
                                util::ElapsedTime(state.startTime)));
  // Leftover-URL notices come first, then the warning about what the server refused.
  for (const auto& line : archive::leftoverUrlLines(state.leftoverUrls)) reporter.Notice(line);
  if (state.skippedStatements + state.skippedRows > 0) {
    reporter.Notice(
        fmt::format("Warning: the server refused {} of the dump, which the import "
                    "skipped. First errors:{}",
                    refused(state), indented(state.skipErrors)));
  }
  return {};
}

Result<void> validateSiteUrlHostnameMatchesPath(const types::Options& options,
                                                const std::string& siteUrlFlag,
                                                const std::string& appName) {
  // Checked only when --site-url was given and the dockerize setup yields a URL; if either
  // hostname cannot be parsed, the check passes.
  if (siteUrlFlag.empty()) return {};
  const std::string configured = dockerize::GetSiteUrlFromPath(options.SitePath, appName);
  if (configured.empty()) return {};
  const std::string given = wpcore::ParseHostnameFromUrl(siteUrlFlag);
  const std::string expected = wpcore::ParseHostnameFromUrl(configured);
  // Host names know no letter case.
  if (given.empty() || expected.empty() || util::ToLower(given) == util::ToLower(expected)) {
    return {};
  }
  return fail("error: Site URL hostname '" + given +
                  "' does not match the dockerize site URL hostname '" + expected +
                  "' from .env file.\n"
                  "When restoring to a dockerize site, the --site-url hostname must match the "
                  "site's configured URL.\n"
                  "Either use --site-url=" +
                  configured + " or remove the --site-url flag to auto-detect.",
              ErrorKind::InvalidInput);
}

}  // namespace coralvane::restore
