// One site's Docker environment: a private copy of the command options and
// every path of the site's directory tree, and the generators and container
// operations that work on them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "dockerize/db_session.h"
#include "dockerize/env_file.h"
#include "dockerize/files.h"
#include "types/app_info.h"
#include "types/options.h"

namespace coralvane::dockerize {

// The variables through which docker-wp-install receives the passwords.
inline constexpr const char* kWpDbPassVariable = "CRLVN_WP_DB_PASS";
inline constexpr const char* kWpAdminPassVariable = "CRLVN_WP_ADMIN_PASS";

// Installs mkcert's local certificate authority; given the tool's path.
// Empty when no installation is wanted.
using InstallCACallback = std::function<Result<void>(const std::string& mkcertPath)>;

// An image as repository and tag.
struct DockerImage {
  std::string Repository;
  std::string Tag;
  // repository + ":" + tag
  std::string Name() const { return Repository + ":" + Tag; }
};

// A host name and the document root of the nginx server file that named it.
using HostRootMap = std::map<std::string, std::string>;

struct Dockerize {
  types::Options Options;
  // The program's name (the folder of every site), version, build time and
  // address, handed in by the caller.
  types::AppInfo App;
  std::string WorkingPath;
  std::string ParentWorkingPath;
  std::string StackPath;
  std::string WpSourcePath;
  std::string WpTargetPath;
  std::string ConfigPath;
  std::string PhpConfigPath;
  std::string PhpDockerFilePath;
  std::string PhpDataPath;
  std::string NginxConfigPath;
  std::string NginxSiteConfigPath;
  std::string MariadbConfigPath;
  std::string MariadbDataPath;
  std::string AppBindSourcePath;
  std::string AppBindTargetPath;
  std::string DataPath;
  std::string MailPitDataPath;
  std::string WpCliDataPath;
  std::string ComposeFilePath;
  std::string SharedDockerPath;
  std::string CliScriptsPath;
  std::string MysqlClientCnfPath;
  bool IsUpDownQuiet = false;
  std::string SiteSlug;

  // The system hosts file that UpdateHostsFile rewrites: the platform's
  // default unless CRLVNCLI_HOSTS_FILE names another file.
  std::string HostsFilePath;
  // SHA-256 digest (hex) the Coral Vane Pro package must have to be fetched
  // and unpacked; from CRLVNCLI_PRO_SHA256, no default.
  std::string ProPackageSha256;

  // ---- Layout -----------------------------------------------------------

  // Derives every path from the options' host name and working directory
  // and writes WorkingPath and ComposeFilePath back into Options. Fails with
  // "failed to determine site path" when the home directory is needed and
  // unknown, "failed to get absolute path: ..." for the compose-file option.
  Result<void> SetWorkingPath();
  // The twelve directories of the environment, in creation order.
  std::vector<std::string> GetEnvDirs() const;
  // Creates GetEnvDirs (0755, with parents); stops at the first failure with
  // "failed to create directory DIR: ...".
  Result<void> SetupEnvDirs() const;
  // Who a key that a container reads through its bind mount belongs to: the
  // containers' user (RunUserId:RunGroupId) when this process may give
  // files away (it runs elevated), else this process's own user.
  FileOwner ContainerFileOwner() const;
  // "crlvn-" + SiteSlug, or with a service base name such as "crlvn-php"
  // "crlvn-" + SiteSlug + "-php".
  std::string GetContainerName(const std::string& service = "") const;

  // ---- Environment file ---------------------------------------------------

  // Builds the record from the options and writes WorkingPath/.env (0600).
  Result<EnvConfig> GenerateEnvFile() const;

  // ---- Compose file -------------------------------------------------------

  // Renders the project, has Docker Compose validate and normalise it and
  // stores the result under a two-line header. The earlier file stays on
  // every failure.
  Result<void> GenerateComposeFile() const;
  // The rendered project before validation (YAML text).
  std::string RenderComposeProject() const;
  // The values of the compose file read back (see compose_read.h); empty
  // when neither the file nor its disabled form can be read. A line the
  // reader had to stop at is named in *scanError (when given); what came
  // before it is returned.
  std::map<std::string, std::string> GetChangesDataFromComposeFile(
      bool withVolumes, std::string* scanError = nullptr) const;

  // ---- nginx ----------------------------------------------------------------

  // Writes the static configuration, snippets and dhparam.pem.
  Result<void> GenerateNginxFiles() const;
  // Writes snippets/self-signed.conf naming a locally trusted certificate of
  // the host, or the fallback certificate when none can be issued.
  Result<void> GenerateNginxSslConfig(const InstallCACallback& installCA);
  // Writes the server file of a host (the option's host name when empty).
  Result<void> GenerateNginxSiteConfig(const InstallCACallback& installCA,
                                       const std::string& hostname = "");
  // Rewrites every server file of the site.
  Result<void> UpdateExistingSiteConfigs();

  // ---- Certificates -------------------------------------------------------

