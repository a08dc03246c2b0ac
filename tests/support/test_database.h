// A database of its own for one test on a private server (see
// mariadb_server.h), dropped again when the test ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "handler/db_connection.h"
#include "mariadb_server.h"
#include "types/options.h"

namespace coralvane::testing {

class TestDatabase {
 public:
  explicit TestDatabase(const MariaDbServerInfo& server = SharedMariaDb());
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const MariaDbServerInfo& server() const { return server_; }

  // Options that reach this database over TCP as the server's user.
  types::Options TcpOptions() const;

  // Runs statements as root in this database; fails the test on an error.
  void Exec(const std::string& statement);
  // The rows of a query as texts, SQL NULL as "NULL".
  std::vector<std::vector<std::string>> Rows(const std::string& query);
  // The first column of every row.
  std::vector<std::string> Column(const std::string& query);
  // The names of the tables and views of this database, sorted.
  std::vector<std::string> Tables();

  // A root connection over the socket with this database selected.
  handler::DbConnection& root() { return *root_; }

 private:
  const MariaDbServerInfo& server_;
  std::string name_;
  std::unique_ptr<handler::DbConnection> root_;
};

}  // namespace coralvane::testing
