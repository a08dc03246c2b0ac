// The backup commands: extract, restore and the three dump commands.
#include <filesystem>
#include <system_error>

#include "archive/extract_filters.h"
#include "cmd/args_rules.h"
#include "cmd/commands.h"
#include "cmd/exit.h"
#include "cmd/flag_values.h"
#include "cmd/global_flags.h"
#include "cmd/json_output.h"
#include "cmd/options_file.h"
#include "cmd/runs.h"
#include "cmd/state.h"
#include "platform/fs.h"
#include "restore/restore_executor.h"
#include "util/parse_bool.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::cmd {
namespace {

// --overwrite takes a yes/no word, or "all" (yes, and the WordPress root
// and the database too on restore).
std::string overwriteCheck(const std::string& value) {
  // An empty return accepts the value, and any other text is what SetValueCheck appends to the
  // refusal. So --overwrite=maybe fails as invalid argument "maybe" for the flag, followed by ":
  // use yes, no or all". The "all" test trims and lowercases first, so " ALL " passes too.
  if (util::ToLower(util::TrimSpace(value)) == "all" || util::ParseBool(value)) return "";
  return "use yes, no or all";
}

// Same contract as overwriteCheck but without the "all" word, for flags that stand for a single
// yes/no choice.
std::string yesNoCheck(const std::string& value) {
  return util::ParseBool(value) ? "" : "use yes or no";
}

// Usage texts shared by several commands, so each of them prints the identical line in its help.
const char* kOutputDirUsage = "Directory for extracted files (default: ./coralvane-output)";
const char* kJsonUsage = "Print the result as one JSON document (see the manual page)";
const char* kUrlFormsUsage =
    "Also replace the other forms of the old URL (other scheme, scheme-less, JSON-escaped, "
    "URL-encoded)";

// Builds the fields every backup command shares: each lands in the "backup" group, with its order
// key kept as an annotation. An empty alias leaves Aliases empty rather than holding an empty
// name. The caller still sets Args, PreRun and Run and registers the command.
std::unique_ptr<Command> backupCommand(const std::string& use, const std::string& alias,
                                       const std::string& order, const std::string& shortText,
                                       const std::string& longText, const std::string& example) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = use;
  if (!alias.empty()) cmd->Aliases = {alias};
  cmd->GroupID = "backup";
  cmd->Annotations["order"] = order;
  cmd->Short = shortText;
  cmd->Long = longText;
  cmd->Example = example;
  return cmd;
}

// Only the first positional word is the backup file; under exactArgsWithHelp any further words are
// accepted and ignored here. No words leaves BackupFile empty.
void setBackupFile(const std::vector<std::string>& args) {
  GetOptions().BackupFile = args.empty() ? std::string() : args.front();
}

// The first steps of extract and restore: the options file's flags, the
// global flags and the backup file argument.
types::Options& startArchiveRun(Command& self, const std::vector<std::string>& args) {
  // Returns the shared object from GetOptions, so the PreRun that calls this and the later Run
  // read and write the same options.
  types::Options& options = GetOptions();
  applyFlagsFromConfigFile(self);
  applyGlobalFlags(options);
  setBackupFile(args);
  return options;
}

// mark sets the options switch that selects the dump during PreRun, after parsing; run receives
// the same shared options when the command runs. Unlike extract and restore, the dump commands do
// not apply the options file.
void registerDumpCommand(Command& root, const std::string& use, const std::string& alias,
                         const std::string& order, const std::string& shortText,
                         const std::string& longText, const std::string& example,
                         void (*mark)(types::Options&), void (*run)(types::Options&)) {
  auto cmd = backupCommand(use, alias, order, shortText, longText, example);
  // A prefix test on Use: only dump-index gets exactArgs(1), so a wrong count there is an error
  // text such as "accepts 1 arg(s), received 0". The other dumps print their help when the file is
  // missing and accept extra words.
  cmd->Args = use.rfind("dump-index", 0) == 0 ? exactArgs(1) : exactArgsWithHelp(1);
  cmd->PreRun = [mark](Command&, const std::vector<std::string>& args) {
    types::Options& options = GetOptions();
    // Set before the root guard can speak, so nothing but the document
    // reaches standard output.
    if (GetFlagValues().Json) beginJsonOutput();
    applyGlobalFlags(options);
    setBackupFile(args);
    mark(options);
  };
  // Run ignores its words; everything it needs was put into the options by PreRun.
  cmd->Run = [run](Command&, const std::vector<std::string>&) { run(GetOptions()); };
  // Flags are added only after AddCommand, which binds the command to its parser; the Add*Flag
  // calls register on that parser and would have none before.
  Command* added = AddCommand(root, std::move(cmd));
  // Every command binds its flags to fields of this one FlagValues, so --outputdir on any backup
  // command lands in values.OutputDir and the apply functions read a single place.
  FlagValues& values = GetFlagValues();
  AddStringFlag(*added, "outputdir", "o", values.OutputDir, "", kOutputDirUsage);
  // Name() is Use up to the first space, so this matches the dump-index command registered below
  // and no other.
  if (added->Name() == "dump-index") {
    AddBoolFlag(*added, "data", "", values.Data, "Display detailed index data");
    AddBoolFlag(*added, "no-pager", "", values.NoPager,
                "Print the index without a pager (PAGER names the pager)");
  }
  AddBoolFlag(*added, "json", "", values.Json, kJsonUsage);
}

