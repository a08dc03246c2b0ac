/*
 * Renders the parsed options as a sectioned text dump and masks password values, both in that dump
 * and in raw argument lists. The field overloads turn each kind of value into one "Name: value"
 * line, and secret writes kPasswordMask in place of any non-empty password. OptionNameOf extracts
 * a flag name from an argument, IsPasswordOption checks that name against a fixed list, and
 * MaskPasswordArgs combines the two to hide the value in both "--name=value" and "--name value"
 * forms. The filter sections are generated from kSectionFilters and kNameFilter through member
 * pointers instead of being listed by hand.
 */
#include "types/option_dump.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace coralvane::types {
namespace {

void field(std::string& out, std::string_view name, const std::string& value) {
  // Values are not escaped, so a value that contains a newline spills onto the following lines of
  // the dump.
  out.append(name).append(": ").append(value).append("\n");
}
void field(std::string& out, std::string_view name, bool value) {
  field(out, name, std::string(value ? "true" : "false"));
}
void field(std::string& out, std::string_view name, int value) {
  field(out, name, std::to_string(value));
}
// The texts of a repeatable flag in the order given, joined with ", ".
void field(std::string& out, std::string_view name, const std::vector<std::string>& values) {
  std::string joined;
  // The separator is added only once something has been joined, so {"a","b"} gives "a, b" and an
  // empty list gives an empty value. A leading empty item adds no separator, so {"", "b"} gives
  // just "b".
  for (const auto& value : values) joined.append(joined.empty() ? "" : ", ").append(value);
  field(out, name, joined);
}
void secret(std::string& out, std::string_view name, const std::string& value) {
  // The mask hides the text but still shows whether a password was set, because an empty value
  // stays empty.
  field(out, name, value.empty() ? std::string() : std::string(kPasswordMask));
}

}  // namespace

// Returns the flag name without its leading dashes and without any "=value", or an empty view for
// anything that is not an option. For example, "--db-pass=x" gives "db-pass" and "-p" gives "p",
// while "x", "-" and "--" all give an empty view.
std::string_view OptionNameOf(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-' || arg == "--") return {};
  // An argument made only of dashes, such as "---", makes find_first_not_of return npos, and
  // std::min clamps that so the whole argument is removed and the result is empty.
  arg.remove_prefix(std::min(arg.find_first_not_of('-'), arg.size()));
  return arg.substr(0, arg.find('='));
}

const std::vector<std::string>& PasswordOptions() {
  // This function-local static is built once, on the first call, and is returned by reference, so
  // every caller shares the same vector.
  static const std::vector<std::string> names = {"db-password",  "db-pass",    "db-root",
                                                 "mariadb-root", "mysql-root", "admin-pass"};
  return names;
}

bool IsPasswordOption(std::string_view name) {
  const auto& names = PasswordOptions();
  // The match is exact and case-sensitive, so a short flag or a spelling that is not in the list
  // is never masked.
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Works on its own copy of args and returns the masked copy. "--db-pass=abc" becomes "--db-pass="
// followed by the mask, "--db-pass abc" has "abc" replaced, and a password flag that is the last
// argument, with no value after it, is left as it is.
std::vector<std::string> MaskPasswordArgs(std::vector<std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // Past "--" every argument is a positional one.
    if (args[i] == "--") break;
    if (!IsPasswordOption(OptionNameOf(args[i]))) continue;
    if (size_t eq = args[i].find('='); eq != std::string::npos) {
      args[i] = args[i].substr(0, eq + 1) + kPasswordMask;
    } else if (i + 1 < args.size()) {
      // The pre-increment also steps past the masked value, so that value is never examined as an
      // option itself.
      args[++i] = kPasswordMask;
    }
  }
  return args;
}

