/*
 * Runs one Docker or site command from start to end. Execute normalises the site URL, merges
 * stored .env values and defaults into *options, builds the dh handle, checks Docker and the PHP
 * version, and for site commands validates the admin email and installs when needed. It then pulls
 * missing images and reads the compose file. For add, start, restart and generate-compose-file it
 * copies this run's custom settings into dh.Options, validates the IP and ports, and rewrites .env
 * and the compose file, before handleCommand dispatches. Output goes through reporter; quiet mode
 * silences only printlnMsg.
 */
#include "sites/dockerize_executor.h"

#include <fmt/printf.h>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>

#include "dockerize/compose_names.h"
#include "dockerize/container.h"
#include "dockerize/docker_cli.h"
#include "dockerize/env_file.h"
#include "dockerize/hosts_file.h"
#include "dockerize/prefixed.h"
#include "platform/fs.h"
#include "sites/docker_advice.h"
#include "sites/dockerize_site_url.h"
#include "types/option_dump.h"
#include "util/debug.h"
#include "util/format.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::sites {
namespace {

namespace defaults = types::dockerize_defaults;

// A hostname equal to this value counts as no site in hasHostname. The default admin email also
// ignores it.
constexpr const char* kPlaceholderHost = "default.default";
// Used only for the switch to Linux containers in handleWindowsContainerMode.
constexpr const char* kDockerCli = "C:\\Program Files\\Docker\\Docker\\DockerCli.exe";

bool isOneOf(const std::string& command, std::initializer_list<const char*> set) {
  return std::any_of(set.begin(), set.end(), [&](const char* item) { return command == item; });
}

bool isSiteCommand(const std::string& command) {
  return isOneOf(command, {"add", "del", "list", "enable", "disable", "reset"});
}

// Both empty text and the literal word default take the fallback. For example, a working dir of
// "default" becomes defaults::WorkingDir.
std::string resolveDefaultString(const std::string& value, const std::string& fallback) {
  return value.empty() || value == "default" ? fallback : value;
}

// An empty stored value never overwrites the current one.
void take(std::string& field, const std::string& value) {
  if (!value.empty()) field = value;
}

// A number of the compose data that is present and not 0.
std::optional<int> composeNumber(const std::map<std::string, std::string>& data,
                                 const std::string& key) {
  // A missing key, unparsable text and 0 all give nullopt. So MARIADB_PORT "0" keeps the current
  // port, while "3307" yields 3307.
  auto it = data.find(key);
  if (it == data.end()) return std::nullopt;
  auto number = dockerize::parseInt(it->second);
  if (!number || *number == 0) return std::nullopt;
  return *number;
}

}  // namespace

// ---- Output and predicates ----------------------------------------------------

void DockerizeExecutor::writeRaw(std::string_view text) const {
  // Without a write callback, all output is dropped, quiet or not.
  if (reporter.write) reporter.write(text);
}

void DockerizeExecutor::printlnMsg(std::string_view text) const {
  if (reporter.quiet) return;
  writeRaw(dockerize::Prefixed(text) + "\n");
}

void DockerizeExecutor::printfMsg(std::string_view text) const {
  // Writes the prefix and the text with no newline added, and is not silenced by quiet mode.
  // Callers end their own text with a newline.
  writeRaw("Dockerize: " + std::string(text));
}

void DockerizeExecutor::printSeparator() const { printlnMsg(std::string(80, '-')); }

bool DockerizeExecutor::hasHostname() const {
  // Commands given without a site argument see false here and act on all sites.
  return !dh.Options.DockerizeWpSiteUrl.empty() &&
         dh.Options.DockerizeWpHostname != kPlaceholderHost;
}

bool DockerizeExecutor::isSiteAvailable() const {
  return hasHostname() && util::IsDirExists(dh.WorkingPath);
}

