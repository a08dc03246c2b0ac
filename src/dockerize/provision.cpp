/*
 * Builds and runs the provisioning commands that execute scripts inside the PHP container through
 * docker compose. containerCommandArgs produces the shared exec argument list. InstallWordPress,
 * UpdateUrlWordPress and DownloadCoralVanePro each choose a script under /usr/libexec/cli/ and its
 * flags. Passwords are passed as environment variable names on the command line, while their
 * values go to runDockerCompose separately.
 */
#include <fmt/format.h>

#include "dockerize/dockerize.h"
#include "dockerize/env_file.h"
#include "dockerize/wp_cli_env.h"
#include "util/debug.h"

namespace coralvane::dockerize {
namespace {

constexpr const char* kCliDir = "/usr/libexec/cli/";
constexpr const char* kProPackagePath = "/wp-cli/coral-vane-pro.zip";

}  // namespace

std::vector<std::string> Dockerize::containerCommandArgs(
    const std::string& script, const std::vector<std::string>& scriptArgs,
    const std::vector<std::string>& passedVariables) const {
  // The resulting shape is: exec --no-TTY, the WP-CLI -e pairs, one "-e NAME" per passed variable,
  // the PHP container, the script path, then the script's arguments.
  std::vector<std::string> args = {"exec", "--no-TTY"};
  for (const std::string& arg : getWpCliEnvVars(App)) args.push_back(arg);
  // By name only: the value comes from docker's own environment.
  for (const std::string& name : passedVariables) {
    args.push_back("-e");
    args.push_back(name);
  }
  args.push_back(GetContainerName("crlvn-php"));
  // kCliDir ends in '/', so "docker-wp-install" becomes /usr/libexec/cli/docker-wp-install.
  args.push_back(kCliDir + script);
  args.insert(args.end(), scriptArgs.begin(), scriptArgs.end());
  return args;
}

std::map<std::string, std::string> Dockerize::installWordPressSecrets() const {
  return {{kWpDbPassVariable, Options.DockerizeWpDbPass},
          {kWpAdminPassVariable, Options.DockerizeWpAdminPass}};
}

std::vector<std::string> Dockerize::installWordPressArgs() const {
  const types::DockerizeOptions& o = Options;
  std::vector<std::string> args = {
      "--path=" + WpTargetPath,
      "--url=" + o.DockerizeWpSiteUrl,
      "--db-name=" + o.DockerizeWpDbName,
      "--db-user=" + o.DockerizeWpDbUser,
      "--db-host=" + o.DockerizeWpDbHost,
      "--db-prefix=" + o.DockerizeWpDbPrefix,
      "--admin-user=" + o.DockerizeWpAdminUser,
      "--admin-email=" + o.DockerizeWpAdminEmail,
      "--wp=" + o.DockerizeVersionWP,
      "--user-agent=" + UserAgent(App),
      "--container-ip=" + o.DockerizeContainerIP,
  };
  // The default port is left out; port 3307 adds --host-db-port=3307.
  if (o.DockerizeMariadbPort != 3306) {
    args.push_back(fmt::format("--host-db-port={}", o.DockerizeMariadbPort));
  }
  if (!o.IsDockerizeDisableMailpit) {
    args.push_back(fmt::format("--mailpit-url=http://{}:{}", o.DockerizeContainerIP,
                               o.DockerizeMailpitHttpPort));
  }
  if (o.IsDockerizeWpDbUseSSL) args.push_back("--db-ssl");
  if (o.IsDockerizeWpMultisite) args.push_back("--multisite");
  if (!ProPackageSha256.empty()) args.push_back("--pro-sha256=" + ProPackageSha256);
  return args;
}

Result<void> Dockerize::InstallWordPress() {
  // A reinstall uses the credentials stored with the site.
  if (auto stored = LoadEnvFile(WorkingPath)) TakeStoredCredentials(Options, *stored);
  const std::map<std::string, std::string> secrets = installWordPressSecrets();
  std::vector<std::string> names;
  std::map<std::string, std::optional<std::string>> environment;
  // Each secret's name goes into the argument list and its value into the environment handed to
  // runDockerCompose, so the passwords are never among the arguments.
  for (const auto& [name, value] : secrets) {
    names.push_back(name);
    environment[name] = value;
  }
  return runDockerCompose(containerCommandArgs("docker-wp-install", installWordPressArgs(), names),
                          environment);
}

Result<void> Dockerize::UpdateUrlWordPress() const {
  // The container step runs first; if it fails, the .env file keeps the old URL.
  CV_TRY(runDockerCompose(containerCommandArgs(
      "docker-wp-update-url",
      {"--path=" + AppBindTargetPath, fmt::format("--port={}", Options.DockerizeHttpsPort)})));
  auto updated = UpdateSiteUrlInEnvFile(
      WorkingPath, BuildSiteUrlWithPort(Options.DockerizeWpSiteUrl, Options.DockerizeHttpsPort));
  if (!updated) return wrap("failed to update .env file: ", updated.error());
  return {};
}

Result<void> Dockerize::DownloadCoralVanePro() const {
  // The package becomes code that WordPress runs, so it is fetched only
  // when the digest it must have is known.
  if (ProPackageSha256.empty()) {
    return fail("no SHA-256 digest configured for the Coral Vane Pro package (CRLVNCLI_PRO_SHA256)",
                ErrorKind::NotFound);
  }
  std::vector<std::string> args = {"--user-agent=" + UserAgent(App),
                                   std::string("--output=") + kProPackagePath,
                                   "--sha256=" + ProPackageSha256};
  // The script's debug output follows this process's debug switch.
  if (util::IsDebugEnabled()) args.push_back("--debug=true");
  return runDockerCompose(containerCommandArgs("docker-wp-download", args));
}

}  // namespace coralvane::dockerize
