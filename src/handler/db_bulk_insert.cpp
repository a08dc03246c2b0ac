// Multi-row INSERTs over the server's bulk protocol: one prepared statement
// per table, executed once for a whole array of rows.
#include <fmt/format.h>
#include <mysql.h>

#include "handler/db_connection.h"
#include "handler/insert_rows.h"

namespace coralvane::handler {

// Owns one prepared statement, closed exactly once because copies are deleted. head and columns
// identify it, so prepareBulk can reuse it for the next batch.
struct DbConnection::BulkStatement {
  explicit BulkStatement(MYSQL_STMT* handle) : stmt(handle) {}
  ~BulkStatement() { mysql_stmt_close(stmt); }
  BulkStatement(const BulkStatement&) = delete;
  BulkStatement& operator=(const BulkStatement&) = delete;

  MYSQL_STMT* stmt;
  std::string head;
  size_t columns = 0;
  // Written by mysql_stmt_execute_start and mysql_stmt_execute_cont; finishBulk reads it once
  // nothing is pending.
  int result = 0;  // of the execution under way
  // Column-wise arrays, one entry per row, for every column.
  std::vector<MYSQL_BIND> binds;
  // Pointers into rows.Bytes(), not copies, so the InsertRows must stay unchanged until Finish.
  std::vector<std::vector<const char*>> buffers;
  std::vector<std::vector<unsigned long>> lengths;
  std::vector<std::vector<char>> indicators;
};

// Defined here, where BulkStatement is complete, so the unique_ptr in the header can hold a type
// it only declares.
void DbConnection::BulkCloser::operator()(BulkStatement* bulk) const { delete bulk; }

namespace {

Error statementError(MYSQL_STMT* stmt) {
  const unsigned int number = mysql_stmt_errno(stmt);
  return Error{
      fmt::format("Error {} ({}): {}", number, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)),
      ErrorKind::Database, static_cast<int>(number)};
}

// For example, head "INSERT INTO t (a, b)" with 2 columns gives "INSERT INTO t (a, b) VALUES (?,
// ?)".
std::string placeholders(std::string_view head, size_t columns) {
  std::string statement(head);
  statement += " VALUES (";
  for (size_t c = 0; c < columns; ++c) statement += c == 0 ? "?" : ", ?";
  statement += ')';
  return statement;
}

}  // namespace

// A server reporting CLIENT_MYSQL is taken as MySQL and gets no bulk. Otherwise the bulk flag is
// tested in the extended capabilities, which hold the upper 32 bits of the 64-bit flag space;
// hence the shift.
bool DbConnection::HasBulkInsert() const {
  unsigned long capabilities = 0;
  mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
  if (capabilities & CLIENT_MYSQL) return false;  // a MySQL server
  unsigned long extended = 0;
  mariadb_get_infov(mysql_, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended);
  return (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
}

Result<void> DbConnection::prepareBulk(std::string_view head, size_t columns) {
  // Same head and column count: the prepared statement is reused. Otherwise the old one is closed
  // before a new one is made, so a failed prepare leaves bulk_ empty.
  if (bulk_ && bulk_->head == head && bulk_->columns == columns) return {};
  bulk_.reset();
  MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
  if (!stmt) return lastError();
  // Owned from here on, so a failed prepare closes the handle on return.
  std::unique_ptr<BulkStatement, BulkCloser> prepared(new BulkStatement(stmt));
  const std::string statement = placeholders(head, columns);
  if (mysql_stmt_prepare(stmt, statement.data(), statement.size()) != 0) {
    return tl::unexpected(statementError(stmt));
  }
  prepared->head.assign(head);
  prepared->columns = columns;
  bulk_ = std::move(prepared);
  return {};
}

void DbConnection::StartBulkInsert(std::string_view head, const InsertRows& rows) {
  // These flags are set before anything can fail. A failed start then leaves pending_ at 0, and
  // Finish goes straight to finishBulk, which reports startError_.
  started_ = true;
  bulkStarted_ = true;
  pending_ = 0;
  startError_.reset();
  if (auto prepared = prepareBulk(head, rows.Columns()); !prepared) {
    startError_ = prepared.error();
    return;
  }
  BulkStatement& bulk = *bulk_;
  const size_t count = rows.Rows();
  // Every bind is zeroed, so no field from an earlier batch carries over.
  bulk.binds.assign(bulk.columns, MYSQL_BIND{});
  bulk.buffers.resize(bulk.columns);
  bulk.lengths.resize(bulk.columns);
  bulk.indicators.resize(bulk.columns);
  for (size_t c = 0; c < bulk.columns; ++c) {
    auto& buffers = bulk.buffers[c];
    auto& lengths = bulk.lengths[c];
    auto& indicators = bulk.indicators[c];
    buffers.resize(count);
    lengths.resize(count);
    indicators.resize(count);
    // Array binding is column-wise. Bind c points at count lengths, indicators and value pointers,
    // entry r belonging to row r.
    for (size_t r = 0; r < count; ++r) {
      const InsertRows::Value& value = rows.At(r, c);
      buffers[r] = rows.Bytes() + value.offset;
      lengths[r] = static_cast<unsigned long>(value.length);
      indicators[r] =
          value.kind == InsertRows::Kind::Null ? STMT_INDICATOR_NULL : STMT_INDICATOR_NONE;
    }
    MYSQL_BIND& bind = bulk.binds[c];
    // A blob parameter has no character set, as UNHEX's result has none.
    bind.buffer_type =
        rows.ColumnKind(c) == InsertRows::Kind::Binary ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
    // For array binding the buffer is the array of per-row pointers, not one value.
    bind.buffer = buffers.data();
    bind.length = lengths.data();
    bind.u.indicator = indicators.data();
  }
  // Every bound array has count entries, which tells the server how many rows this one execution
  // carries.
  auto size = static_cast<unsigned int>(count);
  if (mysql_stmt_attr_set(bulk.stmt, STMT_ATTR_ARRAY_SIZE, &size) != 0 ||
      mysql_stmt_bind_param(bulk.stmt, bulk.binds.data()) != 0) {
    startError_ = statementError(bulk.stmt);
    return;
  }
  // pending_ holds the wait flags; 0 means the execution finished without waiting.
  pending_ = mysql_stmt_execute_start(&bulk.result, bulk.stmt);
}

int DbConnection::continueBulk(int ready) {
  return mysql_stmt_execute_cont(&bulk_->result, bulk_->stmt, ready);
}

// startError_ is handed back once and cleared, so the next statement starts clean. Without it,
// bulk_ exists because prepareBulk succeeded.
Result<void> DbConnection::finishBulk() {
  bulkStarted_ = false;
  if (startError_) {
    Error error = std::move(*startError_);
    startError_.reset();
    return tl::unexpected(std::move(error));
  }
  if (bulk_->result != 0) return tl::unexpected(statementError(bulk_->stmt));
  return {};
}

}  // namespace coralvane::handler