// The operation runs inside the spinner, and its result is captured by reference. On failure the
// message becomes "failure: cause", keeping the cause's kind and code.
Result<void> DockerizeExecutor::runWithSpinner(const std::function<Result<void>()>& operation,
                                               const std::string& message,
                                               const std::string& failure) const {
  Result<void> result;
  reporter.WithSpinner(message, [&] { result = operation(); });
  if (!result) {
    return fail(dockerize::Prefixed(failure + ": " + result.error().message), result.error().kind,
                result.error().code);
  }
  return {};
}

// For example, placeholder <hostname> and command shell give "missing required argument:
// <hostname>", followed by a usage line and a --help hint with the app name.
Result<void> DockerizeExecutor::missingRequirement(const std::string& placeholder,
                                                   const std::string& command) const {
  const std::string app = appInfo.Name;
  return fail(
      fmt::sprintf("missing required argument: %s\n\nUsage:\n  %s %s %s\n\nRun '%s %s --help' for "
                   "more information",
                   placeholder, app, command, placeholder, app, command),
      ErrorKind::InvalidInput);
}

std::vector<std::string> DockerizeExecutor::cancellingOptions() const {
  // These options make a question default to false and cancel on its own, with a hint that --yes
  // skips it.
  return {
      "default", "false", "auto-cancel in",
      dockerize::Prefixed("To go ahead without this question, run the command again with --yes.")};
}

// Any answer but yes from confirm becomes a Cancelled error.
Result<void> DockerizeExecutor::confirmed(std::string_view question) const {
  if (!confirm(dockerize::Prefixed(question), cancellingOptions())) {
    return fail("Cancelled.", ErrorKind::Cancelled);
  }
  return {};
}

Result<void> DockerizeExecutor::notCancelled(std::string_view question) const {
  // Unlike confirmed, this question defaults to true and proceeds on its own.
  if (!confirm(dockerize::Prefixed(question), {"default", "true", "auto-proceed in"})) {
    return fail("Cancelled.", ErrorKind::Cancelled);
  }
  return {};
}

// ---- Execute --------------------------------------------------------------------

