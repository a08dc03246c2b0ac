// One client connection to a MySQL or MariaDB server. Statements travel as
// bytes, unchanged; server errors come back as Database errors whose text
// is "Error N (SQLSTATE): message" and whose code is N.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct st_mysql;

namespace coralvane::handler {

class InsertRows;

// How the server's certificate is checked and what the client presents.
struct DbTlsSettings {
  std::string CaFile;    // trusted roots (PEM); empty means the system's roots
  std::string CertFile;  // client certificate (PEM), presented with KeyFile
  std::string KeyFile;   // client key (PEM)
  bool IsVerify = true;  // false: the server's certificate is not checked
};

// The limit on each wait for the server to take or answer a statement.
// Longer than any statement of an import or a swap can take, so only a
// server that has gone silent (a half-open connection after a network
// failure or a crashed host) runs into it, and an unattended restore ends
// with an error instead of waiting for ever.
inline constexpr std::chrono::seconds kDbReadWriteTimeout = std::chrono::hours(1);

struct DbConnectSettings {
  bool IsUnixSocket = false;
  std::string Host;        // TCP host name or address
  int Port = 3306;         // TCP port
  std::string SocketPath;  // with IsUnixSocket
  std::string User;
  std::string Password;
  std::string Database;                  // empty: none selected
  std::chrono::milliseconds Timeout{0};  // connect time limit; zero means none
  // Each read and write of the connection, blocking or not; zero means none.
  std::chrono::seconds ReadWriteTimeout = kDbReadWriteTimeout;
  // The session's character set. Dumps hold UTF-8 text with four-byte
  // characters, which a library default of latin1 or utf8mb3 would not
  // carry unchanged.
  std::string Charset = "utf8mb4";
  std::optional<DbTlsSettings> Tls;  // set: the connection must be encrypted
};

// A result row; a SQL NULL is an empty optional.
using DbRow = std::vector<std::optional<std::string>>;

class DbConnection {
 public:
  // Connects and authenticates. With Tls set the connection is encrypted or
  // fails; it never falls back to plain text. The password may be sent in
  // clear text (for servers that ask for it) only over a Unix socket or a
  // verified TLS connection.
  static Result<std::unique_ptr<DbConnection>> Open(const DbConnectSettings& settings);

  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  // Whether the server answers.
  Result<void> Ping();
  // Runs one statement; a result set it returns is read and discarded.
  Result<void> Exec(std::string_view statement);

  // Exec in two halves, so the caller can prepare its next statement while
  // the server works on this one: Start sends it (the text must stay as it
  // is until Finish), Advance passes more of it to the server whenever that
  // can be done without waiting, Finish waits for the answer and reads it as
  // Exec does. One statement at a time; nothing else may run in between.
  void Start(std::string_view statement);
  void Advance();
  Result<void> Finish();
  bool IsStarted() const { return started_; }

  // Whether the server stores a whole array of rows with one execution of a
  // prepared INSERT (MariaDB's bulk protocol).
  bool HasBulkInsert() const;
  // Start for "<head> VALUES (?, ...)" run once for every row of rows, the
  // values travelling in binary form: the server stores what the rows'
  // text would have stored without reading a single literal. The statement
  // stays prepared while the head and the column count stay the same; rows
  // must stay as they are until Finish.
  void StartBulkInsert(std::string_view head, const InsertRows& rows);
  // Runs a query and returns all its rows.
  Result<std::vector<DbRow>> Query(std::string_view statement);
  // The first column of the first row; nothing when there is no row.
  Result<std::optional<std::string>> QueryValue(std::string_view statement);

  Result<void> Begin();
  Result<void> Commit();
  Result<void> Rollback();

  // The read and write time limits in seconds, as the client library
  // holds them.
  unsigned int ReadTimeout() const;
  unsigned int WriteTimeout() const;

  // The server's id of this connection (for KILL).
  unsigned long ThreadId() const;
  // The cipher in use; empty for a plain connection.
  std::string Cipher() const;

 private:
  explicit DbConnection(st_mysql* mysql) : mysql_(mysql) {}
  struct BulkStatement;
  struct BulkCloser {
    void operator()(BulkStatement* bulk) const;
  };

  Result<void> lastError() const;
  Result<void> readResults();
  int continueStarted(int ready);
  Result<void> prepareBulk(std::string_view head, size_t columns);
  int continueBulk(int ready);
  Result<void> finishBulk();

  st_mysql* mysql_;
  int pending_ = 0;  // what the started statement waits for; 0 once it is answered
  int pendingError_ = 0;
  bool started_ = false;
  std::unique_ptr<BulkStatement, BulkCloser> bulk_;  // the prepared INSERT of the last bulk
  bool bulkStarted_ = false;                         // the started statement is a bulk
  std::optional<Error> startError_;                  // a bulk that failed before it was sent
};

// An identifier in backticks, with backticks inside it doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace coralvane::handler