void registerExtract(Command& root) {
  auto cmd = backupCommand(
      "extract [flags] <backupfile.crlvn>", "", "1",
      "Extract files, database, or metadata from a CORAL VANE backup",
      "Extract items from a CORAL VANE backup file.\n\nThis command extracts files and database "
      "from a .crlvn backup file\nto the specified output directory. You can filter which parts "
      "to extract\nusing the --only-* and --skip-* flags.",
      "  coralvane extract backup.crlvn\n"
      "  coralvane extract --only-plugins --outputdir=/var/www backup.crlvn\n"
      "  coralvane extract --skip-uploads backup.crlvn");
  cmd->Args = exactArgsWithHelp(1);
  // The shared start comes first, then IsExtraction, then the extract and filter flags. --options
  // calls dumpOptions only after all of them are applied, and exits with 0 before Run.
  cmd->PreRun = [](Command& self, const std::vector<std::string>& args) {
    types::Options& options = startArchiveRun(self, args);
    options.IsExtraction = true;
    applyExtractFlags(options);
    applyFilterFlags(options);
    if (GetFlagValues().Options) {
      dumpOptions();
      Exit(0);
    }
  };
  cmd->Run = [](Command&, const std::vector<std::string>&) { runExtract(GetOptions()); };
  Command* added = AddCommand(root, std::move(cmd));
  FlagValues& values = GetFlagValues();
  AddStringFlag(*added, "outputdir", "o", values.OutputDir, "", kOutputDirUsage);
  AddBoolFlag(*added, "normalizedb", "n", values.NormalizeDb,
              "Normalize database files during extraction");
  // SetValueCheck returns the flag, so its listed Values can be set in the same statement.
  SetValueCheck(AddStringFlag(*added, "overwrite", "", values.Overwrite, "yes",
                              "Overwrite existing extraction directory (yes/no)"),
                overwriteCheck)
      ->Values = {"yes", "no"};
  AddBoolFlag(*added, "verify", "", values.Verify, "Verify integrity of extracted files");
  AddStringFlag(*added, "site-url", "", values.SiteUrl, "", "Specify a new WordPress site URL");
  AddStringFlag(*added, "db-prefix", "", values.DbPrefix, "",
                "Specify a new WordPress database table prefix");
  AddBoolFlag(*added, "url-forms", "", values.UrlForms, kUrlFormsUsage);
  // The --only-* and --skip-* flags come last, after the extract-specific ones.
  addFilterFlags(*added);
}

