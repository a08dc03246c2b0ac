// Preparing a site's environment, installing WordPress into it, and
// removing the whole Docker environment.
#include <fmt/printf.h>

#include <filesystem>

#include "dockerize/addresses.h"
#include "dockerize/env_file.h"
#include "dockerize/prefixed.h"
#include "env/env.h"
#include "platform/fs.h"
#include "sites/dockerize_executor.h"
#include "util/db_failure.h"
#include "util/debug.h"
#include "util/format.h"
#include "util/path.h"
#include "util/protected_path.h"
#include "util/remove_dir.h"
#include "util/strings.h"
#include "wpcore/installation.h"

namespace coralvane::sites {
namespace {

// Ends a step: message + ": " + error, prefixed.
Result<void> stepFailed(const std::string& message, const Error& cause) {
  // Only the text changes: the step's message and the cause are joined, then prefixed. The cause's
  // kind and code pass through unchanged. For example, "Failed to generate PHP files" with the
  // cause "permission denied" becomes Prefixed("Failed to generate PHP files: permission denied").
  return fail(dockerize::Prefixed(message + ": " + cause.message), cause.kind, cause.code);
}

// Evaluates expr once and, on failure, returns from the enclosing function, so it fits only
// functions returning Result<void>. The do/while(0) wrapper makes it one statement, safe after an
// unbraced if.
#define CV_STEP(message, expr)                                                   \
  do {                                                                           \
    auto cv_step_result_ = (expr);                                               \
    if (!cv_step_result_) return stepFailed((message), cv_step_result_.error()); \
  } while (0)

}  // namespace

// The order is: stop the site, create folders, settle the container address and .env, reload
// stored credentials, fetch mkcert, write config and compose files, pull images, then follow any
// HTTPS port change.
Result<void> DockerizeExecutor::runInstall() {
  types::Options& d = dh.Options;
  // An empty URL or "default.default" means no site was named, so this returns success without
  // touching anything.
  if (d.DockerizeWpSiteUrl.empty() || d.DockerizeWpSiteUrl == "default.default") {
    util::Debugf("dockerize.runInstall: Site URL empty");
    return {};
  }
  (void)dh.Down();
  printlnMsg("Setup environment at " + util::GetRelativePath(dh.WorkingPath));
  CV_STEP("Failed to create required directories", dh.SetupEnvDirs());

  // The address stays exactly as requested when the user gave one, or when the macOS test variable
  // is "1" together with the skip flag. Otherwise it may be moved to a free one.
  const bool keepAddress =
      (env::Get("CRLVNCLI_MACOS_IP_TEST") == "1" && d.IsDockerizeSkipMacOSAutoIP) ||
      state.isContainerIpCustom;
  // Writes both option sets, so the handler and the executor agree on the address used by later
  // steps.
  auto apply = [&](const std::string& ip) {
    d.DockerizeContainerIP = ip;
    options->DockerizeContainerIP = ip;
  };
  // With an existing .env, the stored address is the starting point; without one, the address in
  // the options is.
  if (util::IsFileExists(dockerize::EnvFilePath(dh.WorkingPath))) {
    auto stored = dockerize::LoadEnvFile(dh.WorkingPath);
    if (stored && !stored->ContainerIP.empty()) {
      if (keepAddress) {
        apply(stored->ContainerIP);
      } else if (auto next = dockerize::GetNextAvailableIP(stored->ContainerIP)) {
        if (*next == stored->ContainerIP) {
          apply(*next);
        } else {
          printlnMsg(fmt::sprintf("Container IP %s is in use, switching to %s", stored->ContainerIP,
                                  *next));
          apply(*next);
          // The .env is rewritten so later runs start from the new address. A write failure only
          // warns; this run goes on with the new address in memory.
          if (auto written = dh.GenerateEnvFile(); !written) {
            printlnMsg("Warning: Failed to update .env file with new IP: " +
                       written.error().message);
          }
        }
      }
    }
  } else {
    if (!keepAddress) {
      const std::string requested = d.DockerizeContainerIP;
      // The parent path and host name let the check say whether another site or an outside service
      // holds the address. The reason text is chosen from that.
      auto checked = dockerize::GetNextAvailableIPWithDetails(requested, dh.ParentWorkingPath,
                                                              d.DockerizeWpHostname);
      // A failed check, or one that returns the same address, leaves the requested address
      // unchanged and prints nothing.
      if (checked && checked->AvailableIP != requested) {
        const char* reason = "is in use";
        if (checked->ConflictReason == dockerize::IPConflictReason::UsedBySite) {
          reason = "is in use by another site";
        } else if (checked->ConflictReason == dockerize::IPConflictReason::ExternalService) {
          reason = "is in use by external service";
        }
        printlnMsg(fmt::sprintf("Container IP %s %s, switching to %s", requested, reason,
                                checked->AvailableIP));
        apply(checked->AvailableIP);
      }
    }
    // The .env is written here whether or not the address moved, since none existed before.
    if (auto written = dh.GenerateEnvFile(); !written) {
      printlnMsg("Warning: Failed to generate .env file: " + written.error().message);
    }
  }
  // Credentials stored with the site win over generated ones.
  reloadEnvFileToOptions();

  // The first mkcert failure ends the run, with "Failed to download mkcert: " plus the error.
  CV_TRY(runWithSpinner([this] { return dh.DownloadMkcert(); },
                        dockerize::Prefixed("Downloading mkcert..."), "Failed to download mkcert"));
  CV_TRY(genereateContainerConfig());
  CV_STEP("Failed to create required directories", dh.SetupEnvDirs());
  printlnMsg("Generating Docker Compose file at " + util::GetRelativePath(dh.ComposeFilePath));
  CV_STEP("Failed to generate docker-compose.yml", dh.GenerateComposeFile());
  // Images are pulled only after the compose file exists, since it names what the site needs.
  CV_TRY(pullImages());
  // A positive count means this run changed the HTTPS port. The WordPress URLs are updated without
  // a restart (false).
  if (state.siteRequirePortChange > 0) CV_TRY(handleUrlUpdate(state.siteRequirePortChange, false));
  CV_TRY(runWithSpinner([this] { return dh.DownloadMkcert(); },
                        dockerize::Prefixed("Downloading mkcert..."),
                        "Skipped.. failed to download mkcert"));
  printlnMsg("Environment setup completed.");
  return {};
}

// Writes PHP, NGINX, SSL (only with a host name) and MariaDB files in that order; the first
// failure stops the rest.
Result<void> DockerizeExecutor::genereateContainerConfig() {
  printlnMsg("Regenerating Docker-related files at " + util::GetRelativePath(dh.ConfigPath));
  CV_STEP("Failed to generate PHP files", dh.GeneratePhpFiles());
  CV_STEP("Failed to generate NGINX files", dh.GenerateNginxFiles());
  if (!dh.Options.DockerizeWpHostname.empty()) {
    CV_STEP("Failed to generate NGINX SSL config", dh.GenerateNginxSslConfig(installCACallback()));
  }
  CV_STEP("Failed to generate MariaDB files", dh.GenerateMariadbFiles());
  return {};
}

// Rewrites the site's NGINX and PHP files, restarts, checks or creates the database, confirms a
// reinstall, installs WordPress, then updates the hosts file unless told not to.
Result<void> DockerizeExecutor::runInstallWp(bool regenerateCompose, bool updateHosts) {
  types::Options& d = dh.Options;
  // Measured before any file is written, so the reinstall prompt reflects what was there before
  // this run.
  const bool existed = wpcore::IsAvailable(dh.WpSourcePath);
  CV_STEP("Failed to generate NGINX site config", dh.GenerateNginxSiteConfig(installCACallback()));
  CV_STEP("Failed to generate PHP files", dh.GeneratePhpFiles());
  // The package is asked for by naming the digest it must have; without
  // one the user did not ask, and hears nothing about it.
  if (!dh.ProPackageSha256.empty()) {
    // A failed download is not fatal. ClearLine first removes any partial status line before the
    // notice.
    if (auto pro = dh.DownloadCoralVanePro(); !pro) {
      reporter.ClearLine();
      printlnMsg("Skipped Coral Vane Pro download, " + pro.error().message);
    }
  }
  if (regenerateCompose) {
    CV_STEP("Failed to generate docker-compose.yml", dh.GenerateComposeFile());
  }
  // The containers restart with the regenerated files before the database is checked or set up.
  CV_TRY(runRestart());

  // On a failed check, the external flag is cleared, the .env is deleted and written again without
  // it, and the run ends with a Database error.
  if (d.IsDockerizeExternalDB) {
    printlnMsg("Validating external database connection...");
    auto checked = dh.CheckDatabaseConnection(dbConnect);
    reporter.ClearLine();
    if (!checked) {
      // The next reset creates a local database instead.
      d.IsDockerizeExternalDB = false;
      std::error_code ec;
      // The error_code form does not throw; a file that is already gone is not worth a warning.
      std::filesystem::remove(platform::FsPath(dockerize::EnvFilePath(dh.WorkingPath)), ec);
      if (ec && ec != std::errc::no_such_file_or_directory) {
        printlnMsg("Warning: Failed to remove .env file: " + ec.message());
      }
      if (auto written = dh.GenerateEnvFile(); written) {
        printlnMsg("Updated .env file (removed EXTERNAL_DB)");
      } else {
        printlnMsg("Warning: Failed to regenerate .env file: " + written.error().message);
      }
      // The password is passed as empty so it never appears in the failure description.
      const util::DbSettingSources settings = {{
          {"DB_HOST", "--db-host", d.DockerizeWpDbHost, false},
          {"DB_NAME", "--db-name", d.DockerizeWpDbName, false},
          {"DB_USER", "--db-user", d.DockerizeWpDbUser, false},
          {"DB_PASSWORD", "--db-pass", "", false},
      }};
      const std::string headline = util::DescribeDbFailure(
          "cannot connect to the external database",
          util::GetRelativePath(dockerize::EnvFilePath(dh.WorkingPath)), settings, checked.error());
      return fail(
          fmt::sprintf("error: %s\n\nConnection details:\n  Host: "
                       "%s\n  Database: %s\n  User: %s\n\nPlease ensure:\n  - Database server is "
                       "running and accessible\n  - Database credentials are correct (check .env "
                       "file)\n  - Database exists on the server",
                       headline, d.DockerizeWpDbHost, d.DockerizeWpDbName, d.DockerizeWpDbUser),
          ErrorKind::Database);
    }
  } else {
    // The name is copied before the spinner messages are built; SetupDb opens its connections
    // through dbConnect.
    const std::string name = d.DockerizeWpDbName;
    CV_TRY(runWithSpinner([this] { return dh.SetupDb(dbConnect); },
                          dockerize::Prefixed("Checking database: " + name + "..."),
                          "Failed to set up database: " + name));
    reporter.ClearLine();
  }

  // Asks only when WordPress was present before this run and --yes was not given. A no or a
  // time-out returns "Cancelled." and installs nothing.
  if (existed && !options->IsConfirmYes) {
    printSeparator();
    printlnMsg(fmt::sprintf("WordPress site \"%s\" is already installed:", d.DockerizeWpSiteUrl));
    printSeparator();
    CV_TRY(confirmed("The next action will reinstall the existing WordPress site. Continue?"));
  }
  if (!d.DockerizeWpSiteUrl.empty()) {
    CV_STEP("Failed to install WordPress", dh.InstallWordPress());
    // The SSL config is written again after the install, as after a fresh NGINX site config.
    CV_STEP("Failed to generate NGINX SSL config", dh.GenerateNginxSslConfig(installCACallback()));
  }
  if (state.siteRequirePortChange > 0) CV_TRY(handleUrlUpdate(state.siteRequirePortChange, false));
  return updateHosts ? updateHostsFile() : Result<void>{};
}

// Three guards run before anything is deleted: the folder exists, its last component is the
// application name, and it is not a protected path.
Result<void> DockerizeExecutor::runUnInstall() {
  const std::string root = util::GetRelativePath(dh.ParentWorkingPath);
  if (!util::IsDirExists(dh.ParentWorkingPath)) {
    return fail(dockerize::Prefixed("error: Dockerize path does not exist: " + root),
                ErrorKind::NotFound);
  }
  // The whole tree goes: only a folder named after the application is
  // taken for an environment root, not any path that mentions the name.
  if (platform::PathString(platform::FsPath(dh.ParentWorkingPath).filename()) != appInfo.Name) {
    // For example, with the name "app", ".../app" passes, while ".../app-data" or ".../app/sites"
    // stop here with InvalidInput.
    return fail(
        dockerize::Prefixed(fmt::sprintf("error: Invalid Dockerize path (its last folder must be "
                                         "named '%s'): %s",
                                         appInfo.Name, root)),
        ErrorKind::InvalidInput);
  }
  if (util::IsProtectedPath(dh.ParentWorkingPath)) {
    return fail("error: Cannot remove -- Dockerize path is protected: " + root,
                ErrorKind::InvalidInput);
  }
  printlnMsg("Removing Dockerize setup at " + root);
  (void)runDownAll();
  // Containers are stopped first, ignoring errors, and then the whole tree is removed. A removal
  // failure keeps the kind reported by RemoveDir.
  util::CountResult removed = util::RemoveDir(dh.ParentWorkingPath);
  if (!removed.ok()) {
    return fail("Failed to remove Dockerize directory: " + root + ": " + removed.error->message,
                removed.error->kind);
  }
  printlnMsg("Dockerize setup removed successfully: " + root);
  return {};
}

}  // namespace coralvane::sites