Result<void> DockerizeExecutor::Execute() {
  types::Options& o = *options;
  reporter.ClearLine();
  // The command is copied because later steps rewrite DockerizeCmd; updateHostsFile may set it to
  // update-hosts-file.
  const std::string command = o.DockerizeCmd;
  // This must be set before applyDefaultFlags, which fills the admin defaults only for site
  // commands.
  state.isSiteCommands = isSiteCommand(command);

  // A new site's name is checked once, here; every other command works on
  // whatever site folder there is.
  if (command == "add") {
    CV_ASSIGN(o.DockerizeWpSiteUrl, newSiteUrl(o.DockerizeWpSiteUrl));
  } else {
    // Host names know no letter case; the site folders are named in lower
    // case.
    o.DockerizeWpSiteUrl = lowercaseHost(o.DockerizeWpSiteUrl);
  }
  // Stored values go in before the defaults, so a default only lands where neither the flags nor
  // the .env file set a value.
  loadEnvFileAndApplyFlags();
  CV_TRY(applyDefaultFlags());
  if (o.DockerizeWpSiteUrl.empty() &&
      isOneOf(command, {"add", "del", "enable", "disable", "reset"})) {
    return missingRequirement(command == "add" ? "<site-url>" : "<hostname>", command);
  }

  // dh is built only now, from the options completed above.
  dh = dockerize::NewDockerize(o, appInfo);
  CV_TRY(checkInitialRequirements());
  // The dump comes after checkInitialRequirements, so it shows the resolved working dir and
  // compose file.
  if (o.IsDumpOptions) {
    writeRaw(types::formatOptions(o));
    return {};
  }
  if (!dh.IsSupportedPHPVersion()) {
    return fail(dockerize::Prefixed(fmt::sprintf(
                    "PHP version %s is not supported.\nSupported versions: %s\nUse --php to "
                    "specify a supported version.",
                    o.DockerizeVersionPHP, util::Join(dockerize::SupportedPHPVersions(), ", "))),
                ErrorKind::InvalidInput);
  }

  // Starting a disabled site would start nothing and say it did.
  if (isOneOf(command, {"start", "restart"})) CV_TRY(exitIfSiteDisabled());

  if (state.isSiteCommands) {
    // Only the commands that install WordPress hand the address to it.
    static const RE2 email(R"(^[a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,}$)");
    if (isOneOf(command, {"add", "reset"}) && !RE2::FullMatch(o.DockerizeWpAdminEmail, email)) {
      return fail(
          dockerize::Prefixed("error: Invalid WordPress admin email: " + o.DockerizeWpAdminEmail),
          ErrorKind::InvalidInput);
    }
    // A user-given IP for a new site must not already belong to another site.
    if (command == "add" && state.isContainerIpCustom)
      CV_TRY(validateContainerIpNotClaimedBySite());
    // Deleting an unknown site is refused before anything else happens.
    if (command == "del" && hasHostname()) CV_TRY(exitIfSiteNotAvailable());
    // del confirms and removes what is there: it never builds, generates or
    // installs anything, however incomplete the site is.
    if (!isOneOf(command, {"list", "del"}) && requiresSetup()) CV_TRY(runInstall());
  }

  // A --json view reads what is there; it neither pulls nor asks.
  const bool readOnlyJson = json && isOneOf(command, {"list", "status"});
  // stop, update-hosts-file and del never look for or pull images.
  if (!isOneOf(command, {"stop", "update-hosts-file", "del"}) && !readOnlyJson) {
    CV_TRY(handleMissingImages());
  }

  // The compose file's values overwrite dh.Options only for these commands and only when the site
  // has a compose file. A compose file without MAILPIT_PORT turns Mailpit off.
  if (isOneOf(command, {"update-hosts-file", "add", "list", "start", "stop", "restart",
                        "generate-compose-file", "generate-docker-file"}) &&
      hasHostname() && util::IsFileExists(dh.ComposeFilePath)) {
    std::string scanError;
    composeData = dh.GetChangesDataFromComposeFile(false, &scanError);
    if (!scanError.empty()) writeRaw("scan error: " + scanError + "\n");
    applyDefaultFlagsFromComposeFile(composeData);
    if (util::IsDebugEnabled()) displayComposeData(composeData);
  }

  // This run's custom flags win over the compose values just read. Each field is copied from
  // *options only when state marks it custom. Every port and the IP are then checked before either
  // file is written.
  if (isOneOf(command, {"add", "start", "restart", "generate-compose-file"}) && hasHostname() &&
      util::IsDirExists(dh.WorkingPath)) {
    types::Options& d = dh.Options;
    if (state.isPhpVersionCustom) d.DockerizeVersionPHP = o.DockerizeVersionPHP;
    CV_TRY(applyContainerIpChanges());
    if (state.isNginxHttpPortCustom) d.DockerizeHttpPort = o.DockerizeHttpPort;
    applyHttpsPortChanges();
    if (state.isMariadbPortCustom) d.DockerizeMariadbPort = o.DockerizeMariadbPort;
    if (state.isMailpitHttpPortCustom) d.DockerizeMailpitHttpPort = o.DockerizeMailpitHttpPort;

    CV_TRY(validateContainerIpExists());
    CV_TRY(validateNoExternalServicesOnIP());
    CV_TRY(validateHttpPortAvailability());
    CV_TRY(validateHttpsPortAvailability());
    // Ports of services that are switched off are not checked.
    if (!d.IsDockerizeExternalDB) CV_TRY(validateMariadbPortAvailability());
    if (!d.IsDockerizeDisableMailpit) CV_TRY(validateMailpitPortAvailability());
    CV_TRY(validateContainerIpPortsAvailability());

    if (util::IsFileExists(dockerize::EnvFilePath(dh.WorkingPath))) {
      // The .env file is updated with a URL that carries the HTTPS port. A failure only warns.
      auto updated = dockerize::UpdateSiteUrlAndPortsInEnvFile(
          dh.WorkingPath,
          dockerize::BuildSiteUrlWithPort(d.DockerizeWpSiteUrl, d.DockerizeHttpsPort),
          d.DockerizeHttpPort, d.DockerizeHttpsPort, d.DockerizeMariadbPort,
          d.DockerizeMailpitHttpPort);
      if (!updated) {
        printlnMsg("Warning: Failed to update .env file with adjusted ports: " +
                   updated.error().message);
      }
    }
    if (util::IsFileExists(dh.ComposeFilePath)) {
      if (auto stored = dockerize::LoadEnvFile(dh.WorkingPath)) {
        d.IsDockerizeExternalDB = stored->ExternalDB;
        // When .env marks ExternalDBisFalse yet the compose data read above has no MARIADB_PORT,
        // start and restart stop here and point the user to reset.
        if (stored->ExternalDBisFalse && isOneOf(command, {"start", "restart"}) &&
            composeData.count("MARIADB_PORT") == 0) {
          return fail(dockerize::Prefixed(
              fmt::sprintf("MariaDB container not found in docker-compose.yml for %s.\nThis site "
                           "was configured with --external-db previously.\nTo create the "
                           "database and reinstall WordPress, run:\n  %s reset %s",
                           d.DockerizeWpHostname, appInfo.Name, d.DockerizeWpHostname)));
        }
      }
      if (auto generated = dh.GenerateComposeFile(); !generated) {
        printlnMsg("Warning: Failed to regenerate compose file with adjusted ports: " +
                   generated.error().message);
      }
    }
    (void)handleBuildTimeSync();
  }

  // For site commands, the URL is adjusted once more to the HTTPS port dh.Options holds now, which
  // the steps above may have changed.
  if (state.isSiteCommands) {
    dh.Options.DockerizeWpSiteUrl =
        adjustSiteUrl(dh.Options.DockerizeWpSiteUrl, dh.Options.DockerizeHttpsPort);
  }
  return handleCommand(command);
}

