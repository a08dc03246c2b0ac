// The site commands: add, del, enable, disable and reset.
#include <fmt/printf.h>

#include <filesystem>

#include "dockerize/compose_names.h"
#include "dockerize/container.h"
#include "dockerize/env_file.h"
#include "dockerize/prefixed.h"
#include "platform/fs.h"
#include "sites/dockerize_executor.h"
#include "util/db_failure.h"
#include "util/format.h"
#include "util/path.h"
#include "util/protected_path.h"
#include "util/remove_dir.h"
#include "wpcore/installation.h"

namespace coralvane::sites {
namespace {

namespace fs = std::filesystem;

// Uses the error_code overload of std::filesystem::rename, so a failed rename becomes an Io error
// carrying the system message instead of an exception.
Result<void> renameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(platform::FsPath(from), platform::FsPath(to), ec);
  if (ec) return fail(ec.message(), ErrorKind::Io);
  return {};
}

}  // namespace

// Does nothing for a zero count. A failed WordPress URL update is printed and returned as success,
// so the command goes on without a restart. The restart runs only after a successful update, and
// only when asked for.
Result<void> DockerizeExecutor::handleUrlUpdate(int count, bool restart) {
  if (count == 0) return {};
  printlnMsg(fmt::sprintf("The HTTPS port has been changed to %d", options->DockerizeHttpsPort));
  printlnMsg("Attempting to update the WordPress site URLs");
  if (auto updated = dh.UpdateUrlWordPress(); !updated) {
    printlnMsg(updated.error().message);
    return {};
  }
  if (restart) return runRestart();
  return {};
}

// Starts the containers first, ignoring failure, when the container named by the site slug is not
// running. An existing WordPress installation always ends the command. With the bundled database
// and complete stored credentials, it first tries to connect, so a broken database gets its own
// message pointing at reset. A working connection is closed and the plain "already exists" failure
// follows.
Result<void> DockerizeExecutor::siteAdd() {
  types::Options& d = dh.Options;
  if (!dockerize::IsContainerRunning(dh.SiteSlug)) (void)runUp();
  const std::string source = util::GetRelativePath(dh.WpSourcePath);
  if (wpcore::IsAvailable(dh.WpSourcePath)) {
    if (!d.IsDockerizeExternalDB) {
      auto stored = dockerize::LoadEnvFile(dh.WorkingPath);
      if (stored && !stored->DBName.empty() && !stored->DBUser.empty() &&
          !stored->DBPassword.empty()) {
        types::Options connection;
        connection.DbHost = fmt::sprintf("%s:%d", stored->ContainerIP, stored->DbPort);
        connection.DbName = stored->DBName;
        connection.DbUser = stored->DBUser;
        connection.DbPassword = stored->DBPassword;
        auto session = dbConnect(connection);
        if (!session) {
          // The password setting carries an empty value, so the stored password is not handed to
          // the error explanation.
          const util::DbSettingSources settings = {{
              {"DB_HOST", "--db-host", connection.DbHost, false},
              {"DB_NAME", "--db-name", connection.DbName, false},
              {"DB_USER", "--db-user", connection.DbUser, false},
              {"DB_PASSWORD", "--db-pass", "", false},
          }};
          return fail(
              dockerize::Prefixed(fmt::sprintf(
                  "WordPress is installed at %s but database connection failed.\nerror: cannot "
                  "connect to the database of %s (DB_HOST %s, DB_NAME %s, DB_USER %s): %s\nRun "
                  "'reset' command to clean up and reinstall.",
                  source, util::GetRelativePath(dockerize::EnvFilePath(dh.WorkingPath)),
                  connection.DbHost, connection.DbName, connection.DbUser,
                  util::ExplainDbError(session.error(), settings).reason)),
              session.error().kind);
        }
        session->Close();
      }
    }
    return fail(
        dockerize::Prefixed(fmt::sprintf(
            "Site already exists at %s\nRun 'reset' command if you want to reinstall.", source)),
        ErrorKind::InvalidInput);
  }
  printlnMsg("Installing WordPress site at " + source);
  // The hosts file comes last: its elevated re-run ends this process, so
  // the summary says beforehand what it writes.
  CV_TRY(runInstallWp(true, false));
  printSiteSummary();
  return updateHostsFile();
}

