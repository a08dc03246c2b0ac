/*
 * Writes the PHP and MariaDB container files of a site from embedded templates. GeneratePhpFiles
 * renders the PHP configuration with the PHP and Mailpit container names, then adds the shared CLI
 * scripts and the MySQL client options. GenerateMariadbFiles writes the server configuration and
 * makes sure TLS certificates exist for the site's IP and the MariaDB container name.
 */
#include "dockerize/certs.h"
#include "dockerize/dockerize.h"
#include "dockerize/embedded_files.h"
#include "dockerize/files.h"
#include "util/dir_entries.h"
#include "util/path.h"

namespace coralvane::dockerize {

namespace {

// The shared provisioning scripts and client options of every site.
Result<void> generatePhpDockerFileScripts(const Dockerize& d) {
  auto made = util::MakeDirs(d.CliScriptsPath);
  if (!made) {
    return wrap("failed to create cli scripts directory " + d.CliScriptsPath + ": ", made.error());
  }
  for (const char* script :
       {"docker-wp-install", "docker-wp-update-url", "docker-wp-download", "docker-lib"}) {
    // Mode 0755, because the provisioning commands run these scripts by path inside the PHP
    // container.
    CV_TRY(writeTemplate(std::string("cli/") + script, d.CliScriptsPath + "/" + script, {}, 0755));
  }
  return writeTemplate("mariadb/docker-mysql-client.cnf", d.MysqlClientCnfPath, {}, 0644);
}

}  // namespace

Result<void> Dockerize::GeneratePhpFiles() const {
  const std::string dir = PhpConfigPath + "/config";
  CV_TRY(makeDirectory(dir));
  // Both names come from GetContainerName, so the rendered files refer to this site's own
  // containers.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"CONTAINER_PHP", GetContainerName("crlvn-php")},
      {"CONTAINER_MAILPIT", GetContainerName("crlvn-mailpit")}};
  for (const char* file :
       {"php.ini", "ext-xdebug.ini", "ext-redis.ini", "pool-www.conf", "mailpit-msmtprc"}) {
    CV_TRY(writeTemplate(std::string("php/") + file, dir + "/" + file, values, 0644));
  }
  // This runs after the config files, so a script failure leaves those files already written.
  CV_TRY_WRAP("failed to write PHP docker scripts: ", generatePhpDockerFileScripts(*this));
  return {};
}

Result<void> Dockerize::GenerateMariadbFiles() const {
  const std::string config = MariadbConfigPath + "/config";
  const std::string certs = MariadbConfigPath + "/certs";
  CV_TRY(makeDirectory(config));
  CV_TRY(makeDirectory(certs));
  CV_TRY(writeTemplate("mariadb/mysqld.cnf", config + "/mysqld.cnf", {}, 0644));
  // The host reaches the server on the site's own address.
  return EnsureMariadbCerts(certs,
                            {Options.DockerizeContainerIP, GetContainerName("crlvn-mariadb")},
                            ContainerFileOwner());
}

}  // namespace coralvane::dockerize