void DockerizeExecutor::loadEnvFileAndApplyFlags() {
  types::Options& o = *options;
  // The site folder is derived from the URL before any defaults apply. If the folder is missing or
  // its .env does not load, the flags stand alone.
  std::string site = getSitePathFromUrl(o.DockerizeWpSiteUrl, o.DockerizeWorkingDir, appInfo.Name);
  if (site.empty() || !util::IsDirExists(site)) return;
  auto stored = dockerize::LoadEnvFile(site);
  if (!stored) return;
  // What the site was created with wins over this run's flags.
  dockerize::TakeStoredCredentials(o, *stored);
  take(o.DockerizeMysqlRootPass, stored->DBRootPassword);
  take(o.DockerizeWpSiteUrl, stored->SiteURL);
  take(o.DockerizeContainerIP, stored->ContainerIP);
  // A stored port of 0 keeps the flag's value. The Mailpit port is not taken from the file here.
  if (stored->HTTPPort != 0) o.DockerizeHttpPort = stored->HTTPPort;
  if (stored->HTTPSPort != 0) o.DockerizeHttpsPort = stored->HTTPSPort;
  if (stored->DbPort != 0) o.DockerizeMariadbPort = stored->DbPort;
  take(o.DockerizeVersionPHP, stored->PHPVersion);
}

