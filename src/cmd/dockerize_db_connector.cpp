// The database connection of the Docker commands: the database handler,
// behind the small session the site steps use.
#include <memory>

#include "cmd/runs.h"
#include "handler/db_handler.h"

namespace coralvane::cmd {

dockerize::DbConnector programDbConnector() {
  return [](const types::Options& options) -> Result<dockerize::DbSession> {
    // Shared by the session's operations, so the connection lives as long
    // as any of them.
    auto db = std::make_shared<handler::DbHandler>();
    db->Options = options;
    CV_TRY(db->Connect());
    dockerize::DbSession session;
    session.Exec = [db](const std::string& statement) -> Result<void> {
      if (!db->DB) return fail("connection closed", ErrorKind::Database);
      return db->DB->Exec(statement);
    };
    session.QueryValue = [db](const std::string& query) -> Result<std::string> {
      if (!db->DB) return fail("connection closed", ErrorKind::Database);
      CV_ASSIGN(std::optional<std::string> value, db->DB->QueryValue(query));
      return value.value_or("");
    };
    session.Close = [db] { db->Close(); };
    return session;
  };
}

}  // namespace coralvane::cmd
