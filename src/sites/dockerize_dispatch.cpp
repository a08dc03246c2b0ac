// The dispatch of the Docker and site commands to their handlers.
#include <fmt/printf.h>

#include <filesystem>

#include "dockerize/compose_names.h"
#include "dockerize/container.h"
#include "dockerize/env_file.h"
#include "dockerize/prefixed.h"
#include "platform/fs.h"
#include "sites/dockerize_executor.h"
#include "util/format.h"
#include "util/path.h"

namespace coralvane::sites {
namespace {

// Keeps the cause's kind and code and puts the text in front of its message. For example, "Failed
// to stop containers." and the message "timeout" become the prefixed "Failed to stop containers.:
// timeout".
Error prefixedError(const std::string& text, const Error& cause) {
  return Error{dockerize::Prefixed(text + ": " + cause.message), cause.kind, cause.code};
}

}  // namespace

// Matches the command by exact string, in a fixed order. Each branch that needs a site tests
// hasHostname itself. A name that matches nothing ends in the InvalidInput error at the bottom.
Result<void> DockerizeExecutor::handleCommand(const std::string& command) {
  if (command == "add") return siteAdd();
  if (command == "del") return siteDel();
  if (command == "list") return siteList();
  if (command == "enable") return siteEnable();
  if (command == "disable") return siteDisable();
  if (command == "reset") return siteReset();
  if (command == "status") return containerStatus();
  if (command == "start") return handleStart();
  // With a hostname, only that site stops, after a check that it exists. Without one, every site
  // stops. Both failures get the same prefix.
  if (command == "stop") {
    if (hasHostname()) {
      CV_TRY(exitIfSiteNotAvailable());
      printlnMsg("Stopping containers...");
      if (auto down = runDown(); !down) {
        return tl::unexpected(prefixedError("Failed to stop containers.", down.error()));
      }
    } else {
      printlnMsg("Stopping all containers...");
      if (auto down = runDownAll(); !down) {
        return tl::unexpected(prefixedError("Failed to stop containers.", down.error()));
      }
    }
    return {};
  }
  if (command == "restart") {
    // For a single site, the stored IP is checked and, when a port changed, the nginx configs are
    // updated before the restart. A failed config update only warns. The URL update and the hosts
    // file follow for one site and for all sites alike.
    if (hasHostname()) {
      CV_TRY(exitIfSiteNotAvailable());
      checkAndAdjustContainerIPBeforeRestart();
      if (state.siteRequirePortChange > 0) {
        if (auto updated = dh.UpdateExistingSiteConfigs(); !updated) {
          printlnMsg("Warning: Failed to update nginx site configs: " + updated.error().message);
        }
      }
      CV_TRY(runRestart());
    } else {
      CV_TRY(runRestartAll());
    }
    if (state.siteRequirePortChange > 0)
      CV_TRY(handleUrlUpdate(state.siteRequirePortChange, false));
    return updateHostsFile();
  }
  if (command == "shell") {
    if (!hasHostname()) return missingRequirement("<hostname>", command);
    // A failed start is ignored, and OpenShell is tried anyway.
    if (!dockerize::IsContainerRunning("crlvn")) (void)runUp();
    // The shell's own exit status is the user's business.
    (void)dh.OpenShell();
    return {};
  }
  if (command == "uninstall") return handleUninstall();
  if (command == "compose-info") {
    if (!hasHostname()) return missingRequirement("<hostname>", command);
    std::string scanError;
    auto data = dh.GetChangesDataFromComposeFile(true, &scanError);
    // A scan error is shown, but the data that was read is still displayed.
    if (!scanError.empty()) writeRaw("scan error: " + scanError + "\n");
    displayComposeData(data);
    return {};
  }
  if (command == "reinstall-cert") {
    if (!hasHostname()) return missingRequirement("<hostname>", command);
    return reinstallCert();
  }
  // updateHostsFile returns success at once when hosts updates are skipped, so the success line is
  // printed in that case too.
  if (command == "update-hosts-file") {
    CV_TRY(updateHostsFile());
    printlnMsg("Updating hosts file successfully");
    return {};
  }
  if (command == "generate-docker-file") {
    if (!hasHostname()) return missingRequirement("<hostname>", command);
    CV_TRY(confirmed("This will regenerate Docker-related files at " +
                     util::GetRelativePath(dh.ConfigPath) + "\nContinue?"));
    return genereateContainerConfig();
  }
  if (command == "generate-compose-file") return handleGenerateComposeFile();
  return fail("error: unknown Docker command: " + command, ErrorKind::InvalidInput);
}

Result<void> DockerizeExecutor::handleStart() {
  // The steps run in this order: availability check, nginx config update when ports changed,
  // starting one or all sites, URL update, the running-site line, then the hosts file.
  if (hasHostname()) CV_TRY(exitIfSiteNotAvailable());
  if (state.siteRequirePortChange >= 1 && hasHostname()) {
    if (auto updated = dh.UpdateExistingSiteConfigs(); !updated) {
      printlnMsg("Warning: Failed to update nginx site configs: " + updated.error().message);
    }
  }
  if (hasHostname()) {
    printlnMsg("Starting containers...");
    if (auto up = runUp(); !up) {
      return tl::unexpected(prefixedError("Failed to start containers.", up.error()));
    }
  } else {
    printlnMsg("Starting all containers...");
    if (auto up = runUpAll(); !up) {
      return tl::unexpected(prefixedError("Failed to start all containers.", up.error()));
    }
  }
  if (state.siteRequirePortChange > 0) CV_TRY(handleUrlUpdate(state.siteRequirePortChange, false));
  // Said before the hosts file, whose elevated re-run ends this process.
  if (hasHostname()) reporter.Outcome("Site running at " + dh.Options.DockerizeWpSiteUrl);
  return updateHostsFile();
}

Result<void> DockerizeExecutor::exitIfSiteDisabled() const {
  if (!hasHostname()) return {};
  // A site counts as disabled only when its compose file is absent and the disabled compose file
  // sits in that same folder. Without a hostname, or with the compose file present, the check
  // passes.
  std::string composeDir =
      util::NormalizePath(platform::PathString(platform::FsPath(dh.ComposeFilePath).parent_path()));
  if (util::IsFileExists(dh.ComposeFilePath) ||
      !util::IsFileExists(dockerize::DisabledComposeFileIn(composeDir))) {
    return {};
  }
  const std::string& host = dh.Options.DockerizeWpHostname;
  return fail(
      dockerize::Prefixed(fmt::sprintf("Site is disabled: %s\nRun '%s enable %s' to enable it.",
                                       dh.Options.DockerizeWpSiteUrl, appInfo.Name, host)),
      ErrorKind::InvalidInput);
}

Result<void> DockerizeExecutor::handleUninstall() {
  // Refuses with NotFound when the parent working folder is already gone. Otherwise, when crlvn is
  // not running, Down and then runUp are tried with their results ignored, before the user is
  // asked.
  const std::string path = util::GetRelativePath(dh.ParentWorkingPath);
  if (!util::IsDirExists(dh.ParentWorkingPath)) {
    return fail(dockerize::Prefixed("Nothing to uninstall. The environment setup at: " + path +
                                    "\nalready removed."),
                ErrorKind::NotFound);
  }
  if (!dockerize::IsContainerRunning("crlvn")) {
    (void)dh.Down();
    (void)runUp();
  }
  printlnMsg("This will completely remove the environment setup at: " + path +
             "\nAll containers and files will be removed.");
  CV_TRY(confirmed("continue?"));
  CV_TRY(runUnInstall());
  // Like start and restart, uninstall ends with the hosts file update.
  return updateHostsFile();
}

Result<void> DockerizeExecutor::handleGenerateComposeFile() {
  if (!hasHostname()) return missingRequirement("<hostname>", "generate-compose-file");
  // Shows the values stored in .env and asks for consent. It then regenerates the compose file
  // with the external-DB setting taken from .env rather than from this run's flags.
  auto stored = dockerize::LoadEnvFile(dh.WorkingPath);
  if (!stored)
    return fail(dockerize::Prefixed("Failed to load .env file: " + stored.error().message));
  printlnMsg("Configuration from .env:");
  printfMsg(fmt::sprintf("  Container IP    : %s\n", stored->ContainerIP));
  printfMsg(fmt::sprintf("  HTTP Port       : %d\n", stored->HTTPPort));
  printfMsg(fmt::sprintf("  HTTPS Port      : %d\n", stored->HTTPSPort));
  printfMsg(fmt::sprintf("  MariaDB Port    : %d\n", stored->DbPort));
  printfMsg(fmt::sprintf("  Mailpit Port    : %d\n", stored->MailpitHttpPort));
  printfMsg(fmt::sprintf("  PHP Version     : %s\n", stored->PHPVersion));
  printfMsg(fmt::sprintf("  External DB     : %s\n", stored->ExternalDB ? "true" : "false"));
  printfMsg(fmt::sprintf("  Disable Mailpit : %s\n", stored->DisableMailpit ? "true" : "false"));
  printlnMsg("");
  CV_TRY(confirmed("This will regenerate " +
                   platform::PathString(platform::FsPath(dh.ComposeFilePath).filename()) +
                   ". Continue?"));
  dh.Options.IsDockerizeExternalDB = stored->ExternalDB;
  printlnMsg("Regenerating " + util::GetRelativePath(dh.ComposeFilePath));
  if (auto generated = dh.GenerateComposeFile(); !generated) {
    return tl::unexpected(
        prefixedError("Failed to generate docker-compose.yml", generated.error()));
  }
  return {};
}

}  // namespace coralvane::sites