Result<void> DockerizeExecutor::applyDefaultFlags() {
  types::Options& o = *options;
  o.DockerizeWorkingDir = resolveDefaultString(o.DockerizeWorkingDir, defaults::WorkingDir);
  o.DockerizeVersionPHP = resolveDefaultString(o.DockerizeVersionPHP, defaults::VersionPHP);
  o.DockerizeContainerIP = resolveDefaultString(o.DockerizeContainerIP, defaults::ContainerIP);
  // Defaults fill only what is still unset. Each custom flag then records whether the value
  // differs from its default, so a differing stored value counts as custom just as a flag does.
  // The container IP is custom only when its flag was given.
  if (o.DockerizeHttpPort == 0) o.DockerizeHttpPort = defaults::HttpPort;
  if (o.DockerizeHttpsPort == 0) o.DockerizeHttpsPort = defaults::HttpsPort;
  if (o.DockerizeMariadbPort == 0) o.DockerizeMariadbPort = defaults::MariadbPort;
  if (o.DockerizeMailpitHttpPort == 0) o.DockerizeMailpitHttpPort = defaults::MailpitHttpPort;

  state.isPhpVersionCustom = o.DockerizeVersionPHP != defaults::VersionPHP;
  state.isContainerIpCustom = o.IsDockerizeContainerIPFlagSet;
  state.isNginxHttpPortCustom = o.DockerizeHttpPort != defaults::HttpPort;
  state.isNginxHttpsPortCustom = o.DockerizeHttpsPort != defaults::HttpsPort;
  state.isMariadbPortCustom = o.DockerizeMariadbPort != defaults::MariadbPort;
  state.isMailpitHttpPortCustom = o.DockerizeMailpitHttpPort != defaults::MailpitHttpPort;

  if (!o.DockerizeWpSiteUrl.empty()) {
    CV_ASSIGN(SiteUrl site, resolveWpSiteURL(o.DockerizeWpSiteUrl));
    o.DockerizeWpSiteUrl = site.url;
    o.DockerizeWpHostname = site.hostname;
    if (o.DockerizeWpSiteName.empty()) o.DockerizeWpSiteName = site.hostname;
    // The URL is adjusted only once the HTTPS port is final.
    o.DockerizeWpSiteUrl = adjustSiteUrl(o.DockerizeWpSiteUrl, o.DockerizeHttpsPort);
  }
  if (!dockerize::IsIPAddress(o.DockerizeContainerIP)) {
    return fail(
        dockerize::Prefixed("error: Invalid container IP address: " + o.DockerizeContainerIP),
        ErrorKind::InvalidInput);
  }
  const std::pair<const char*, int> ports[] = {{"HTTP", o.DockerizeHttpPort},
                                               {"HTTPS", o.DockerizeHttpsPort},
                                               {"MariaDB", o.DockerizeMariadbPort},
                                               {"Mailpit HTTP", o.DockerizeMailpitHttpPort}};
  // Each port must lie in 1..65535. For example, an HTTP port of 70000 fails with "Invalid HTTP
  // port: 70000 (must be 1-65535)".
  for (const auto& [label, port] : ports) {
    if (port < 1 || port > 65535) {
      return fail(dockerize::Prefixed(
                      fmt::sprintf("error: Invalid %s port: %d (must be 1-65535)", label, port)),
                  ErrorKind::InvalidInput);
    }
  }
  if (state.isSiteCommands) {
    o.DockerizeWpAdminUser = resolveDefaultString(o.DockerizeWpAdminUser, defaults::WpAdminUser);
    o.DockerizeWpAdminPass = resolveDefaultString(o.DockerizeWpAdminPass, defaults::WpAdminPass);
    if (o.DockerizeWpAdminEmail.empty() || o.DockerizeWpAdminEmail == "default") {
      bool known = !o.DockerizeWpHostname.empty() && o.DockerizeWpHostname != kPlaceholderHost;
      o.DockerizeWpAdminEmail =
          known ? "admin@" + o.DockerizeWpHostname : std::string(defaults::WpAdminEmail);
    }
    o.DockerizeWpDbPrefix = resolveDefaultString(o.DockerizeWpDbPrefix, defaults::WpDbPrefix);
  }
  generateDbCredentials();
  return {};
}

