/*
 * Clears the staging option from a site's database. Every gate is checked before connecting, so
 * nothing connects when the flag is off, the path is empty or the .coral-vane marker exists. Once
 * connected, the row is read from the prefixed options table and deleted only when its trimmed
 * value is "true".
 */
#include "wpcore/staging_flag.h"

#include "handler/db_handler.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::wpcore {

bool MaybeRemoveStagingSiteFlag(types::Options options) {
  if (!options.IsStagingDevSite || options.SitePath.empty() ||
      util::IsFileExists(util::NormalizePath(options.SitePath + "/.coral-vane"))) {
    return false;
  }
  handler::DbHandler db;
  db.Options = options;
  if (!db.Connect()) return false;
  const std::string where = " FROM " + handler::QuoteIdentifier(options.DbPrefix + "options") +
                            " WHERE `option_name` = 'crlvn_is_staging_site'";
  // ok stays true when the row is absent, NULL or holds another value; only a failed DELETE clears
  // it.
  bool ok = true;
  auto value = db.DB->QueryValue("SELECT `option_value`" + where + " LIMIT 1");
  if (value && *value && util::TrimSpace(**value) == "true") {
    ok = static_cast<bool>(db.DB->Exec("DELETE" + where));
  }
  // Reached on both paths after a successful connect.
  db.Close();
  return ok;
}

}  // namespace coralvane::wpcore