// Reads the site values from dh.Options but the hosts-file choice from options. The certificate
// line has three cases: state.caInstalled, state.caDeclined, or neither, which reports an existing
// authority left as it was.
void DockerizeExecutor::printSiteSummary() {
  const types::Options& d = dh.Options;
  const std::string& url = d.DockerizeWpSiteUrl;
  printSeparator();
  reporter.Outcome("Site ready: " + url);
  printlnMsg("  Admin login : " + url + "/wp-admin/");
  printlnMsg("  Admin user  : " + d.DockerizeWpAdminUser);
  printlnMsg("  Password    : kept in " + dockerize::EnvFilePath(dh.WorkingPath) +
             " (WP_ADMIN_PASSWORD)");
  if (!d.IsDockerizeDisableMailpit) {
    printlnMsg(fmt::sprintf("  Mailpit     : http://%s:%d", d.DockerizeContainerIP,
                            d.DockerizeMailpitHttpPort));
  }
  printlnMsg("Changes to this system:");
  if (options->DockerizeSkipUpdateHostsFile) {
    printlnMsg("  Hosts file  : not changed (--skip-update-hosts-file)");
  } else {
    printlnMsg(fmt::sprintf("  Hosts file  : %s maps %s to %s", dh.HostsFilePath,
                            d.DockerizeWpHostname, d.DockerizeContainerIP));
  }
  const std::string ca = dh.getMkcertCAPath();
  if (state.caInstalled) {
    printlnMsg("  Certificate authority: installed into the system's trust store (" + ca + ")");
  } else if (state.caDeclined) {
    printlnMsg(
        "  Certificate authority: not installed; browsers warn about the site's "
        "certificate");
  } else {
    printlnMsg("  Certificate authority: in place from before (" + ca + "), not changed");
  }
  printSeparator();
}

// A site without a host name is a silent no-op. Confirmation is asked only when the site directory
// exists, and the protected-path refusal comes after the answer. A failure to stop the containers
// does not end the command, and the hosts file is updated only after the directory is removed.
Result<void> DockerizeExecutor::siteDel() {
  if (!hasHostname()) return {};
  const bool exists = util::IsDirExists(dh.WorkingPath);
  const std::string shown = util::GetRelativePath(dh.WorkingPath);
  if (exists) {
    printlnMsg(fmt::sprintf(
        "This will remove container and the WordPress site at: %s\nAll related files will be "
        "permanently deleted.",
        shown));
    CV_TRY(confirmed("Continue?"));
  }
  if (exists && util::IsProtectedPath(dh.WorkingPath)) {
    return fail("error: Cannot remove -- WordPress root path is protected: " + dh.WorkingPath,
                ErrorKind::InvalidInput);
  }
  (void)runDown();
  printlnMsg("Removing container path: " + shown);
  util::CountResult removed = util::RemoveDir(dh.WorkingPath);
  if (!removed.ok()) {
    return fail("Failed to remove container path: " + shown + ": " + removed.error->message,
                removed.error->kind);
  }
  CV_TRY(updateHostsFile());
  printlnMsg(fmt::sprintf("Site %s deleted successfully.", dh.Options.DockerizeWpHostname));
  return {};
}

// A site counts as disabled when its compose file sits under the disabled name. Enabling renames
// it back, then starts the containers; if the start fails, the file stays renamed, so the site is
// enabled but not running.
Result<void> DockerizeExecutor::siteEnable() {
  const std::string& url = dh.Options.DockerizeWpSiteUrl;
  printlnMsg("Enabling site: " + url);
  const std::string disabled = dockerize::DisabledComposeFile(dh.ComposeFilePath);
  if (!util::IsFileExists(disabled)) {
    return fail(
        dockerize::Prefixed("Site is already enabled or " +
                            std::string(dockerize::DisabledComposeFileName) + " not found: " + url),
        ErrorKind::InvalidInput);
  }
  if (auto renamed = renameFile(disabled, dh.ComposeFilePath); !renamed) {
    return fail(
        dockerize::Prefixed("Failed to rename " + std::string(dockerize::DisabledComposeFileName) +
                            ": " + renamed.error().message),
        ErrorKind::Io);
  }
  printlnMsg("Starting containers...");
  if (auto up = dh.Up(); !up) {
    return fail(dockerize::Prefixed("Failed to start containers: " + up.error().message),
                up.error().kind);
  }
  printlnMsg("Site enabled successfully: " + url);
  return {};
}

