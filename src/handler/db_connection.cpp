#include "handler/db_connection.h"

#include <fmt/format.h>
#include <mysql.h>
#include <poll.h>

#include <cerrno>
#include <mutex>

namespace coralvane::handler {

namespace {

// mysql_init initialises the library on first use, which is not safe when
// two threads connect at the same time.
void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

Error errorOf(MYSQL* mysql) {
  const unsigned int number = mysql_errno(mysql);
  return Error{fmt::format("Error {} ({}): {}", number, mysql_sqlstate(mysql), mysql_error(mysql)),
               ErrorKind::Database, static_cast<int>(number)};
}

struct MysqlCloser {
  void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;

void setBool(MYSQL* mysql, mysql_option option, bool value) {
  my_bool flag = value ? 1 : 0;
  mysql_options(mysql, option, &flag);
}

void applyTls(MYSQL* mysql, const DbTlsSettings& tls) {
  setBool(mysql, MYSQL_OPT_SSL_ENFORCE, true);
  setBool(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, tls.IsVerify);
  if (!tls.CaFile.empty()) mysql_options(mysql, MYSQL_OPT_SSL_CA, tls.CaFile.c_str());
  if (!tls.CertFile.empty() && !tls.KeyFile.empty()) {
    mysql_options(mysql, MYSQL_OPT_SSL_CERT, tls.CertFile.c_str());
    mysql_options(mysql, MYSQL_OPT_SSL_KEY, tls.KeyFile.c_str());
  }
}

}  // namespace

Result<std::unique_ptr<DbConnection>> DbConnection::Open(const DbConnectSettings& settings) {
  initLibrary();
  MysqlHandle mysql(mysql_init(nullptr));
  if (!mysql) return fail("dbhandler: cannot allocate a connection");
  MYSQL* m = mysql.get();

  // Without an explicit protocol the library takes "localhost" as a Unix
  // socket; the caller has already chosen.
  unsigned int protocol = settings.IsUnixSocket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  if (settings.Timeout.count() > 0) {
    // The library counts whole seconds; round up so a short limit is kept.
    auto seconds = static_cast<unsigned int>((settings.Timeout.count() + 999) / 1000);
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
  }
  if (settings.ReadWriteTimeout.count() > 0) {
    // The non-blocking calls honour them too: they then ask to be woken
    // with MYSQL_WAIT_TIMEOUT, which Finish passes on.
    auto seconds = static_cast<unsigned int>(settings.ReadWriteTimeout.count());
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &seconds);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
  }
  if (!settings.Charset.empty()) mysql_options(m, MYSQL_SET_CHARSET_NAME, settings.Charset.c_str());
  // Lets an import send one statement while it prepares the next.
  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  // A silent reconnect would lose the session settings and the open
  // transaction of an import.
  setBool(m, MYSQL_OPT_RECONNECT, false);
  // The server must not be able to ask for files of this machine.
  unsigned int noLocalInfile = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
  // The clear-text method sends the password as it is; allow it only where
  // nobody else can read it.
  const bool privateChannel = settings.IsUnixSocket || (settings.Tls && settings.Tls->IsVerify);
  setBool(m, MYSQL_ENABLE_CLEARTEXT_PLUGIN, privateChannel);
  if (settings.Tls) applyTls(m, *settings.Tls);

