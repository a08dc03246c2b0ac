// The server-side rewrites of DbHandler: retrying a rejected statement in
// a form the server accepts, and clearing tables left by an earlier run.
#include <string>

#include "handler/db_handler.h"
#include "handler/sql_rewrite.h"
#include "util/sql_escape.h"
#include "util/strings.h"
#include "util/version.h"

namespace coralvane::handler {

namespace {

constexpr std::string_view kRowFormatMessage =
    "Row format changed to DYNAMIC, as it would exceed the maximum length according to current "
    "MySQL settings";

}  // namespace

std::pair<bool, std::string> DbHandler::CompatibilityFix(int errNo, std::string_view errMsg,
                                                         std::string& query) {
  std::string message;
  switch (errNo) {
    case 1030:
      ReplaceTableEngineIfUnsupported(query);
      message = "Engine changed to InnoDB, MySQL server does not support MyISAM";
      break;
    case 1059:
      for (const auto& [shortName, longName] : ShortenKeyIdentifiers(query)) {
        message += "Key identifier `" + longName +
                   "` exceeds the character limits, it is now shortened to `" + shortName +
                   "` to continue restoring\n";
      }
      break;
    case 1071:
      ReplaceTableRowFormat(query);
      if (util::VersionCompare(Version, "5.7") < 0) {
        query = util::ReplaceAll(query, "utf8mb4", "utf8");
        message =
            "Encoding changed to UTF8 from UTF8MB4, as current MySQL version max key length "
            "support is 767 bytes";
      } else {
        message = kRowFormatMessage;
      }
      break;
    case 1709:
      ReplaceTableRowFormat(query);
      message = kRowFormatMessage;
      break;
    case 1214:
      RemoveFullTextIndexes(query);
      message = "FULLTEXT removed from query, as current MySQL version does not support it";
      break;
    default:
      return {false, ""};
  }
  if (!DB || !DB->Exec(query)) return {false, ""};
  return {true, message};
}

bool DbHandler::RemoveTablesWithPrefix(std::string_view prefix) {
  if (prefix.empty() || !DB || !DB->Ping()) return false;
  // FULL gives the kind, so a leftover view is dropped as a view. LIKE
  // treats "_" as a wildcard; the prefix test below keeps other names.
  auto rows = DB->Query("SHOW FULL TABLES LIKE '" + util::EscapeSQL(prefix) + "%'");
  if (!rows) return false;
  for (const DbRow& row : *rows) {
    if (row.size() < 2 || !row[0] || !row[0]->starts_with(prefix)) continue;
    const bool isView = row[1] && *row[1] == "VIEW";
    if (!DB->Exec((isView ? "DROP VIEW " : "DROP TABLE ") + QuoteIdentifier(*row[0]))) {
      return false;
    }
  }
  return true;
}

}  // namespace coralvane::handler
