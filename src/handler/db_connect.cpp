/*
 * Turns the options into connection settings, connects and records facts about the server on
 * DbHandler. Connect runs dbConnectSettings, which parses the host, port, timeout and TLS files,
 * then connectWithRetry. That calls connectWithConfig (open plus ping); only when a TCP connection
 * to localhost was refused does it try again over the socket that findUnixSocket reads from "php
 * -i" output. After connecting, Connect reads the version text and max_allowed_packet, derives
 * Version and IsMariaDb, and only then stores the connection in DB.
 */
#include "handler/db_connect.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "handler/db_handler.h"
#include "handler/db_tls.h"
#include "platform/net.h"
#include "platform/process.h"
#include "util/debug.h"
#include "util/duration.h"
#include "util/strings.h"
#include "util/unix_socket.h"

namespace coralvane::handler {

namespace {

constexpr int kDefaultPort = 3306;
// connectWithConfig appends this text and shouldTryUnixSocket searches for it, so both must use
// this one constant.
constexpr std::string_view kRefused = "connect: connection refused";
// Client errors for a connection that could not be made at all.
constexpr int kConnectionError = 2002;
constexpr int kHostError = 2003;

// The whole text must be a number from 1 to 65535: "80x" fails because ptr stops before the end,
// and "0", "70000" and "" fail too.
std::optional<int> parsePort(std::string_view text) {
  int port = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || port < 1 ||
      port > 65535) {
    return std::nullopt;
  }
  return port;
}

// Splits "host:port" and "[v6]:port"; a text without a port (including a
// bare IPv6 address) is the host alone.
Result<std::pair<std::string, int>> splitHostPort(std::string_view address) {
  auto invalid = [&] { return fail("dbHandler: invalid database host: " + std::string(address)); };
  std::string_view host = address;
  std::optional<std::string_view> port;
  // "[::1]:3307" gives host "::1" and port 3307; "[::1]" gives port 3306; "[::1]x" and a missing
  // "]" are invalid.
  if (address.starts_with('[')) {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return invalid();
    host = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return invalid();
      port = rest.substr(1);
    }
  } else if (std::count(address.begin(), address.end(), ':') == 1) {
    size_t colon = address.find(':');
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  if (!port) return std::pair(std::string(host), kDefaultPort);
  auto number = parsePort(*port);
  if (!number) return invalid();
  return std::pair(std::string(host), *number);
}

}  // namespace

Result<DbConnectSettings> dbConnectSettings(const types::Options& options) {
  DbConnectSettings settings;
  settings.User = options.DbUser;
  settings.Password = options.DbPassword;
  settings.Database = options.DbName;
  // A socket path wins, and DbHost is then not parsed at all.
  if (!options.DbSocketPath.empty()) {
    settings.IsUnixSocket = true;
    settings.SocketPath = options.DbSocketPath;
  } else {
    CV_ASSIGN(auto hostPort, splitHostPort(options.DbHost));
    settings.Host = std::move(hostPort.first);
    settings.Port = hostPort.second;
  }
  // A zero, negative or unparsable duration leaves Timeout at 0 (no limit). Rounding up keeps,
  // say, 0.4 ms from turning into 0 ms.
  if (auto timeout = util::ParseDuration(options.DbTimeout); timeout && timeout->count() > 0) {
    settings.Timeout = std::chrono::ceil<std::chrono::milliseconds>(*timeout);
  }
  if (options.IsDbUseSSL) {
    CV_ASSIGN(settings.Tls, dbTlsSettings(options));
  }
  return settings;
}

Result<std::unique_ptr<DbConnection>> connectWithConfig(const DbConnectSettings& settings) {
  auto connection = DbConnection::Open(settings);
  if (!connection) {
    Error error = connection.error();
    // Only connect failures on TCP are probed, and the suffix is added only when a separate probe
    // of host and port confirms the refusal.
    if (!settings.IsUnixSocket && (error.code == kConnectionError || error.code == kHostError) &&
        platform::IsTcpConnectionRefused(settings.Host, settings.Port)) {
      error.message += ": " + std::string(kRefused);
    }
    return tl::unexpected(std::move(error));
  }
  CV_TRY((*connection)->Ping());
  return connection;
}

bool shouldTryUnixSocket(const DbConnectSettings& settings, std::string_view address,
                         const Error& error) {
  if (settings.IsUnixSocket) return false;
  static const RE2 localhostPort("^localhost:\\d+$");
  if (address != "localhost" &&
      !RE2::FullMatch(re2::StringPiece(address.data(), address.size()), localhostPort)) {
    return false;
  }
  // Depends on the suffix that connectWithConfig adds.
  return util::Contains(error.message, kRefused);
}