Result<void> DockerizeExecutor::siteDisable() {
  const std::string& url = dh.Options.DockerizeWpSiteUrl;
  printlnMsg("Disabling site: " + url);
  const std::string disabled = dockerize::DisabledComposeFile(dh.ComposeFilePath);
  // A missing compose file is reported as already disabled when the disabled copy exists, and as
  // not found otherwise.
  if (!util::IsFileExists(dh.ComposeFilePath)) {
    if (util::IsFileExists(disabled)) {
      return fail(dockerize::Prefixed("Site is already disabled: " + url), ErrorKind::InvalidInput);
    }
    return fail(dockerize::Prefixed("docker-compose.yml not found: " + url), ErrorKind::NotFound);
  }
  printlnMsg("Stopping containers...");
  (void)dh.Down();
  // The containers are stopped, ignoring failure, while the compose file still has its normal
  // name; only then is it renamed away.
  if (auto renamed = renameFile(dh.ComposeFilePath, disabled); !renamed) {
    return fail(
        dockerize::Prefixed("Failed to rename docker-compose.yml: " + renamed.error().message),
        ErrorKind::Io);
  }
  printlnMsg("Site disabled successfully: " + url);
  return {};
}

// Needs the compose file under either name and a yes. A disabled site is enabled for the reinstall
// and disabled again afterwards. An existing env file is reused and only a missing one is
// regenerated, and the hosts file is updated last.
Result<void> DockerizeExecutor::siteReset() {
  const std::string& url = dh.Options.DockerizeWpSiteUrl;
  printlnMsg("Resetting site: " + url);
  const std::string disabled = dockerize::DisabledComposeFile(dh.ComposeFilePath);
  const bool composeExists = util::IsFileExists(dh.ComposeFilePath);
  const bool disabledExists = util::IsFileExists(disabled);
  if (!composeExists && !disabledExists) {
    return fail(dockerize::Prefixed("Site not found: " + url), ErrorKind::NotFound);
  }
  // Its yes may destroy data, so nobody answering is a no.
  CV_TRY(confirmed(
      "Are you sure you want to reset this site?\nThis action will reinstall WordPress and may "
      "remove existing data.\nContinue?"));
  // Only the disabled name being present means disabled: with both files present, the site is
  // treated as enabled and left enabled.
  const bool wasDisabled = disabledExists && !composeExists;
  if (wasDisabled) {
    printlnMsg("Enabling site before reset...");
    if (auto renamed = renameFile(disabled, dh.ComposeFilePath); !renamed) {
      return fail(dockerize::Prefixed("Failed to enable site: " + renamed.error().message),
                  ErrorKind::Io);
    }
  }
  printlnMsg("Resetting WordPress installation...");
  const std::string envFile = dockerize::EnvFilePath(dh.WorkingPath);
  if (util::IsFileExists(envFile)) {
    printlnMsg("Using existing configuration from " + util::GetRelativePath(envFile));
  } else {
    printlnMsg("Regenerating " + util::GetRelativePath(envFile) + "...");
    if (auto written = dh.GenerateEnvFile(); !written) {
      return fail(dockerize::Prefixed("Failed to generate .env file: " + written.error().message),
                  written.error().kind);
    }
  }
  // The hosts file comes last: its elevated re-run ends this process.
  CV_TRY(runInstallWp(false, false));
  // A failure in runInstallWp returns before this point, leaving a formerly disabled site enabled.
  if (wasDisabled) {
    printlnMsg("Restoring disabled state...");
    (void)dh.Down();
    if (auto renamed = renameFile(dh.ComposeFilePath, disabled); !renamed) {
      return fail(
          dockerize::Prefixed("Failed to restore disabled state: " + renamed.error().message),
          ErrorKind::Io);
    }
  }
  printlnMsg("Site reset successfully: " + url);
  return updateHostsFile();
}

}  // namespace coralvane::sites
