// The end of the database import: the temporary tables and views take the
// place of the live ones.
#include <fmt/printf.h>
#include <re2/re2.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "handler/dump_tokens.h"
#include "restore/restore_database_executor.h"
#include "util/debug.h"
#include "util/hash.h"
#include "util/sql_escape.h"
#include "util/strings.h"

namespace coralvane::restore {

namespace {

// Live tables step aside under this prefix until the new ones are in place;
// being temporary names, leftovers are cleared by the next import.
const std::string kOldPrefix = std::string(handler::TempTablePrefix) + "old_";

constexpr std::array<std::string_view, 18> kCoreTables = {
    "commentmeta",
    "comments",
    "links",
    "options",
    "postmeta",
    "posts",
    "term_relationships",
    "term_taxonomy",
    "termmeta",
    "terms",
    "usermeta",
    "users",
    "blogs",
    "blogmeta",
    "signups",
    "site",
    "sitemeta",
    "registration_log",
};

bool isCoreTable(std::string_view name, std::string_view prefix) {
  std::string_view rest = name.size() >= prefix.size() ? name.substr(prefix.size()) : "";
  for (std::string_view core : kCoreTables) {
    if (rest == core) return true;
  }
  return false;
}

// The prefix as a LIKE pattern that matches only names beginning with it,
// inside a string literal.
std::string likePrefix(std::string_view prefix) {
  std::string pattern;
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return util::EscapeSQL(pattern) + "%";
}

// The names of the current database's tables of one kind ("BASE_TABLE" or
// "VIEW") that begin with the prefix, in order.
Result<std::vector<std::string>> listTables(handler::DbConnection& db, std::string_view database,
                                            std::string_view kind, std::string_view prefix) {
  const std::string query = fmt::sprintf(
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '%s' AND "
      "TABLE_TYPE LIKE '%s' AND TABLE_NAME LIKE '%s' ORDER BY TABLE_NAME",
      util::EscapeSQL(database), kind, likePrefix(prefix));
  CV_ASSIGN(std::vector<handler::DbRow> rows, db.Query(query));
  std::vector<std::string> names;
  for (const handler::DbRow& row : rows) {
    if (!row.empty() && row[0] && row[0]->starts_with(prefix)) names.push_back(*row[0]);
  }
  return names;
}

// Every table and view of the current database with its kind.
Result<std::unordered_map<std::string, std::string>> tableKinds(handler::DbConnection& db) {
  CV_ASSIGN(std::vector<handler::DbRow> rows, db.Query("SHOW FULL TABLES"));
  std::unordered_map<std::string, std::string> kinds;
  for (const handler::DbRow& row : rows) {
    if (row.size() >= 2 && row[0] && row[1]) kinds[*row[0]] = *row[1];
  }
  return kinds;
}

struct Rename {
  std::string temp;   // the temporary table
  std::string final;  // its final name
  std::string old;    // where the live table steps aside; empty when there is none
  bool oldIsView = false;
};

std::string renameClauses(const Rename& swap) {
  std::string clauses;
  if (!swap.old.empty()) {
    clauses =
        handler::QuoteIdentifier(swap.final) + " TO " + handler::QuoteIdentifier(swap.old) + ", ";
  }
  return clauses + handler::QuoteIdentifier(swap.temp) + " TO " +
         handler::QuoteIdentifier(swap.final);
}

std::string dropOld(const Rename& swap) {
  return (swap.oldIsView ? "DROP VIEW " : "DROP TABLE ") + handler::QuoteIdentifier(swap.old) + ";";
}

}  // namespace

Result<SwapResult> RestoreDatabaseExecutor::restoreTables() {
  handler::DbConnection& db = *dbHandler.DB;
  const std::string prefix = effectivePrefix();
  const std::string& database = dbHandler.Options.DbName;
  CV_ASSIGN_WRAP(std::vector<std::string> temps, "restoreDbTables: ",
                 listTables(db, database, "BASE_TABLE", handler::TempTablePrefix));
  CV_TRY_WRAP("restoreDbTables: ", db.Begin());
  CV_ASSIGN_WRAP(auto kinds, "restoreDbTables: ", tableKinds(db));

  std::vector<Rename> swaps;
  // Every name the backup has, placed or not: --overwrite-db must not take
  // a live table whose new one stayed behind.
  std::set<std::string> finals;
  for (const std::string& temp : temps) {
    Rename swap{
        temp,
        util::ReplaceAll(dbHandler.ShortNames.FullName(temp), handler::TempTablePrefix, prefix), "",
        false};
    if (auto live = kinds.find(swap.final); live != kinds.end()) {
      swap.old = std::string(kOldPrefix) + util::MD5Hash(swap.final);
      swap.oldIsView = live->second == "VIEW";
    }
    finals.insert(swap.final);
    swaps.push_back(std::move(swap));
  }

  // One RENAME moves every table at once: the site never has some tables
  // old and some new, and none missing, whenever the import stops.
  std::vector<bool> placed(swaps.size(), false);
  if (!swaps.empty()) {
    std::string all = "RENAME TABLE ";
    for (size_t i = 0; i < swaps.size(); ++i) all += (i ? ", " : "") + renameClauses(swaps[i]);
    if (auto done = db.Exec(all); done) {
      placed.assign(swaps.size(), true);
    } else {
      showError(done.error().message, all, 0);
    }
  }

  SwapResult result;
  for (size_t i = 0; i < swaps.size(); ++i) {
    const Rename& swap = swaps[i];
    if (!placed[i]) {
      // Table by table; each rename still swaps its table atomically.
      const std::string one = "RENAME TABLE " + renameClauses(swap);
      if (auto done = db.Exec(one); !done) {
        showError(done.error().message, one, 0);
        if (result.left.empty()) result.firstError = done.error().message;
        result.left.push_back(swap.temp);
        continue;
      }
    }
    if (!swap.old.empty()) {
      if (auto dropped = db.Exec(dropOld(swap)); !dropped) {
        showError(dropped.error().message, dropOld(swap), 0);
      }
    }
    ++result.placed;
    printStatus(fmt::sprintf("%d/%d tables restored", result.placed, swaps.size()));
  }
  if (auto committed = db.Commit(); !committed) {
    return wrap("restoreDbTables: ", committed.error());
  }
  flushStatus();

  if (options.IsOverwriteDb) {
    endStatus();
    // A dump that made no table (an empty or broken one) must not leave
    // the site without its plugins' tables.
    if (result.placed == 0) {
      if (reporter.write) {
        reporter.write(
            "Warning: no table was restored, so --overwrite-db removes no table or view\n");
      }
      return result;
    }
    CV_TRY_WRAP("restoreDbTables: ", removeLacking(TableKind::table, finals));
  }
  return result;
}

Result<void> RestoreDatabaseExecutor::removeLacking(TableKind kind,
                                                    const std::set<std::string>& finals) {
  handler::DbConnection& db = *dbHandler.DB;
  const std::string prefix = effectivePrefix();
  const bool isView = kind == TableKind::view;
  CV_TRY_WRAP("removeTables: ", db.Begin());
  CV_ASSIGN_WRAP(std::vector<std::string> live, "removeTables: ",
                 listTables(db, dbHandler.Options.DbName, isView ? "VIEW" : "BASE_TABLE", prefix));
  int removed = 0;
  for (const std::string& name : live) {
    if (finals.count(name) || isCoreTable(name, prefix)) continue;
    const std::string drop =
        (isView ? "DROP VIEW " : "DROP TABLE IF EXISTS ") + handler::QuoteIdentifier(name) + ";";
    if (auto done = db.Exec(drop); !done) {
      showError(done.error().message, drop, 0);
      continue;
    }
    ++removed;
    printStatus(fmt::sprintf("%d tables removed", removed));
  }
  CV_TRY_WRAP("removeTables: ", db.Commit());
  flushStatus();
  return {};
}

// Without DEFINER the view belongs to the importing account, which
// created the temporary one, so nothing changes, and no privilege to name
// another account is needed.
std::string replaceViewStatement(std::string_view definition) {
  static const RE2 head(R"((?s)CREATE\s+(ALGORITHM\s*=\s*\w+\s+)?)"
                        R"((?:DEFINER\s*=\s*(?:`(?:[^`]|``)*`|'(?:[^']|'')*'|\S+?))"
                        R"((?:@(?:`(?:[^`]|``)*`|'(?:[^']|'')*'|\S+?))?\s+)?)"
                        R"((SQL\s+SECURITY\s+\w+\s+)?VIEW\s(.*))");
  std::string algorithm;
  std::string security;
  re2::StringPiece rest;
  if (!RE2::FullMatch(re2::StringPiece(definition.data(), definition.size()), head, &algorithm,
                      &security, &rest)) {
    return "";
  }
  return "CREATE OR REPLACE " + algorithm + security + "VIEW " + std::string(rest);
}

Result<SwapResult> RestoreDatabaseExecutor::restoreViewTables(int tablesPlaced) {
  handler::DbConnection& db = *dbHandler.DB;
  const std::string prefix = effectivePrefix();
  const std::string& database = dbHandler.Options.DbName;
  CV_ASSIGN_WRAP(std::vector<std::string> temps, "restoreDbViewTables: ",
                 listTables(db, database, "VIEW", handler::TempTablePrefix));
  CV_TRY_WRAP("restoreDbViewTables: ", db.Begin());

  SwapResult result;
  std::set<std::string> finals;
  auto leave = [&](const std::string& temp, const std::string& message, std::string_view query) {
    showError(message, query, 0);
    if (result.left.empty()) result.firstError = message;
    result.left.push_back(temp);
  };
  for (const std::string& temp : temps) {
    const std::string final = util::ReplaceAll(temp, handler::TempTablePrefix, prefix);
    finals.insert(final);
    const std::string show = "SHOW CREATE VIEW " + handler::QuoteIdentifier(temp) + ";";
    auto rows = db.Query(show);
    if (!rows || rows->empty() || rows->front().size() < 2 || !rows->front()[1]) {
      leave(temp, rows ? "no definition for view " + temp : rows.error().message, show);
      continue;
    }
    const std::string replace =
        replaceViewStatement(util::ReplaceAll(*rows->front()[1], handler::TempTablePrefix, prefix));
    if (replace.empty()) {
      leave(temp, "unexpected definition of view " + temp, *rows->front()[1]);
      continue;
    }
    if (auto done = db.Exec(replace); !done) {
      leave(temp, done.error().message, replace);
      continue;
    }
    // The view is in place; a temporary one that cannot be dropped only
    // waits for the next import to clear it.
    const std::string drop = "DROP VIEW " + handler::QuoteIdentifier(temp) + ";";
    if (auto done = db.Exec(drop); !done) showError(done.error().message, drop, 0);
    ++result.placed;
    printStatus(fmt::sprintf("%d/%d tables restored", result.placed, temps.size()));
  }
  CV_TRY_WRAP("restoreDbViewTables: ", db.Commit());
  flushStatus();

  if (options.IsOverwriteDb && tablesPlaced > 0) {
    CV_TRY_WRAP("restoreDbViewTables: ", removeLacking(TableKind::view, finals));
  }
  return result;
}

void RestoreDatabaseExecutor::flushRewriteRules() {
  const std::string statement = "DELETE FROM " +
                                handler::QuoteIdentifier(effectivePrefix() + "options") +
                                " WHERE option_name = 'rewrite_rules'";
  // The session does not commit by itself.
  auto done = dbHandler.DB->Exec(statement);
  if (done) done = dbHandler.DB->Commit();
  if (!done) util::Debugf("Warning: Could not flush rewrite rules: %v\n", done.error().message);
}

}  // namespace coralvane::restore
