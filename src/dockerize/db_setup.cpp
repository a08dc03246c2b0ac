/*
 * Sets up and checks the database side of a site. SetupDb points the shared Options at the site's
 * MariaDB container as root and retries the connection. It then creates the WordPress database and
 * user and grants the user rights on it. setupDatabaseOptions switches the same Options fields to
 * the site's own credentials and host, and CheckDatabaseConnection applies that switch and
 * confirms which database the login opens. Both write the shared Db fields, so whichever ran last
 * decides what later connections use. Connector and sleeper are passed in, so tests can supply
 * ones that do nothing real.
 */
#include <fmt/format.h>

#include <thread>

#include "dockerize/dockerize.h"
#include "util/db_failure.h"
#include "util/sql_escape.h"
#include "util/strings.h"

namespace coralvane::dockerize {
namespace {

// Connect calls SetupDb makes before giving up. The wait also runs after the last failure, so a
// full failure waits 3 + 10 × 2 = 23 s.
constexpr int kConnectAttempts = 10;

// Escapes the text and wraps it as an SQL string literal, for the user name and password below.
std::string quoteLiteral(const std::string& text) { return "'" + util::EscapeSQL(text) + "'"; }

}  // namespace

void RealSleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Result<void> Dockerize::SetupDb(const DbConnector& connect, const Sleeper& sleep) {
  types::Options& o = Options;
  o.DbUser = "root";
  o.DbPassword = o.DockerizeMysqlRootPass;
  o.DbHost = fmt::format("{}:{}", o.DockerizeContainerIP, o.DockerizeMariadbPort);
  // No database is selected, because the site's database may not exist yet.
  o.DbName.clear();

  sleep(std::chrono::seconds(3));
  // Starts as a failure so the Result has its type before the loop assigns it.
  Result<DbSession> session = fail("no connection attempt");
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    types::Options copy = o;
    session = connect(copy);
    if (session) break;
    sleep(std::chrono::seconds(2));
  }
  if (!session) {
    const util::DbSettingSources settings = {{
        {"DB_HOST", "--db-port", o.DbHost, false},
        {"DB_NAME", "--db-name", "", false},
        {"DB_USER", "", "root", false},
        {"DB_ROOT_PASSWORD", "--db-root", "", false},
    }};
    // Keeps the kind and code of the last connect failure, so callers can still branch on them.
    return fail(fmt::format("cannot connect to the site's database container (DB_HOST {}, user "
                            "root, password DB_ROOT_PASSWORD of the site's .env) after {} "
                            "attempts: {}",
                            o.DbHost, kConnectAttempts,
                            util::ExplainDbError(session.error(), settings).reason),
                session.error().kind, session.error().code);
  }

  // The account 'name'@'%' may connect from any host; a user wp becomes 'wp'@'%'.
  const std::string user = quoteLiteral(o.DockerizeWpDbUser) + "@'%'";
  struct Statement {
    std::string sql;
    // Used in error messages; when empty, the SQL holds no password and is shown as it is.
    std::string shown;  // the statement with the password hidden
  };
  const std::string database = util::QuoteIdentifier(o.DockerizeWpDbName);
  // The grant needs the database and user made before it, so the order matters. IF NOT EXISTS lets
  // a rerun pass on a site that already has them.
  const std::vector<Statement> statements = {
      {"CREATE DATABASE IF NOT EXISTS " + database, ""},
      {"CREATE USER IF NOT EXISTS " + user + " IDENTIFIED BY " + quoteLiteral(o.DockerizeWpDbPass),
       "CREATE USER IF NOT EXISTS " + user + " IDENTIFIED BY '****'"},
      {"GRANT ALL PRIVILEGES ON " + database + ".* TO " + user, ""},
  };
  Result<void> result;
  // Stops at the first failing statement; later ones are not run.
  for (const Statement& statement : statements) {
    auto done = session->Exec(statement.sql);
    if (!done) {
      const std::string& shown = statement.shown.empty() ? statement.sql : statement.shown;
      result = wrap("failed executing statement [" + shown + "]: ", done.error());
      break;
    }
  }
  // Runs after success and failure alike, so the session is closed once on every path past the
  // connect.
  session->Close();
  return result;
}

void Dockerize::setupDatabaseOptions() {
  types::Options& o = Options;
  o.DbUser = o.DockerizeWpDbUser;
  o.DbPassword = o.DockerizeWpDbPass;
  o.DbName = o.DockerizeWpDbName;
  o.IsDbUseSSL = o.IsDockerizeWpDbUseSSL;
  // Uses the container IP with the MariaDB port unless an external host is set. An external host
  // with a colon counts as host:port; without one the MariaDB port is appended, so "db" becomes
  // "db:3306" when that port is 3306.
  if (!o.IsDockerizeExternalDB || o.DockerizeWpDbHost.empty()) {
    o.DbHost = fmt::format("{}:{}", o.DockerizeContainerIP, o.DockerizeMariadbPort);
  } else if (util::Contains(o.DockerizeWpDbHost, ":")) {
    o.DbHost = o.DockerizeWpDbHost;
  } else {
    o.DbHost = fmt::format("{}:{}", o.DockerizeWpDbHost, o.DockerizeMariadbPort);
  }
}

Result<void> Dockerize::CheckDatabaseConnection(const DbConnector& connect) {
  // The option change stays after this check; it is not undone.
  setupDatabaseOptions();
  types::Options copy = Options;
  CV_ASSIGN_WRAP(DbSession session, "failed connecting to database: ", connect(copy));
  auto name = session.QueryValue("SELECT DATABASE()");
  // Closed before the result is looked at, so both outcomes release the connection.
  session.Close();
  if (!name) return wrap("failed to verify database: ", name.error());
  // A NULL or missing row reads as "", which fails here unless the expected name is empty too.
  if (*name != Options.DockerizeWpDbName) {
    return fail(fmt::format("database mismatch: expected '{}', got '{}'", Options.DockerizeWpDbName,
                            *name));
  }
  return {};
}

}  // namespace coralvane::dockerize