// Writes the sections in a fixed order, each under its own "=== ... ===" heading and with a blank
// line between sections. Only the password fields pass through secret, and every other field is
// printed in plain text.
std::string formatOptions(const Options& options) {
  std::string out;
  out += "=== Options ===\n";
  field(out, "IsAllowRoot", options.IsAllowRoot);
  field(out, "BackupFile", options.BackupFile);
  field(out, "WorkingDir", options.WorkingDir);
  field(out, "OutputDir", options.OutputDir);
  field(out, "ExtractDir", options.ExtractDir);
  field(out, "SiteUrl", options.SiteUrl);
  field(out, "HomeUrl", options.HomeUrl);
  field(out, "DbPrefix", options.DbPrefix);
  field(out, "BlogId", options.BlogId);
  field(out, "BackupType", options.BackupType);
  field(out, "IsNormalizeDb", options.IsNormalizeDb);
  field(out, "IsUrlForms", options.IsUrlForms);
  field(out, "IsOverwrite", options.IsOverwrite);
  field(out, "IsCleanupCache", options.IsCleanupCache);
  field(out, "IsSlowdownCPU", options.IsSlowdownCPU);
  field(out, "IsQuiet", options.IsQuiet);
  field(out, "IsDebug", options.IsDebug);
  field(out, "IsConfirmYes", options.IsConfirmYes);
  field(out, "PromptTimeout", options.PromptTimeout);
  field(out, "ConfigFile", options.ConfigFile);
  field(out, "IsSkipConfigFile", options.IsSkipConfigFile);
  out += "\n=== RuntimeOptions ===\n";
  field(out, "RunUserId", options.RunUserId);
  field(out, "RunGroupId", options.RunGroupId);
  field(out, "RunArgs", options.RunArgs);
  field(out, "IsHasOnly", options.IsHasOnly);
  field(out, "IsWpMultisite", options.IsWpMultisite);
  field(out, "IsStagingDevSite", options.IsStagingDevSite);
  field(out, "IsExtraction", options.IsExtraction);
  field(out, "IsRestoration", options.IsRestoration);
  field(out, "PluginPath", options.PluginPath);
  field(out, "ThemePath", options.ThemePath);
  field(out, "UploadPath", options.UploadPath);
  field(out, "LangPath", options.LangPath);
  field(out, "WpContentPath", options.WpContentPath);
  field(out, "MuPluginPath", options.MuPluginPath);
  out += "\n=== ExtractOptions ===\n";
  field(out, "IsSKipExtraction", options.IsSKipExtraction);
  field(out, "IsVerifyExtractedFile", options.IsVerifyExtractedFile);
  field(out, "IsDumpMetadata", options.IsDumpMetadata);
  field(out, "IsDumpBackupHeader", options.IsDumpBackupHeader);
  field(out, "IsDumpBackupIndex", options.IsDumpBackupIndex);
  field(out, "IsDumpDataBackupIndex", options.IsDumpDataBackupIndex);
  field(out, "IsDumpOptions", options.IsDumpOptions);
  out += "\n=== RestoreOptions ===\n";
  field(out, "SitePath", options.SitePath);
  field(out, "IsOverwriteWpRoot", options.IsOverwriteWpRoot);
  field(out, "IsOverwriteDb", options.IsOverwriteDb);
  field(out, "IsDbInnodbStrictMode", options.IsDbInnodbStrictMode);
  field(out, "DbFile", options.DbFile);
  field(out, "DbInsertQueryBatchSize", options.DbInsertQueryBatchSize);
  field(out, "IsDbInsertSingleRow", options.IsDbInsertSingleRow);
  field(out, "IsStrict", options.IsStrict);
  out += "\n=== RestoreDbOptions ===\n";
  field(out, "DbHost", options.DbHost);
  field(out, "DbName", options.DbName);
  field(out, "DbUser", options.DbUser);
  secret(out, "DbPassword", options.DbPassword);
  field(out, "DbCharset", options.DbCharset);
  field(out, "DbCollate", options.DbCollate);
  field(out, "DbTimeout", options.DbTimeout);
  field(out, "IsDbUseSSL", options.IsDbUseSSL);
  field(out, "DbSSLMode", options.DbSSLMode);
  field(out, "DbSSLCaCertFile", options.DbSSLCaCertFile);
  field(out, "DbSSLClientCertFile", options.DbSSLClientCertFile);
  field(out, "DbSSLClientKeyFile", options.DbSSLClientKeyFile);
  field(out, "DbSocketPath", options.DbSocketPath);
  out += "\n=== FilterIsOnlyOptions ===\n";
  for (const auto& section : types::kSectionFilters) {
    // The label is built by concatenation, so a section whose field is X is printed as "IsOnlyX".
    // The type of the member selected through the pointer decides which field overload runs.
    field(out, std::string("IsOnly") + section.field, options.*section.only);
  }
  // The name filter takes its labels from kNameFilter's own strings instead of using the
  // "IsOnly"/"IsSkip" prefix.
  field(out, types::kNameFilter.onlyField, options.*types::kNameFilter.only);
  out += "\n=== FilterIsSkipOptions ===\n";
  for (const auto& section : types::kSectionFilters) {
    field(out, std::string("IsSkip") + section.field, options.*section.skip);
  }
  field(out, types::kNameFilter.skipField, options.*types::kNameFilter.skip);
  out += "\n=== DockerizeOptions ===\n";
  field(out, "IsDockerizeRun", options.IsDockerizeRun);
  field(out, "DockerizeWorkingDir", options.DockerizeWorkingDir);
  field(out, "DockerizeComposeFile", options.DockerizeComposeFile);
  field(out, "DockerizeCmd", options.DockerizeCmd);
  field(out, "DockerizeSubCmd", options.DockerizeSubCmd);
  field(out, "DockerizeVersionPHP", options.DockerizeVersionPHP);
  field(out, "DockerizeVersionNginx", options.DockerizeVersionNginx);
  field(out, "DockerizeVersionMariadb", options.DockerizeVersionMariadb);
  field(out, "DockerizeVersionMailpit", options.DockerizeVersionMailpit);
  field(out, "DockerizeVersionWP", options.DockerizeVersionWP);
  field(out, "DockerizeContainerIP", options.DockerizeContainerIP);
  secret(out, "DockerizeMysqlRootPass", options.DockerizeMysqlRootPass);
  field(out, "DockerizeWpDbHost", options.DockerizeWpDbHost);
  field(out, "DockerizeWpDbUser", options.DockerizeWpDbUser);
  secret(out, "DockerizeWpDbPass", options.DockerizeWpDbPass);
  field(out, "DockerizeWpDbName", options.DockerizeWpDbName);
  field(out, "DockerizeWpDbPrefix", options.DockerizeWpDbPrefix);
  field(out, "DockerizeWpAdminUser", options.DockerizeWpAdminUser);
  secret(out, "DockerizeWpAdminPass", options.DockerizeWpAdminPass);
  field(out, "DockerizeWpAdminEmail", options.DockerizeWpAdminEmail);
  field(out, "DockerizeWpHostname", options.DockerizeWpHostname);
  field(out, "DockerizeWpSiteUrl", options.DockerizeWpSiteUrl);
  field(out, "DockerizeWpSiteName", options.DockerizeWpSiteName);
  field(out, "DockerizeHttpPort", options.DockerizeHttpPort);
  field(out, "DockerizeHttpsPort", options.DockerizeHttpsPort);
  field(out, "DockerizeMariadbPort", options.DockerizeMariadbPort);
  field(out, "DockerizeMailpitHttpPort", options.DockerizeMailpitHttpPort);
  field(out, "IsDockerizeWpDbUseSSL", options.IsDockerizeWpDbUseSSL);
  field(out, "IsDockerizeWpMultisite", options.IsDockerizeWpMultisite);
  field(out, "IsDockerizeExternalDB", options.IsDockerizeExternalDB);
  field(out, "IsDockerizeDisableMailpit", options.IsDockerizeDisableMailpit);
  field(out, "DockerizeSkipUpdateHostsFile", options.DockerizeSkipUpdateHostsFile);
  field(out, "IsDockerizeSecureCredentials", options.IsDockerizeSecureCredentials);
  field(out, "IsDockerizeContainerIPFlagSet", options.IsDockerizeContainerIPFlagSet);
  field(out, "IsDockerizeSkipMacOSAutoIP", options.IsDockerizeSkipMacOSAutoIP);
  field(out, "IsDockerizeReinstallCA", options.IsDockerizeReinstallCA);
  return out;
}

}  // namespace coralvane::types
