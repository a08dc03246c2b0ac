#include "handler/db_preflight.h"

#include <string>

namespace coralvane::handler {

namespace {

// Temporary names: an import clears every table of this prefix first, so
// a probe left behind by a killed run does no harm.
constexpr const char* kProbe = "crlvntmp_rights_probe";
constexpr const char* kProbeRenamed = "crlvntmp_rights_probe2";

}  // namespace

Result<void> CheckTableRights(DbConnection& db) {
  const std::string probe = QuoteIdentifier(kProbe);
  const std::string renamed = QuoteIdentifier(kProbeRenamed);
  (void)db.Exec("DROP TABLE IF EXISTS " + probe + ", " + renamed);
  const struct {
    const char* step;
    std::string statement;
  } steps[] = {
      {"cannot create a table", "CREATE TABLE " + probe + " (`id` int NOT NULL)"},
      {"cannot alter a table", "ALTER TABLE " + probe + " ADD COLUMN `v` int NULL"},
      {"cannot rename a table", "RENAME TABLE " + probe + " TO " + renamed},
      {"cannot insert rows", "INSERT INTO " + renamed + " VALUES (1, 1)"},
      {"cannot drop a table", "DROP TABLE " + renamed},
  };
  for (const auto& step : steps) {
    if (auto done = db.Exec(step.statement); !done) {
      (void)db.Exec("DROP TABLE IF EXISTS " + probe + ", " + renamed);
      return wrap(std::string(step.step) + ": ", done.error());
    }
  }
  return {};
}

}  // namespace coralvane::handler