void registerRestore(Command& root) {
  auto cmd = backupCommand(
      "restore [flags] <backupfile.crlvn>", "", "2",
      "Restore a WordPress site from a CORAL VANE backup",
      "Restore a WordPress site from a CORAL VANE backup file.\n\nThis command extracts and "
      "restores both files and database from a .crlvn backup file\nto the specified WordPress "
      "installation path. It requires a valid WordPress installation\nat the target path.",
      "  coralvane restore --path=/var/www/html backup.crlvn\n"
      "  coralvane restore --skip-extract --path=/var/www/html backup.crlvn");
  cmd->Args = exactArgsWithHelp(1);
  cmd->PreRun = [](Command& self, const std::vector<std::string>& args) {
    types::Options& options = startArchiveRun(self, args);
    options.IsRestoration = true;
    // IsExtraction is cleared explicitly so the shared options mark only a restore.
    options.IsExtraction = false;
    applyRestoreFlags(options);
    applyFilterFlags(options);
  };
  cmd->Run = [](Command&, const std::vector<std::string>&) { runRestore(GetOptions()); };
  Command* added = AddCommand(root, std::move(cmd));
  // Short names for the long flag list below; both refer to the shared objects themselves.
  FlagValues& v = GetFlagValues();
  Command& c = *added;
  AddStringFlag(c, "outputdir", "o", v.OutputDir, "", kOutputDirUsage);
  AddStringFlag(c, "path", "p", v.Path, "", "WordPress installation path (required)");
  SetValueCheck(
      AddStringFlag(c, "overwrite", "", v.Overwrite, "yes", "Overwrite target directory (yes/no)"),
      overwriteCheck)
      ->Values = {"yes", "no", "all"};
  // overwrite-db defaults to yes and overwrite-wproot to no; --overwrite=all later turns both on
  // in applyRestoreFlags.
  SetValueCheck(
      AddStringFlag(c, "overwrite-db", "", v.OverwriteDb, "yes", "Overwrite database (yes/no)"),
      yesNoCheck)
      ->Values = {"yes", "no"};
  SetValueCheck(AddStringFlag(c, "overwrite-wproot", "", v.OverwriteWpRoot, "no",
                              "Overwrite WP root files (yes/no)"),
                yesNoCheck)
      ->Values = {"yes", "no"};
  AddStringFlag(c, "site-url", "", v.SiteUrl, "",
                "Target WordPress site URL (use if detection fails)");
  AddStringFlag(c, "db-prefix", "", v.DbPrefix, "",
                "Target WordPress DB table prefix (use if detection fails)");
  AddBoolFlag(c, "url-forms", "", v.UrlForms, kUrlFormsUsage);
  AddBoolFlag(c, "db-innodb-strict-mode", "", v.DbInnodbStrictMode,
              "Enable InnoDB strict mode (off by default during restore)");
  AddStringFlag(c, "db-file", "", v.DbFile, "",
                "Use the extracted backup SQL file to resume database restoration");
  AddIntFlag(c, "db-batch-size", "", v.DbBatchSize, "1000", "Database insert batch size");
  AddBoolFlag(c, "db-insert-single", "", v.DbInsertSingle,
              "Use single-row INSERT statement per query");
  AddBoolFlag(c, "strict", "", v.Strict,
              "Fail before the site changes when the server refuses any row of the dump");
  AddStringFlag(c, "db-timeout", "", v.DbTimeout, "15s", "Database connection timeout");
  AddBoolFlag(c, "verify", "", v.Verify, "Verify integrity of extracted files");
  AddBoolFlag(c, "skip-extract", "", v.SkipExtract, "Skip extraction if files already exist");
  AddStringFlag(c, "db-host", "", v.DbHost, "", "Database host");
  AddStringFlag(c, "db-name", "", v.DbName, "", "Database name");
  AddStringFlag(c, "db-user", "", v.DbUser, "", "Database username");
  AddStringFlag(c, "db-password", "", v.DbPassword, "", "Database password");
  AddStringFlag(c, "db-socket", "", v.DbSocket, "", "Database socket path");
  AddStringFlag(c, "db-charset", "", v.DbCharset, "", "Database charset");
  AddStringFlag(c, "db-collate", "", v.DbCollate, "", "Database collation");
  AddStringFlag(c, "db-ssl-ca-cert", "", v.DbSSLCaCert, "", "Database SSL CA certificate file");
  AddStringFlag(c, "db-ssl-cert", "", v.DbSSLCert, "", "Database SSL client certificate file");
  AddStringFlag(c, "db-ssl-key", "", v.DbSSLKey, "", "Database SSL client key file");
  AddStringFlag(c, "db-ssl-mode", "", v.DbSSLMode, "", "Database SSL mode (skip-verify/preferred)")
      ->Values = {"skip-verify", "preferred"};
  addFilterFlags(c);
}

}  // namespace