void DockerizeExecutor::generateDbCredentials() {
  types::Options& o = *options;
  // For example, hostname my-blog.test gives the database name my_blog_test. With no hostname it
  // is crlvn.
  if (o.DockerizeWpDbName.empty()) {
    std::string base = o.DockerizeWpHostname.empty() ? "crlvn" : o.DockerizeWpHostname;
    o.DockerizeWpDbName = util::ReplaceAll(util::ReplaceAll(base, ".", "_"), "-", "_");
  }
  if (o.DockerizeWpDbUser.empty()) o.DockerizeWpDbUser = "wp_user";
  // With secure credentials on, passwords that are still at their defaults, or an empty DB
  // password, are replaced by random ones of 32 or 24 characters. A failed generation keeps the
  // old value.
  if (o.IsDockerizeSecureCredentials) {
    auto generate = [](std::string& field, int length) {
      if (auto password = dockerize::GenerateSecurePassword(length)) field = *password;
    };
    if (o.DockerizeWpDbPass.empty()) generate(o.DockerizeWpDbPass, 32);
    if (o.DockerizeMysqlRootPass == defaults::MysqlRootPass) generate(o.DockerizeMysqlRootPass, 32);
    if (o.DockerizeWpAdminPass == defaults::WpAdminPass) generate(o.DockerizeWpAdminPass, 24);
  } else if (o.DockerizeWpDbPass.empty()) {
    o.DockerizeWpDbPass = defaults::WpDbPassFallback;
  }
}

void DockerizeExecutor::reloadEnvFileToOptions() {
  // Only credentials are reloaded, and only into dh.Options. Ports and the IP stay as they are.
  auto stored = dockerize::LoadEnvFile(dh.WorkingPath);
  if (!stored) return;
  dockerize::TakeStoredCredentials(dh.Options, *stored);
  take(dh.Options.DockerizeMysqlRootPass, stored->DBRootPassword);
}

void DockerizeExecutor::applyDefaultFlagsFromComposeFile(
    const std::map<std::string, std::string>& data) {
  types::Options& d = dh.Options;
  if (auto port = composeNumber(data, "MAILPIT_PORT")) {
    d.DockerizeMailpitHttpPort = *port;
  } else {
    // A compose file without Mailpit means Mailpit is off.
    d.IsDockerizeDisableMailpit = true;
  }
  if (auto port = composeNumber(data, "MARIADB_PORT")) d.DockerizeMariadbPort = *port;
  if (auto port = composeNumber(data, "NGINX_PORT")) d.DockerizeHttpPort = *port;
  if (auto port = composeNumber(data, "NGINX_PORT_2")) d.DockerizeHttpsPort = *port;
  if (auto it = data.find("PHP_VERSION"); it != data.end() && !it->second.empty()) {
    d.DockerizeVersionPHP = it->second;
  }
  if (auto it = data.find("CONTAINER_IP"); it != data.end() && !it->second.empty()) {
    d.DockerizeContainerIP = it->second;
  }
}

bool DockerizeExecutor::requiresSetup() {
  // Setup is needed for a named, not disabled site when its working folder or compose file is
  // missing, or when any env directory is missing. A disabled site never triggers setup.
  if (!hasHostname()) {
    util::Debugf("dockerize.requiresSetup: Site URL empty");
    return false;
  }
  std::string composeDir =
      util::NormalizePath(platform::PathString(platform::FsPath(dh.ComposeFilePath).parent_path()));
  if (util::IsFileExists(dockerize::DisabledComposeFileIn(composeDir)) &&
      !util::IsFileExists(dh.ComposeFilePath)) {
    return false;
  }
  if (util::IsDirExists(dh.WorkingPath) && util::IsFileExists(dh.ComposeFilePath)) {
    for (const std::string& dir : dh.GetEnvDirs()) {
      if (!util::IsDirExists(dir)) {
        printlnMsg("Directory " + dir + " not exists.");
        return true;
      }
    }
    return false;
  }
  return true;
}

