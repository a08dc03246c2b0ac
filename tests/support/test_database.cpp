/*
 * Gives one test a uniquely named database on a MariaDB server and drops it at destruction, using
 * root connections over the server's Unix socket. The constructor uses an admin connection with no
 * database selected to create the database. It then keeps a second root connection with that
 * database selected, which Exec, Rows, Column and Tables use. The destructor releases that
 * connection before a fresh admin connection drops the database. Errors are reported as test
 * failures, not returned.
 */
#include "test_database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>

namespace coralvane::testing {

namespace {

// On failure this records a non-fatal test failure and returns null.
std::unique_ptr<handler::DbConnection> rootConnection(const MariaDbServerInfo& server,
                                                      const std::string& database) {
  handler::DbConnectSettings settings;
  settings.IsUnixSocket = true;
  settings.SocketPath = server.socket;
  settings.User = "root";
  settings.Database = database;
  auto connection = handler::DbConnection::Open(settings);
  if (!connection) {
    ADD_FAILURE() << "root connection: " << connection.error().message;
    return nullptr;
  }
  return std::move(*connection);
}

}  // namespace

TestDatabase::TestDatabase(const MariaDbServerInfo& server) : server_(server) {
  // The process id, a per-process counter and a random part keep names distinct across parallel
  // test programs and several objects in one process, e.g. "t4211_0_73019".
  static std::atomic<int> counter{0};
  std::random_device random;
  name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
          std::to_string(random() % 100000);
  auto admin = rootConnection(server_, "");
  // Without an admin connection root_ stays null: Exec then fails its assertion and Rows reports
  // "no connection".
  if (!admin) return;
  auto created = admin->Exec("CREATE DATABASE `" + name_ +
                             "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
  EXPECT_TRUE(created) << created.error().message;
  root_ = rootConnection(server_, name_);
}

TestDatabase::~TestDatabase() {
  // The connection that has the database selected is released before the database is dropped.
  root_.reset();
  if (auto admin = rootConnection(server_, "")) {
    (void)admin->Exec("DROP DATABASE IF EXISTS `" + name_ + "`");
  }
}

types::Options TestDatabase::TcpOptions() const {
  types::Options options;
  options.DbHost = "127.0.0.1:" + std::to_string(server_.port);
  options.DbUser = server_.user;
  options.DbPassword = server_.password;
  options.DbName = name_;
  return options;
}

void TestDatabase::Exec(const std::string& statement) {
  // ASSERT_ in a void function returns only from Exec; the test itself keeps running.
  ASSERT_TRUE(root_);
  auto done = root_->Exec(statement);
  ASSERT_TRUE(done) << statement << ": " << done.error().message;
}

std::vector<std::vector<std::string>> TestDatabase::Rows(const std::string& query) {
  std::vector<std::vector<std::string>> rows;
  if (!root_) {
    ADD_FAILURE() << "no connection";
    return rows;
  }
  auto result = root_->Query(query);
  if (!result) {
    ADD_FAILURE() << query << ": " << result.error().message;
    return rows;
  }
  for (const handler::DbRow& row : *result) {
    auto& out = rows.emplace_back();
    // SQL NULL and the text "NULL" come out alike.
    for (const auto& value : row) out.push_back(value ? *value : "NULL");
  }
  return rows;
}

std::vector<std::string> TestDatabase::Column(const std::string& query) {
  std::vector<std::string> column;
  // A row with no columns gives an empty string, so the result has one entry per row.
  for (auto& row : Rows(query)) column.push_back(row.empty() ? "" : row.front());
  return column;
}

std::vector<std::string> TestDatabase::Tables() {
  std::vector<std::string> tables = Column("SHOW TABLES");
  std::sort(tables.begin(), tables.end());
  return tables;
}

}  // namespace coralvane::testing