  const char* host = settings.IsUnixSocket ? "localhost" : settings.Host.c_str();
  const char* socket = settings.IsUnixSocket ? settings.SocketPath.c_str() : nullptr;
  const char* database = settings.Database.empty() ? nullptr : settings.Database.c_str();
  if (!mysql_real_connect(m, host, settings.User.c_str(), settings.Password.c_str(), database,
                          settings.IsUnixSocket ? 0 : static_cast<unsigned int>(settings.Port),
                          socket, 0)) {
    return tl::unexpected(errorOf(m));
  }
  // Without certificate verification the library accepts a server that
  // offers no TLS at all; that must not pass as an encrypted connection.
  if (settings.Tls && !mysql_get_ssl_cipher(m)) {
    return fail("dbhandler: TLS is required but the server does not support it",
                ErrorKind::Database);
  }
  return std::unique_ptr<DbConnection>(new DbConnection(mysql.release()));
}

DbConnection::~DbConnection() {
  bulk_.reset();
  mysql_close(mysql_);
}

Result<void> DbConnection::lastError() const { return tl::unexpected(errorOf(mysql_)); }

Result<void> DbConnection::Ping() {
  if (mysql_ping(mysql_) != 0) return lastError();
  return {};
}

Result<void> DbConnection::Exec(std::string_view statement) {
  if (mysql_real_query(mysql_, statement.data(), statement.size()) != 0) return lastError();
  return readResults();
}

namespace {

short pollEvents(int wait) {
  short events = 0;
  if (wait & MYSQL_WAIT_READ) events |= POLLIN;
  if (wait & MYSQL_WAIT_WRITE) events |= POLLOUT;
  if (wait & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
  return events;
}

int readyFlags(short revents) {
  int ready = 0;
  if (revents & POLLIN) ready |= MYSQL_WAIT_READ;
  if (revents & POLLOUT) ready |= MYSQL_WAIT_WRITE;
  if (revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
  // A closed or failed socket: let the library find out on its next call.
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) ready |= MYSQL_WAIT_READ | MYSQL_WAIT_WRITE;
  return ready;
}

}  // namespace

void DbConnection::Start(std::string_view statement) {
  started_ = true;
  bulkStarted_ = false;
  pending_ = mysql_real_query_start(&pendingError_, mysql_, statement.data(), statement.size());
}

int DbConnection::continueStarted(int ready) {
  return bulkStarted_ ? continueBulk(ready) : mysql_real_query_cont(&pendingError_, mysql_, ready);
}

void DbConnection::Advance() {
  if (pending_ == 0) return;
  pollfd ready{mysql_get_socket(mysql_), pollEvents(pending_), 0};
  if (::poll(&ready, 1, 0) <= 0) return;
  pending_ = continueStarted(readyFlags(ready.revents));
}

Result<void> DbConnection::Finish() {
  while (pending_ != 0) {
    pollfd ready{mysql_get_socket(mysql_), pollEvents(pending_), 0};
    int timeout =
        (pending_ & MYSQL_WAIT_TIMEOUT) ? static_cast<int>(mysql_get_timeout_value_ms(mysql_)) : -1;
    int polled = ::poll(&ready, 1, timeout);
    if (polled < 0 && errno == EINTR) continue;
    int flags = polled == 0 ? MYSQL_WAIT_TIMEOUT : readyFlags(ready.revents);
    pending_ = continueStarted(flags);
  }
  if (!started_) return {};
  started_ = false;
  if (bulkStarted_) return finishBulk();
  if (pendingError_ != 0) return lastError();
  return readResults();
}

Result<void> DbConnection::readResults() {
  // Read and drop whatever the statement returns, row by row, so the
  // connection is ready for the next one without holding a result.
  for (;;) {
    if (MYSQL_RES* result = mysql_use_result(mysql_)) {
      while (mysql_fetch_row(result)) {
      }
      const bool failed = mysql_errno(mysql_) != 0;
      mysql_free_result(result);
      if (failed) return lastError();
    } else if (mysql_field_count(mysql_) != 0) {
      return lastError();
    }
    const int next = mysql_next_result(mysql_);
    if (next > 0) return lastError();
    if (next < 0) return {};
  }
}

Result<std::vector<DbRow>> DbConnection::Query(std::string_view statement) {
  if (mysql_real_query(mysql_, statement.data(), statement.size()) != 0) {
    return tl::unexpected(errorOf(mysql_));
  }
  MYSQL_RES* result = mysql_store_result(mysql_);
  if (!result) {
    if (mysql_field_count(mysql_) != 0) return tl::unexpected(errorOf(mysql_));
    return std::vector<DbRow>{};
  }
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> owner(result, mysql_free_result);
  const unsigned int columns = mysql_num_fields(result);
  std::vector<DbRow> rows;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    DbRow& out = rows.emplace_back(columns);
    for (unsigned int c = 0; c < columns; ++c) {
      if (row[c]) out[c].emplace(row[c], lengths[c]);
    }
  }
  return rows;
}

Result<std::optional<std::string>> DbConnection::QueryValue(std::string_view statement) {
  CV_ASSIGN(std::vector<DbRow> rows, Query(statement));
  if (rows.empty() || rows.front().empty()) return std::optional<std::string>();
  return rows.front().front();
}

Result<void> DbConnection::Begin() { return Exec("START TRANSACTION"); }

Result<void> DbConnection::Commit() {
  if (mysql_commit(mysql_) != 0) return lastError();
  return {};
}

Result<void> DbConnection::Rollback() {
  if (mysql_rollback(mysql_) != 0) return lastError();
  return {};
}

unsigned int DbConnection::ReadTimeout() const {
  unsigned int seconds = 0;
  mysql_get_option(mysql_, MYSQL_OPT_READ_TIMEOUT, &seconds);
  return seconds;
}

unsigned int DbConnection::WriteTimeout() const {
  unsigned int seconds = 0;
  mysql_get_option(mysql_, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
  return seconds;
}

unsigned long DbConnection::ThreadId() const { return mysql_thread_id(mysql_); }

std::string DbConnection::Cipher() const {
  const char* cipher = mysql_get_ssl_cipher(mysql_);
  return cipher ? cipher : "";
}

std::string QuoteIdentifier(std::string_view name) {
  std::string quoted = "`";
  for (char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  quoted += '`';
  return quoted;
}

}  // namespace coralvane::handler
