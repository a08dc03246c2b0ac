// The database handler: one connection to the target server and what is
// known about that server. The rewrites that depend on the server read its
// facts from the record, so they work the same on a record filled by hand.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "handler/db_connection.h"
#include "handler/short_table_name.h"
#include "types/options.h"

namespace coralvane::handler {

struct DbHandler {
  types::Options Options;            // the handler's own copy, taken when it is created
  std::unique_ptr<DbConnection> DB;  // set by a successful Connect
  std::string Info;                  // the server's full version string
  std::string Version;               // the plain version number, e.g. "10.6.12"
  bool IsMariaDb = false;
  bool IsConnected = false;
  int64_t MaxAllowedPacket = 0;  // 0 when unknown
  // The short stand-ins given to long table names during this handler's run.
  ShortTableNames ShortNames;

  // Connects with the connection settings of Options (TCP or Unix socket,
  // time limit, TLS), falling back once to the socket PHP names when a TCP
  // connection to localhost is refused, and learns the server's version and
  // max_allowed_packet. Fails with "dbHandler: Invalid Database
  // configuration" when user, password or host is empty, with a TLS set-up
  // error ("dbhandler: Failed to append PEM" for a CA file without a
  // certificate), or with the server's or client library's error.
  Result<void> Connect();
  // Closes the connection; the handler can connect again.
  void Close();

  // Version from Info: the MariaDB version behind a "5.5.5-" compatibility
  // prefix, otherwise the leading digits and dots.
  void parseServerVersion();

  // "siteUrl" and "homeUrl" from the options table of Options.DbPrefix;
  // a value that cannot be read or is blank stays empty.
  std::map<std::string, std::string> GetSiteOptions();

  // After the statement failed with the error number: rewrites it for the
  // errors 1030, 1059, 1071, 1709 and 1214 and runs it once more on the
  // connection (in its open transaction). Returns true and the message to
  // show when the retry succeeded; false and "" otherwise (the statement
  // stays rewritten either way).
  std::pair<bool, std::string> CompatibilityFix(int errNo, std::string_view errMsg,
                                                std::string& query);

  // Drops every table and view whose name begins with the prefix. Returns
  // false for an empty prefix, a server that does not answer, a listing
  // that fails, or at the first drop that fails.
  bool RemoveTablesWithPrefix(std::string_view prefix);

  // True when the server's version supports the feature: "utf8mb4",
  // "collation", "set_charset" or "utf8mb4_520" (any letter case); any other
  // name is never supported.
  bool HasCapabilities(std::string_view name) const;

  // Rewrites the utf8mb4 collations and character sets the server does not
  // know, in one left-to-right pass over the whole statement (row values
  // included).
  void ReplaceTableCollations(std::string& query) const;
};

}  // namespace coralvane::handler