// Registers every --only-<section> switch, then --only-<name>, then the same set on the skip side.
// For example, a section whose flag is plugins gives --only-plugins and --skip-plugins. Each flag
// writes through a member pointer into the Only or Skip half of the shared filter values. The name
// filter is a list flag that may be repeated.
void addFilterFlags(Command& cmd) {
  FilterFlagValues& f = GetFlagValues().Filters;
  const types::NameFilter& name = types::kNameFilter;
  for (const auto& section : types::kSectionFilters) {
    AddBoolFlag(cmd, std::string("only-") + section.flag, section.onlyShort, f.Only.*section.only,
                section.onlyUsage);
  }
  AddStringsFlag(cmd, std::string("only-") + name.flag, name.onlyShort, f.Only.*name.only,
                 name.onlyUsage);
  for (const auto& section : types::kSectionFilters) {
    AddBoolFlag(cmd, std::string("skip-") + section.flag, section.skipShort, f.Skip.*section.skip,
                section.skipUsage);
  }
  AddStringsFlag(cmd, std::string("skip-") + name.flag, name.skipShort, f.Skip.*name.skip,
                 name.skipUsage);
}

// Names come out in the order addFilterFlags registers them, sections first and the name filter
// last, each with the chosen lead. FilterSide::Skip gives skip-<section flag> for each section,
// then skip-<name flag>.
std::vector<std::string> filterFlagNames(FilterSide side) {
  const std::string lead = side == FilterSide::Only ? "only-" : "skip-";
  std::vector<std::string> names;
  for (const auto& section : types::kSectionFilters) names.push_back(lead + section.flag);
  names.push_back(lead + types::kNameFilter.flag);
  return names;
}

void applyFilterFlags(types::Options& options) {
  const FilterFlagValues& f = GetFlagValues().Filters;
  // Assigning to the base parts copies the only and skip halves of the flag values into options,
  // replacing whatever earlier steps had put there.
  static_cast<types::FilterIsOnlyOptions&>(options) = f.Only;
  static_cast<types::FilterIsSkipOptions&>(options) = f.Skip;
  // An empty text restricts nothing; dropped here, an empty list means "no
  // name filter" to everyone who reads the options.
  for (auto* texts : {&(options.*types::kNameFilter.only), &(options.*types::kNameFilter.skip)}) {
    std::erase(*texts, std::string());
  }
  // Computed last, so it sees the lists after the empty texts are dropped.
  options.IsHasOnly = archive::IsHasOnly(options);
}

// An empty --outputdir, --site-url or --db-prefix keeps the value options already had, while the
// yes/no switches are copied as they are.
void applyExtractFlags(types::Options& options) {
  const FlagValues& v = GetFlagValues();
  if (!v.OutputDir.empty()) options.OutputDir = util::NormalizePath(v.OutputDir);
  options.IsNormalizeDb = v.NormalizeDb;
  const std::string overwrite = util::ToLower(util::TrimSpace(v.Overwrite));
  // "all" counts as yes. Any other text goes through ParseBool with yes as its fallback, and a
  // value it cannot read also yields yes. So "no" gives false, while "yes", "all" or an unreadable
  // text give true.
  options.IsOverwrite = overwrite == "all" || util::ParseBool(overwrite, true).value_or(true);
  options.IsVerifyExtractedFile = v.Verify;
  if (!v.SiteUrl.empty()) options.SiteUrl = v.SiteUrl;
  if (!v.DbPrefix.empty()) options.DbPrefix = v.DbPrefix;
  options.IsUrlForms = v.UrlForms;
}

