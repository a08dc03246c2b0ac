// Starting, stopping and restarting sites, the hosts file, the build-time
// check and the site certificate.
#include <fmt/printf.h>

#include <filesystem>

#include "cache/cache.h"
#include "dockerize/container.h"
#include "dockerize/env_file.h"
#include "dockerize/mkcert.h"
#include "dockerize/prefixed.h"
#include "env/env.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "sites/dockerize_executor.h"
#include "util/format.h"
#include "util/path.h"
#include "util/remove_dir.h"
#include "util/strings.h"

namespace coralvane::sites {
namespace {

// Collects the site names of a conflict map. They are used both as the list of sites UpAll or
// RestartAll must skip and as the text of the error.
std::vector<std::string> keys(const ExternalConflicts& conflicts) {
  std::vector<std::string> names;
  for (const auto& [name, entries] : conflicts) names.push_back(name);
  return names;
}

// A run that left sites stopped did not do what it was asked.
Error sitesNotStarted(const ExternalConflicts& conflicts) {
  // With two conflicting sites a.test and b.test, the message reads "not started because of the
  // conflicts above: a.test, b.test". The names appear in the map's iteration order.
  return Error{"not started because of the conflicts above: " + util::Join(keys(conflicts), ", "),
               ErrorKind::Other};
}

}  // namespace

// The success line appears only when the command itself is start. Other callers that bring the
// stack up, such as shell and uninstall, stay silent here.
Result<void> DockerizeExecutor::runUp() {
  CV_TRY(dh.Up());
  if (options->DockerizeCmd == "start") printlnMsg("Containers started successfully");
  return {};
}

// Conflicting sites are found first and handed to UpAll to be skipped, so the other sites still
// start. Only after that are the conflicts printed and the run reported as failed.
Result<void> DockerizeExecutor::runUpAll() {
  ExternalConflicts conflicts = checkAllSitesExternalServices();
  CV_TRY(dh.UpAll(keys(conflicts)));
  if (!conflicts.empty()) {
    printExternalServiceConflicts(conflicts);
    return tl::unexpected(sitesNotStarted(conflicts));
  }
  if (options->DockerizeCmd == "start") printlnMsg("All containers started successfully");
  return {};
}

Result<void> DockerizeExecutor::runDown() {
  CV_TRY(dh.Down());
  printlnMsg("Containers stopped successfully");
  return {};
}

Result<void> DockerizeExecutor::runDownAll() {
  CV_TRY(dh.DownAll());
  printlnMsg("All containers stopped successfully");
  return {};
}

// IsUpDownQuiet on dh is set before the spinner runs. The spinner text says Restarting when the
// crlvn container is running now, and Starting otherwise.
Result<void> DockerizeExecutor::runRestart() {
  dh.IsUpDownQuiet = true;
  const char* message = dockerize::IsContainerRunning("crlvn") ? "Restarting containers..."
                                                               : "Starting containers...";
  CV_TRY(runWithSpinner([this] { return dh.Restart(); }, dockerize::Prefixed(message),
                        "Failed to restart containers"));
  if (options->DockerizeCmd == "restart") printlnMsg("Containers restarted successfully");
  return {};
}

// This works like runUpAll. The skip list is a const copy that the spinner lambda captures by
// reference, and the sites in conflict are reported only after the others have restarted.
Result<void> DockerizeExecutor::runRestartAll() {
  ExternalConflicts conflicts = checkAllSitesExternalServices();
  const std::vector<std::string> skip = keys(conflicts);
  CV_TRY(runWithSpinner([&] { return dh.RestartAll(skip); },
                        dockerize::Prefixed("Restarting all containers..."),
                        "Failed to restart all containers"));
  if (!conflicts.empty()) {
    printExternalServiceConflicts(conflicts);
    return fail(dockerize::Prefixed("Failed to restart all containers: " +
                                    sitesNotStarted(conflicts).message));
  }
  printlnMsg("All containers restarted successfully");
  return {};
}

// This succeeds only when a hostname is set and the site's working folder exists. Otherwise it
// returns a NotFound error that names the add command to create the site.
Result<void> DockerizeExecutor::exitIfSiteNotAvailable() const {
  if (isSiteAvailable()) return {};
  const std::string& host = dh.Options.DockerizeWpHostname;
  return fail(fmt::sprintf("WordPress site '%s' not available. Use `%s add %s` to create one.",
                           host, appInfo.Name, host),
              ErrorKind::NotFound);
}

// Brings the container IP stored in the site's .env file back into effect when it differs from
// this run's IP. It moves to the next free address when one is returned. It does nothing when the
// user gave an IP, in the macOS IP test with auto-IP skipped, or when the .env file is missing,
// unreadable or has no IP.
void DockerizeExecutor::checkAndAdjustContainerIPBeforeRestart() {
  if ((env::Get("CRLVNCLI_MACOS_IP_TEST") == "1" && dh.Options.IsDockerizeSkipMacOSAutoIP) ||
      state.isContainerIpCustom) {
    return;
  }
  if (!util::IsFileExists(dockerize::EnvFilePath(dh.WorkingPath))) return;
  auto stored = dockerize::LoadEnvFile(dh.WorkingPath);
  if (!stored || stored->ContainerIP.empty() ||
      stored->ContainerIP == dh.Options.DockerizeContainerIP) {
    return;
  }
  auto next = dockerize::GetNextAvailableIP(stored->ContainerIP);
  if (!next) return;
  std::string chosen = stored->ContainerIP;
  // GetNextAvailableIP may return the stored address itself. In that case only the options take
  // it, and the .env file is not rewritten.
  const bool changed = *next != stored->ContainerIP;
  if (changed) {
    printlnMsg(
        fmt::sprintf("Container IP %s is in use, switching to %s", stored->ContainerIP, *next));
    chosen = *next;
  }
  // Both dh's options and the command's options get the address, so later steps see the same IP
  // whichever set they read.
  dh.Options.DockerizeContainerIP = chosen;
  options->DockerizeContainerIP = chosen;
  if (changed) {
    if (auto written = dh.GenerateEnvFile(); !written) {
      printlnMsg("Warning: Failed to update .env file with new IP: " + written.error().message);
    }
  }
  // The external-DB setting is re-read from disk before the compose file is generated from dh's
  // options.
  if (auto reloaded = dockerize::LoadEnvFile(dh.WorkingPath)) {
    dh.Options.IsDockerizeExternalDB = reloaded->ExternalDB;
  }
  // The compose file is regenerated even when the IP did not change. A failure here only warns,
  // and the restart goes on.
  if (auto generated = dh.GenerateComposeFile(); !generated) {
    printlnMsg("Warning: Failed to regenerate compose file with new IP: " +
               generated.error().message);
  }
  // Stored credentials are copied back into dh's options last, after both files were rewritten.
  reloadEnvFileToOptions();
}

Result<void> DockerizeExecutor::updateHostsFile() {
  if (options->DockerizeSkipUpdateHostsFile) return {};
  // When the run has arguments beyond the program name, the process arguments are rewritten in
  // place to just update-hosts-file, and DockerizeCmd follows. The forwarded list always drops the
  // first element.
  std::vector<std::string>& args = processArgs();
  if (args.size() > 1) {
    // The command line an elevated copy runs.
    args = {args.front(), "update-hosts-file"};
    options->DockerizeCmd = "update-hosts-file";
  }
  std::vector<std::string> forwarded(args.begin() + (args.empty() ? 0 : 1), args.end());
  // A failed elevation query counts as not elevated, so the notice is also written then.
  if (auto rights = platform::IsElevated(); !rights || !*rights) {
    // Said even when quiet: sudo's password question must not come out of
    // nowhere.
    writeRaw(dockerize::Prefixed(
                 fmt::sprintf("Updating the hosts file %s needs administrator rights; sudo "
                              "may ask for your password.",
                              dh.HostsFilePath)) +
             "\n");
  }
  if (auto elevated = elevate(*options, forwarded); !elevated) {
    return fail(dockerize::Prefixed("Failed to change privilege: " + elevated.error().message),
                elevated.error().kind);
  }
  // Both failure paths keep the cause's kind, so a caller can still tell, for example, NotFound
  // from Other.
  if (auto updated = dh.UpdateHostsFile(); !updated) {
    return fail(dockerize::Prefixed("Failed to update hosts file: " + updated.error().message),
                updated.error().kind);
  }
  return {};
}

Result<void> DockerizeExecutor::handleBuildTimeSync() {
  // A true result means the build time changed. Only then is the cache cleaned with Cleanup(0). An
  // error from the check itself is wrapped and returned.
  auto changed = dh.CheckBuildTimeSync();
  if (!changed) return wrap("buildtime sync check failed: ", changed.error());
  if (!*changed) return {};
  printlnMsg("BuildTime changed, synchronizing environment...");
  printlnMsg("Cleaning cache...");
  if (auto cleaned = cache::Cleanup(0); !cleaned) {
    return wrap("failed to clean cache: ", cleaned.error());
  }
  printlnMsg("BuildTime synchronized successfully");
  return {};
}

// The steps run in a fixed order. First the site must exist and the user must agree. Then the CA
// folder is deleted when a CA reinstall was asked for, the host's .crt and .key are removed if
// present, and GenerateMkcertCerts makes new ones, calling installMkcertCA through the callback
// for the authority.
Result<void> DockerizeExecutor::reinstallCert() {
  CV_TRY(exitIfSiteNotAvailable());
  const std::string& host = dh.Options.DockerizeWpHostname;
  CV_TRY(confirmed("Reinstall mkcert SSL certificate for " + host + "?"));
  const std::string certDir = util::NormalizePath(dh.ConfigPath + "/nginx/certs");
  if (dh.Options.IsDockerizeReinstallCA) {
    const std::string caDir = util::NormalizePath(dh.StackPath + "/mkcert/ca");
    printfMsg(fmt::sprintf("Deleting CA at %s\n", util::GetRelativePath(caDir)));
    (void)util::RemoveDir(caDir);
    printlnMsg("CA will be reinstalled to system trust store (requires elevated privileges)...");
  }
  for (const char* suffix : {".crt", ".key"}) {
    const std::string file = certDir + "/" + host + suffix;
    if (!util::IsFileExists(file)) continue;
    printfMsg(fmt::sprintf("Deleting %s\n", util::GetRelativePath(file)));
    // A deletion error goes into ec and is dropped. The loop moves on to the next suffix.
    std::error_code ec;
    std::filesystem::remove(platform::FsPath(file), ec);
  }
  printlnMsg("Regenerating mkcert SSL certificate...");
  if (auto generated = dh.GenerateMkcertCerts(host, certDir, installCACallback()); !generated) {
    return fail(
        dockerize::Prefixed("Failed to regenerate certificate: " + generated.error().message),
        generated.error().kind);
  }
  printlnMsg("mkcert SSL certificate reinstalled successfully.");
  // The new certificate takes effect only after a restart, which this method leaves to the user.
  printfMsg(fmt::sprintf("Run '%s restart %s' to apply changes.\n", appInfo.Name, host));
  return {};
}

// Connects the four install notifications to this executor's output and state. Ask prints a notice
// and asks with options that cancel by default. Skipped records caDeclined, and Done records
// caInstalled. The method returns success whatever the install outcome.
Result<void> DockerizeExecutor::installMkcertCA(const std::string& mkcertPath) {
  dockerize::InstallCANotifications notify;
  notify.Ask = [this] {
    printSeparator();
    printlnMsg(
        "The next action will install a security certificate to your system.\nThis allows your "
        "browser to trust the SSL certificates created by this tool.");
    auto elevated = platform::IsElevated();
    if (!elevated || !*elevated) printlnMsg("Administrator permission is required.");
    printSeparator();
    // The system's trust store changes only on a yes that somebody gave.
    return confirm(dockerize::Prefixed("Continue to install?"), cancellingOptions());
  };
  notify.Skipped = [this] {
    state.caDeclined = true;
    printlnMsg("Skipped. Your browser may show a small notice about the connection.");
  };
  notify.Installing = [this] { printlnMsg("Installing security file..."); };
  notify.Done = [this] {
    state.caInstalled = true;
    printlnMsg("Installation complete. Your browser will now trust the SSL certificates.");
  };
  // Without a trusted authority the browser warns; the site still works.
  (void)dockerize::InstallMkcertCA(mkcertPath, dh.getMkcertCAPath(), notify);
  return {};
}

dockerize::InstallCACallback DockerizeExecutor::installCACallback() {
  // The callback captures this, so it is valid only while the executor lives.
  return [this](const std::string& mkcertPath) { return installMkcertCA(mkcertPath); };
}

}  // namespace coralvane::sites
