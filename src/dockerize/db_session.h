// The little the database steps of a site need of a connection, so they
// run over the database handler in the program and over a fake in tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"
#include "types/options.h"

namespace coralvane::dockerize {

// One open connection.
struct DbSession {
  // Runs a statement that returns no rows.
  std::function<Result<void>(const std::string& statement)> Exec;
  // Runs a query and returns the first column of its first row ("" for
  // NULL or no row).
  std::function<Result<std::string>(const std::string& query)> QueryValue;
  // Closes the connection; safe to call once after a successful connect.
  std::function<void()> Close;
};

// Connects with the RestoreDbOptions of the options (host with port, user,
// password, database, TLS switch).
using DbConnector = std::function<Result<DbSession>(const types::Options& options)>;

// Waits; tests pass one that does not.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void RealSleep(std::chrono::milliseconds duration);

}  // namespace coralvane::dockerize
