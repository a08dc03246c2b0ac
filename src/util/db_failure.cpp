/*
 * Turns a failed database operation into a message that names the settings able to mend it.
 * ExplainDbError picks a reason and a bit mask over the four DbSettingSources indices, first from
 * the error number and then from words in the message. DescribeDbFailure walks that mask in index
 * order to build the shown values and the list of override flags.
 */
#include "util/db_failure.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "util/debug.h"
#include "util/strings.h"

namespace coralvane::util {

namespace {

// For example bit(kDbPassword) is 1 << 3, which is 8.
constexpr unsigned bit(DbSettingIndex index) { return 1u << index; }

}  // namespace

int ParseDbErrNo(std::string_view message) {
  constexpr std::string_view kWord = "Error";
  // The match is case-sensitive, so "error 1045" gives 0.
  if (!message.starts_with(kWord)) return 0;
  message.remove_prefix(kWord.size());
  // At least one blank between the word and the digits.
  const size_t digits = message.find_first_not_of(" \t\n\f\r");
  if (digits == 0 || digits == std::string_view::npos) return 0;
  message.remove_prefix(digits);
  // A sign is refused here because from_chars would accept "-5".
  if (message.front() < '0' || message.front() > '9') return 0;
  int number = 0;
  auto [end, ec] = std::from_chars(message.data(), message.data() + message.size(), number);
  // from_chars stops at the first non-digit, so " (28000)" is ignored; a number too large for int
  // returns 0.
  return ec == std::errc() ? number : 0;
}

int DbErrorNumber(const Error& error) {
  // A database error's own code wins; a code of 0 falls back to parsing the message.
  if (error.is(ErrorKind::Database) && error.code != 0) return error.code;
  return ParseDbErrNo(error.message);
}

DbErrorMeaning ExplainDbError(const Error& error, const DbSettingSources& sources) {
  const std::string& host = sources[kDbHost].value;
  const std::string& name = sources[kDbName].value;
  const unsigned account = bit(kDbUser) | bit(kDbPassword);
  switch (DbErrorNumber(error)) {
    case 1045:  // wrong user or password
      return {"access denied", bit(kDbHost) | account};
    case 1044:  // the account may not use this database
      return {fmt::format("access to the database {} denied", name), bit(kDbName) | account};
    case 1049:
      return {fmt::format("there is no database {} on that server", name),
              bit(kDbHost) | bit(kDbName)};
    case 1130:
      return {"the server does not accept connections from this computer",
              bit(kDbHost) | bit(kDbUser)};
    case 2002:
    case 2003:
      return {fmt::format("no database server answers at {}", host), bit(kDbHost)};
    case 2005:
      return {fmt::format("the host name of {} is unknown", host), bit(kDbHost)};
    case 2006:
    case 2013:
      return {"the server closed the connection", bit(kDbHost)};
    case 2026:
      return {"the TLS connection failed (" + error.message + ")", bit(kDbHost)};
    default:
      break;
  }
  // When no number matched, the message text is searched; the search is case-sensitive.
  if (Contains(error.message, "connection refused")) {
    return {fmt::format("no database server answers at {}", host), bit(kDbHost)};
  }
  if (Contains(error.message, "invalid database host")) {
    return {fmt::format("the host {} is not a host name or address with an optional port", host),
            bit(kDbHost)};
  }
  // An unknown error keeps the server's text and sets all four bits, 15, pointing at every
  // setting.
  return {error.message, bit(kDbHost) | bit(kDbName) | account};
}

std::string DescribeDbFailure(std::string_view step, std::string_view origin,
                              const DbSettingSources& sources, const Error& error) {
  // The full server text stays available to whoever looks closer.
  Debugf("handler.DescribeDbFailure: %s", error.message);
  const DbErrorMeaning meaning = ExplainDbError(error, sources);
  std::vector<std::string> shown;
  std::vector<std::string> flags;
  // Walking in index order lists the settings as host, name, user, password. For 1045 with the
  // host from wp-config and the user from a flag, the mask is 1|4|8: shown holds "DB_HOST h" and
  // "--db-user u", and flags holds all three flags.
  for (unsigned i = 0; i < sources.size(); ++i) {
    if ((meaning.settings & (1u << i)) == 0) continue;
    const DbSettingSource& setting = sources[i];
    flags.push_back(setting.flag);
    // The password's flag is still offered as an override, but its value is never shown.
    if (i == kDbPassword) continue;
    shown.push_back(
        fmt::format("{} {}", setting.fromFlag ? setting.flag : setting.name, setting.value));
  }
  std::string where = origin.empty() ? "" : fmt::format(" of {}", origin);
  // Parts with nothing in them drop out, so a password-only mask gives no parentheses.
  std::string settings = shown.empty() ? "" : " (" + Join(shown, ", ") + ")";
  return fmt::format("{}{}{}: {}; override with {}", step, where, settings, meaning.reason,
                     Join(flags, " / "));
}

}  // namespace coralvane::util
