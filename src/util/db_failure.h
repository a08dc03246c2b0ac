// Database failures in the user's words: what an error of the server or
// the client means, and which settings, given where, can mend it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"

namespace coralvane::util {

// One connection setting as the user gave it: its name where it is stored
// (wp-config.php, a site's .env), the flag that overrides it, its value
// and whether that flag gave it.
struct DbSettingSource {
  std::string name;
  std::string flag;
  std::string value;
  bool fromFlag = false;
};
enum DbSettingIndex : unsigned { kDbHost, kDbName, kDbUser, kDbPassword };
using DbSettingSources = std::array<DbSettingSource, 4>;

// The server error number of a message of the form "Error <number> ...",
// or 0 when the message does not begin that way (or the number overflows).
int ParseDbErrNo(std::string_view message);
// The error number of a failure: the code of a database error, else the
// number its message begins with (ParseDbErrNo).
int DbErrorNumber(const Error& error);

// What a database error means: a few words for the user and the settings
// that can mend it (bit 1 << DbSettingIndex each).
struct DbErrorMeaning {
  std::string reason;
  unsigned settings = 0;
};
// Known server and client errors (access denied, unknown database, no
// server at the address, a host the server refuses, TLS) get their own
// words; any other error keeps its message and points at every setting.
DbErrorMeaning ExplainDbError(const Error& error, const DbSettingSources& sources);

// "STEP of ORIGIN (DB_HOST h, DB_USER u): REASON; override with --db-host
// / --db-user / --db-password", STEP being for example "cannot connect to
// the database": the settings that can mend the failure, each shown by the
// flag that gave it or else by its stored name, the password never with
// its value. Without an origin (every setting from a flag) "of ORIGIN" is
// left out.
std::string DescribeDbFailure(std::string_view step, std::string_view origin,
                              const DbSettingSources& sources, const Error& error);

}  // namespace coralvane::util