// Fills the restore options from the shared flag values. It then makes sure a site path is set and
// that it agrees with the site URL, reporting each failure through exitWithError.
void applyRestoreFlags(types::Options& options) {
  const FlagValues& v = GetFlagValues();
  if (!v.OutputDir.empty()) options.OutputDir = util::NormalizePath(v.OutputDir);
  if (!v.Path.empty()) options.SitePath = util::NormalizePath(v.Path);
  // A given --site-url sets both the site URL and the home URL.
  if (!v.SiteUrl.empty()) {
    options.SiteUrl = v.SiteUrl;
    options.HomeUrl = v.SiteUrl;
  }
  if (!v.DbPrefix.empty()) options.DbPrefix = v.DbPrefix;
  options.IsUrlForms = v.UrlForms;
  options.IsDbInnodbStrictMode = v.DbInnodbStrictMode;
  // From here the database settings are copied even when empty, so an unset flag clears any
  // earlier value.
  options.DbFile = v.DbFile;
  options.DbInsertQueryBatchSize = v.DbBatchSize;
  options.IsDbInsertSingleRow = v.DbInsertSingle;
  options.IsStrict = v.Strict;
  options.DbTimeout = v.DbTimeout;
  options.IsVerifyExtractedFile = v.Verify;
  options.IsSKipExtraction = v.SkipExtract;
  options.DbHost = v.DbHost;
  options.DbName = v.DbName;
  options.DbUser = v.DbUser;
  options.DbPassword = v.DbPassword;
  options.DbSocketPath = v.DbSocket;
  options.DbCharset = v.DbCharset;
  options.DbCollate = v.DbCollate;
  options.DbSSLCaCertFile = v.DbSSLCaCert;
  options.DbSSLClientCertFile = v.DbSSLCert;
  options.DbSSLClientKeyFile = v.DbSSLKey;
  options.DbSSLMode = v.DbSSLMode;
  // SSL is on as soon as any one of the four SSL flags is given, for example only
  // --db-ssl-ca-cert=ca.pem.
  options.IsDbUseSSL =
      !v.DbSSLMode.empty() || !v.DbSSLCaCert.empty() || !v.DbSSLCert.empty() || !v.DbSSLKey.empty();

  // The flags' checks refused every other text before this runs.
  options.IsOverwrite = util::ParseBool(v.Overwrite, true).value_or(true);
  options.IsOverwriteDb = util::ParseBool(v.OverwriteDb, true).value_or(true);
  options.IsOverwriteWpRoot = util::ParseBool(v.OverwriteWpRoot, false).value_or(false);
  // This is applied after the three separate values, so "all" overrides them: --overwrite=all
  // --overwrite-wproot=no still sets IsOverwriteWpRoot to true.
  if (util::ToLower(util::TrimSpace(v.Overwrite)) == "all") {
    options.IsOverwrite = true;
    options.IsOverwriteWpRoot = true;
    options.IsOverwriteDb = true;
  }

  // Without --path, the working directory is used only when it holds wp-settings.php; otherwise
  // the restore is refused.
  if (options.SitePath.empty()) {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error) exitWithError("error: Failed to get current working directory: " + error.message());
    if (!util::IsFileExists(platform::PathString(cwd / "wp-settings.php"))) {
      exitWithError("error: The Restore command requires a valid --path");
    }
    options.SitePath = util::NormalizePath(platform::PathString(cwd));
  }
  // The check gets the --site-url text as typed, which is empty when the flag was not given, and
  // the application name from GetAppInfo.
  if (auto checked =
          restore::validateSiteUrlHostnameMatchesPath(options, v.SiteUrl, GetAppInfo().Name);
      !checked) {
    exitWithError(checked.error().message);
  }
  // A restore never normalises the dump.
  options.IsNormalizeDb = false;
}

// Registers the five backup commands in this order; the order keys passed differ from it (header
// 4, metadata 6, index 5, extract 1, restore 2).
void registerBackupCommands(Command& root) {
  registerDumpCommand(
      root, "dump-header <backupfile.crlvn>", "dh", "4", "View backup header details",
      "Display the header information from a CORAL VANE backup file.",
      "  coralvane dump-header backup.crlvn",
      [](types::Options& options) { options.IsDumpBackupHeader = true; }, runDumpHeader);
  registerDumpCommand(
      root, "dump-metadata <backupfile.crlvn>", "dm", "6", "View metadata from a backup file",
      "Display the metadata information from a CORAL VANE backup file.",
      "  coralvane dump-metadata backup.crlvn",
      [](types::Options& options) { options.IsDumpMetadata = true; }, runDumpMetadata);
  registerDumpCommand(
      root, "dump-index <backupfile.crlvn>", "di", "5", "View backup index details",
      "Display the file index from a CORAL VANE backup file.",
      "  coralvane dump-index backup.crlvn\n  coralvane dump-index --data backup.crlvn",
      [](types::Options& options) {
        options.IsDumpBackupIndex = true;
        // Read at PreRun, after parsing, so --data from the command line is already in the flag
        // values.
        options.IsDumpDataBackupIndex = GetFlagValues().Data;
      },
      runDumpIndex);
  registerExtract(root);
  registerRestore(root);
}

}  // namespace coralvane::cmd