Result<void> DockerizeExecutor::checkInitialRequirements() {
  // On NotFound or Unsupported, the error code names the missing requirement and picks the advice.
  // Other failures map to Requirement::other, which yields no advice lines. Only after the check
  // passes is the working path set and copied into *options.
  if (auto checked = dockerize::CheckRequirement(); !checked) {
    const std::string& text = checked.error().message;
    std::vector<std::string> lines = {"Docker requirement check failed:", std::string(80, '-'),
                                      text, ""};
    using dockerize::Requirement;
    const bool named =
        checked.error().is(ErrorKind::NotFound) || checked.error().is(ErrorKind::Unsupported);
    const auto missing = named ? Requirement{checked.error().code} : Requirement::other;
    const std::vector<std::string> advice =
        dockerRequirementAdvice(platform::CurrentSystem(), missing);
    lines.insert(lines.end(), advice.begin(), advice.end());
    if (missing == Requirement::linuxContainers) {
      // The mode switch talks with the user, so what came before is shown
      // now and the closing separator ends the run.
      for (const std::string& line : lines) printlnMsg(line);
      (void)handleWindowsContainerMode();
      // The error text is just the separator, which closes the block printed above.
      return fail(dockerize::Prefixed(std::string(80, '-')), ErrorKind::Other);
    }
    lines.push_back(std::string(80, '-'));
    return fail(dockerize::Prefixed(util::Join(lines, "\n")), ErrorKind::NotFound);
  }
  if (auto set = dh.SetWorkingPath(); !set) {
    return fail(dockerize::Prefixed("Failed to set working path: " + set.error().message),
                set.error().kind);
  }
  options->DockerizeWorkingDir = dh.WorkingPath;
  options->DockerizeComposeFile = dh.ComposeFilePath;
  return {};
}

// On success the user is told to run the command again. On failure, the exit error or the run
// error is shown, with any output. After a failure or a no, the manual steps follow. The method
// returns success in every case.
Result<void> DockerizeExecutor::handleWindowsContainerMode() {
  printlnMsg("Coral Vane CLI requires Linux containers to work properly.");
  printlnMsg("");
  if (confirm(dockerize::Prefixed(
                  "The next action will switch to Linux containers automatically.\nContinue?"),
              {})) {
    printlnMsg("Switching to Linux containers...");
    auto output = dockerize::RunCaptured({kDockerCli, "-SwitchLinuxEngine"});
    if (output && output->ok()) {
      printlnMsg("Successfully switched to Linux containers.");
      printlnMsg("Please run your command again.");
      return {};
    }
    printlnMsg("");
    printlnMsg(fmt::sprintf("Failed to switch: %s", output ? dockerize::ExitError(*output).message
                                                           : output.error().message));
    if (output && !output->combined().empty()) printlnMsg("Output: " + output->combined());
    printlnMsg("");
  }
  printlnMsg("To switch to Linux containers manually:");
  printlnMsg("  1. Right-click Docker Desktop icon in system tray");
  printlnMsg("  2. Select \"Switch to Linux containers...\"");
  return {};
}

// Lists every required image that is not present locally, asks with a default that proceeds on its
// own, then pulls them.
Result<void> DockerizeExecutor::handleMissingImages() {
  std::vector<std::string> missing;
  for (const dockerize::DockerImage& image : dh.GetRequiredImages()) {
    if (!dockerize::IsImageExists(image.Name())) missing.push_back(image.Name());
  }
  if (missing.empty()) return {};
  printlnMsg("Docker images not found locally:\n  " + util::Join(missing, "\n  ") +
             "\nThese images will be pulled from the repository.");
  CV_TRY(notCancelled("Continue?"));
  CV_TRY(pullImages());
  printlnMsg("Pulled missing Docker images successfully");
  return {};
}

Result<void> DockerizeExecutor::pullImages() {
  // Each image's presence is checked again, so one that appeared since the listing is skipped. The
  // first failed pull stops the rest.
  for (const dockerize::DockerImage& image : dh.GetRequiredImages()) {
    const std::string name = image.Name();
    if (dockerize::IsImageExists(name)) continue;
    CV_TRY(runWithSpinner([&] { return dockerize::PullDockerImage(name); },
                          fmt::sprintf("Pulling image %s...", name),
                          fmt::sprintf("Failed to pull image %s", name)));
  }
  return {};
}

}  // namespace coralvane::sites
