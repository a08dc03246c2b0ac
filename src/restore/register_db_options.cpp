/*
 * Checks that the database name, user, password and host are set, splits a socket path off the
 * host, and, only when the site or home URL is missing, connects to the database to fill it in.
 */
#include "restore/register_db_options.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "handler/db_handler.h"
#include "util/unix_socket.h"

namespace coralvane::restore {

Result<void> registerDbOptions(types::Options& options, const std::string& configPath) {
  const struct {
    const std::string* value;
    const char* name;
    const char* flag;
  } required[] = {
      {&options.DbName, "DB_NAME", "--db-name"},
      {&options.DbUser, "DB_USER", "--db-user"},
      {&options.DbPassword, "DB_PASSWORD", "--db-password"},
      {&options.DbHost, "DB_HOST", "--db-host"},
  };
  // The first empty setting, in the listed order, fails with kMissingDbSetting and names the flag
  // that supplies it.
  for (const auto& setting : required) {
    if (!setting.value->empty()) continue;
    return fail(fmt::format("error: {} is not set in {}; give it with {}", setting.name, configPath,
                            setting.flag),
                ErrorKind::InvalidInput, kMissingDbSetting);
  }

  // E.g. "localhost:/run/db.sock" leaves DbHost "localhost" and takes "/run/db.sock" as the socket
  // path, but only if it is a socket; the host is cut either way.
  if (size_t colon = options.DbHost.find(":/"); colon != std::string::npos) {
    std::string socket = options.DbHost.substr(colon + 1);
    options.DbHost.resize(colon);
    if (util::IsUnixSocket(socket)) options.DbSocketPath = socket;
  }

  // URLs already given are never overwritten, and the database is not opened when both are set.
  if (!options.SiteUrl.empty() && !options.HomeUrl.empty()) return {};
  handler::DbHandler db;
  db.Options = options;
  CV_TRY(db.Connect());
  auto site = db.GetSiteOptions();
  db.Close();
  if (options.SiteUrl.empty() && !site["siteUrl"].empty()) options.SiteUrl = site["siteUrl"];
  if (options.HomeUrl.empty() && !site["homeUrl"].empty()) options.HomeUrl = site["homeUrl"];
  return {};
}

}  // namespace coralvane::restore
