#include "restore/register_db_options.h"

#include <string>
#include <utility>

#include "handler/db_handler.h"
#include "util/unix_socket.h"

namespace coralvane::restore {

Result<void> registerDbOptions(types::Options& options) {
  const std::pair<const std::string*, const char*> required[] = {
      {&options.DbName, "Name"},
      {&options.DbUser, "User"},
      {&options.DbPassword, "Password"},
      {&options.DbHost, "Host"},
  };
  for (const auto& [value, name] : required) {
    if (value->empty()) return fail(std::string("parseWpConfig: failed to parse Database ") + name);
  }

  if (size_t colon = options.DbHost.find(":/"); colon != std::string::npos) {
    std::string socket = options.DbHost.substr(colon + 1);
    options.DbHost.resize(colon);
    if (util::IsUnixSocket(socket)) options.DbSocketPath = socket;
  }

  if (!options.SiteUrl.empty() && !options.HomeUrl.empty()) return {};
  handler::DbHandler db;
  db.Options = options;
  CV_TRY_WRAP("parseWpConfig: ", db.Connect());
  auto site = db.GetSiteOptions();
  db.Close();
  if (options.SiteUrl.empty() && !site["siteUrl"].empty()) options.SiteUrl = site["siteUrl"];
  if (options.HomeUrl.empty() && !site["homeUrl"].empty()) options.HomeUrl = site["homeUrl"];
  return {};
}

}  // namespace coralvane::restore