Result<std::unique_ptr<DbConnection>> connectWithRetry(const DbConnectSettings& settings,
                                                       std::string_view address) {
  auto first = connectWithConfig(settings);
  if (first || !shouldTryUnixSocket(settings, address, first.error())) return first;
  std::string socket = findUnixSocket();
  // With no socket found, the caller still gets the original TCP error.
  if (socket.empty()) return first;
  util::Debugf("handler.connectWithRetry: trying the Unix socket %s", socket);
  // A copy, so user, password, database, timeouts and TLS stay as they were.
  DbConnectSettings viaSocket = settings;
  viaSocket.IsUnixSocket = true;
  viaSocket.SocketPath = socket;
  return connectWithConfig(viaSocket);
}

std::string unixSocketFromPhpInfo(std::string_view phpInfo) {
  static const RE2 mysqli("mysqli\\.default_socket\\s+=>\\s+([^\\s]*)\\s+=>\\s+([^\\s]*)");
  static const RE2 pdo("pdo_mysql\\.default_socket\\s+=>\\s+([^\\s]*)\\s+=>\\s+([^\\s]*)");
  const re2::StringPiece text(phpInfo.data(), phpInfo.size());
  // mysqli's setting is tried first; pdo_mysql's only when mysqli's gives no existing socket.
  for (const RE2* setting : {&mysqli, &pdo}) {
    std::string local;
    std::string master;
    if (!RE2::PartialMatch(text, *setting, &local, &master)) continue;
    // Each match captures the local value, then the master value.
    std::string path = util::TrimSpace(local).empty() ? master : local;
    if (!path.empty() && util::IsUnixSocket(path)) return path;
  }
  return "";
}

std::string findUnixSocket() {
  platform::ProcessOptions php;
  php.args = {"php", "-i"};
  // A missing interpreter, a timeout or a nonzero exit all mean no socket.
  php.timeout = std::chrono::seconds(30);
  auto ran = platform::RunProcess(php);
  if (!ran || ran->exitCode != 0) return "";
  return unixSocketFromPhpInfo(ran->out);
}

Result<void> DbHandler::Connect() {
  // DbHost is required even when DbSocketPath is set.
  if (Options.DbUser.empty() || Options.DbPassword.empty() || Options.DbHost.empty()) {
    return fail("dbHandler: Invalid Database configuration");
  }
  CV_ASSIGN(DbConnectSettings settings, dbConnectSettings(Options));
  if (settings.Tls) Options.DbSSLMode = "ssl-cert";
  CV_ASSIGN(std::unique_ptr<DbConnection> connection, connectWithRetry(settings, Options.DbHost));
  CV_TRY(connection->Ping());

  // A failed query or a NULL value both leave Info empty.
  Info = connection->QueryValue("SELECT @@VERSION").value_or(std::nullopt).value_or("");
  MaxAllowedPacket = 0;
  // Column 1 holds the value; a missing or unparsable one leaves MaxAllowedPacket at 0.
  if (auto rows = connection->Query("SHOW VARIABLES LIKE 'max_allowed_packet'");
      rows && !rows->empty() && rows->front().size() > 1 && rows->front()[1]) {
    const std::string& text = *rows->front()[1];
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc()) MaxAllowedPacket = value;
  }
  // Reads Info, so it must run after Info is set.
  parseServerVersion();
  IsMariaDb = util::Contains(util::ToLower(Info), "mariadb");
  // Nothing after the first ping can fail, so a failed Connect returns before these lines and
  // leaves DB and IsConnected as they were.
  IsConnected = true;
  DB = std::move(connection);
  return {};
}

void DbHandler::Close() {
  DB.reset();
  IsConnected = false;
}

void DbHandler::parseServerVersion() {
  const std::string info = util::ToLower(Info);
  // For "5.5.5-10.6.12-mariadb-log" the second group gives "10.6.12"; other texts take their
  // leading digits and dots, so "8.0.36-log" gives "8.0.36".
  static const RE2 mariaDb("^([0-9\\.]+)-([0-9\\.]+)-mariadb");
  std::string version;
  if (util::Contains(info, "mariadb") && RE2::PartialMatch(info, mariaDb, nullptr, &version)) {
    Version = version;
    return;
  }
  size_t end = 0;
  while (end < info.size() && ((info[end] >= '0' && info[end] <= '9') || info[end] == '.')) ++end;
  Version = info.substr(0, end);
}

std::map<std::string, std::string> DbHandler::GetSiteOptions() {
  // Both keys are always present; each stays empty unless its option has a non-blank value.
  std::map<std::string, std::string> site = {{"siteUrl", ""}, {"homeUrl", ""}};
  if (!DB) return site;
  const std::string table = QuoteIdentifier(Options.DbPrefix + "options");
  const std::pair<const char*, const char*> wanted[] = {{"siteurl", "siteUrl"},
                                                        {"home", "homeUrl"}};
  for (const auto& [option, key] : wanted) {
    // The option names are fixed literals here; only the table name comes from options, and it is
    // quoted.
    auto value = DB->QueryValue("SELECT option_value from " + table + " where option_name='" +
                                option + "' LIMIT 1");
    if (value && *value && !util::TrimSpace(**value).empty()) site[key] = **value;
  }
  return site;
}

}  // namespace coralvane::handler