  // Makes sure the mkcert tool exists under the stack directory: a copy of
  // a new enough system mkcert, else the pinned release, downloaded and
  // checked against its known digest.
  Result<void> DownloadMkcert() const;
  // Issues HOST.crt and HOST.key into certDir unless both exist.
  Result<void> GenerateMkcertCerts(const std::string& hostname, const std::string& certDir,
                                   const InstallCACallback& installCA) const;
  // ROOT/stack/mkcert, ROOT/stack/mkcert/bin/mkcert[.exe], ROOT/stack/mkcert/ca.
  std::string getMkcertDataPath() const;
  std::string getMkcertPath() const;
  std::string getMkcertCAPath() const;

  // ---- PHP and MariaDB ------------------------------------------------------

  // Writes the PHP configuration and the shared provisioning scripts.
  Result<void> GeneratePhpFiles() const;
  // Writes mysqld.cnf and makes sure the site's TLS set exists.
  Result<void> GenerateMariadbFiles() const;

  // ---- Hosts file and discovery ---------------------------------------------

  // Host names of the site's own nginx server files and their roots.
  Result<HostRootMap> GetHostRootPathFromNginxConfigs() const;
  // Host names of every site below ROOT/sites.
  Result<HostRootMap> GetHostRootPathFromParentNginxConfigs() const;
  // The site's own names whose top-level domain is supported.
  Result<std::vector<std::string>> GetLocalHostFromNginxConfigs() const;
  // Rewrites the managed block of the hosts file (backup first).
  Result<void> UpdateHostsFile() const;

  // ---- Container control ----------------------------------------------------

  std::vector<DockerImage> GetRequiredImages() const;
  // Runs the validated compose command on the site's compose file with the
  // terminal attached, `environment` added to its own; the result is its
  // exit status.
  Result<void> runDockerCompose(
      const std::vector<std::string>& args,
      const std::map<std::string, std::optional<std::string>>& environment = {}) const;
  Result<void> Up() const;
  Result<void> Down() const;
  Result<void> Restart() const;
  Result<void> UpAll(const std::vector<std::string>& skipHosts) const;
  Result<void> DownAll() const;
  Result<void> RestartAll(const std::vector<std::string>& skipHosts) const;
  Result<void> OpenShell() const;
  bool IsSupportedPHPVersion() const;
  // Records the program's build time in ROOT/.buildtime; true when it
  // differed from the stored one.
  Result<bool> CheckBuildTimeSync() const;

  // ---- WordPress provisioning -----------------------------------------------

  // Points the options' database connection at the site's database
  // (RestoreDbOptions from the Docker options).
  void setupDatabaseOptions();
  // Creates the site's database and user in its MariaDB container as root:
  // ten connection attempts after a first wait of 3 s, 2 s apart.
  Result<void> SetupDb(const DbConnector& connect, const Sleeper& sleep = RealSleep);
  // Connects with the site's credentials and checks the database name.
  Result<void> CheckDatabaseConnection(const DbConnector& connect);
  // The arguments of docker-wp-install; never a password (see
  // installWordPressSecrets).
  std::vector<std::string> installWordPressArgs() const;
  // The passwords docker-wp-install reads from its environment, by variable.
  std::map<std::string, std::string> installWordPressSecrets() const;
  // Runs docker-wp-install in the PHP container with the stored credentials;
  // the passwords travel in docker's environment, so no process list shows
  // them.
  Result<void> InstallWordPress();
  Result<void> UpdateUrlWordPress() const;
  Result<void> DownloadCoralVanePro() const;
  // "exec --no-TTY <WP-CLI env> [-e NAME]... <php container>
  // /usr/libexec/cli/SCRIPT ARGS...": an argument vector, no shell; each
  // NAME hands that variable of docker's environment to the script.
  std::vector<std::string> containerCommandArgs(
      const std::string& script, const std::vector<std::string>& scriptArgs,
      const std::vector<std::string>& passedVariables = {}) const;
};

// A Dockerize over a copy of the options; SetWorkingPath completes it.
Dockerize NewDockerize(const types::Options& options, const types::AppInfo& app);

// ---- Package functions of the layout ----------------------------------------

// The site directory of a host below the base directory (the home
// directory when empty): BASE/APP/sites/HOST, APP being the program's name;
// empty when the home directory is needed and unknown.
std::string GetSitePath(const std::string& hostname, const std::string& baseDir,
                        const std::string& appName);
// The host name of a path inside some APP/sites/HOST; empty otherwise.
std::string ExtractHostnameFromSitePath(const std::string& path, const std::string& appName);
// The site directory containing the path; empty otherwise.
std::string GetSitePathFromPath(const std::string& path, const std::string& appName);
// SITE_URL of the environment file of the site containing the path.
std::string GetSiteUrlFromPath(const std::string& path, const std::string& appName);
// Lower case, dots to dashes, only a-z 0-9 and single inner dashes.
std::string HostnameToSlug(const std::string& hostname);
// An https URL with the port set (dropped for 443); other URLs unchanged.
std::string BuildSiteUrlWithPort(const std::string& url, int httpsPort);

// The PHP versions offered, in order.
const std::vector<std::string>& SupportedPHPVersions();

}  // namespace coralvane::dockerize
