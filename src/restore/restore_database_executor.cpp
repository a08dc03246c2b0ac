/*
 * Runs the database restore in two phases and reports on them. Import finds the dump, gets its
 * line count from the cache or by counting, connects on a fresh handler, drops temporary-prefix
 * leftovers, runs executeRestoration and closes. It sets imported_ only on success. Swap refuses
 * to run without imported_, reconnects, places tables and then views, flushes rewrite rules, and
 * fails if anything stayed behind. On a terminal, status lines are drawn over each other with
 * erase codes; otherwise only the last status is kept in pendingStatus_, and endStatus or
 * flushStatus writes it.
 */
#include "restore/restore_database_executor.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "archive/extract_filters.h"
#include "cache/cache.h"
#include "handler/dump_tokens.h"
#include "handler/identifier.h"
#include "platform/system.h"
#include "util/console.h"
#include "util/debug.h"
#include "util/format.h"
#include "util/line_count.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/version.h"

namespace coralvane::restore {

namespace {

constexpr std::string_view kStatusName = "Restoring Database";
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr std::string_view kSwapLockWait = "SET SESSION lock_wait_timeout = 600";
// Caps report.firstErrors; later skips are still counted but their messages are dropped.
constexpr size_t kFirstErrors = 5;

}  // namespace

// Status and progress output goes through here, so quiet mode or a missing write callback silences
// it; showError calls reporter.write directly to stay visible.
void RestoreDatabaseExecutor::write(std::string_view text) const {
  if (!reporter.quiet && reporter.write) reporter.write(text);
}

// "%-21s" pads the 18-character name to 21 columns, so the line reads "Restoring Database    :
// TEXT". Without a terminal, each call replaces the kept line, so only the last status of a step
// survives.
void RestoreDatabaseExecutor::printStatus(std::string_view text) {
  std::string line = fmt::sprintf("%-21s : %s", kStatusName, text);
  if (!reporter.terminal) {
    pendingStatus_ = std::move(line);
    return;
  }
  write(fmt::format("{}{}", util::kEraseLine, line));
}

void RestoreDatabaseExecutor::endStatus() {
  if (reporter.terminal) {
    write("\n");
    return;
  }
  flushStatus();
}

void RestoreDatabaseExecutor::clearStatus() {
  if (reporter.terminal) {
    write(util::kEraseLine);
    return;
  }
  pendingStatus_.clear();
}

// The string is cleared after the move so that a second flush finds it empty and writes nothing
// twice.
void RestoreDatabaseExecutor::flushStatus() {
  if (reporter.terminal || pendingStatus_.empty()) return;
  std::string line = std::move(pendingStatus_);
  pendingStatus_.clear();
  if (!line.ends_with('\n')) line += '\n';
  write(line);
}

// A DbPrefix that is only whitespace counts as unset and falls back to the backup's prefix.
std::string RestoreDatabaseExecutor::effectivePrefix() const {
  std::string prefix = util::TrimSpace(options.DbPrefix);
  return prefix.empty() ? metadata.DbPrefix : prefix;
}

// Examples: a 4194304-byte packet gives 3774873, capped to 2097152; a 1048576-byte packet gives
// 943718; a packet of 0 gives 0, raised to 16384.
int64_t RestoreDatabaseExecutor::getMaxInsertLength() const {
  auto limit = static_cast<int64_t>(0.9 * static_cast<double>(dbHandler.MaxAllowedPacket));
  if (limit <= 16384) return 16384;
  if (limit >= 2097152) return 2097152;
  return limit;
}

bool RestoreDatabaseExecutor::shouldSkipDbFile() const {
  // The database is skipped when "only" filters are active without the database section, or when
  // it is skipped explicitly.
  return (archive::IsHasOnly(options) && !options.IsOnlyDbFile) || options.IsSkipDbFile;
}

void RestoreDatabaseExecutor::resolveDbFilePath() {
  if (!options.DbFile.empty() && util::IsFileExists(options.DbFile)) return;
  const std::string dumpPath = handler::ReplacePathIdentifier(metadata.DbFile);
  // The file sections leave the dump where extraction put it: it never
  // enters the site, where the web server could hand it out.
  const std::string extracted = util::NormalizePath(options.OutputDir + "/" + dumpPath);
  if (util::IsFileExists(extracted)) {
    options.DbFile = extracted;
    return;
  }
  // The site path is kept even if missing, unless only the database is restored; Import then
  // reports NotFound with this path.
  options.DbFile = util::NormalizePath(options.SitePath + "/" + dumpPath);
  if (util::IsFileExists(options.DbFile) || !options.IsOnlyDbFile) return;
  // With --only-dbfile and nothing in the site, the output-directory path is named again, so the
  // not-found error points there.
  options.DbFile = util::NormalizePath(options.OutputDir + "/" + dumpPath);
}

Result<void> RestoreDatabaseExecutor::getTotalLinesFromDbFile() {
  // The file itself names its count: another dump extracted to the same
  // path, even on the same day, must not inherit the count of the last one,
  // or the import would run most of it row by row.
  auto stamp = platform::GetFileStamp(options.DbFile);
  // The stat must succeed first, because its size, modification time and file id make up the cache
  // key.
  if (!stamp) return wrap("restoreDatabase: ", stamp.error());
  const std::string key =
      fmt::format("{}\n{}\n{}\n{}", options.DbFile, stamp->size, stamp->modifiedNs, stamp->fileId);
  cache::Options group;
  group.Group = "dbrestore";
  if (auto cached = cache::Get(key, group)) {
    int64_t lines = 0;
    auto [ptr, ec] = std::from_chars(cached->data(), cached->data() + cached->size(), lines);
    // A cached value that is not a number, or not above zero, falls through to a fresh count.
    if (ec == std::errc() && lines > 0) {
      state.totalLines = lines;
      return {};
    }
  }
  printStatus("Calculating queries..");
  auto counted = util::GetFileTotalLines(options.DbFile);
  clearStatus();
  if (!counted) return wrap("restoreDatabase: ", counted.error());
  state.totalLines = *counted;
  // A failed cache write is only logged; the counted value is already in state.totalLines.
  if (auto stored = cache::Set(key, std::to_string(*counted), group); !stored) {
    util::Debugf("cmd.getTotalLinesFromDbFile: %s", stored.error().message);
  }
  return {};
}

// Settings run in order: SQL mode, foreign keys, unique checks (except MariaDB 10.6 and later),
// autocommit off, and strict mode off unless IsDbInnodbStrictMode. A failing one is logged and the
// rest still run.
void RestoreDatabaseExecutor::setupSessionForBulkInsert() {
  std::vector<std::string_view> settings = {
      "SET SESSION SQL_MODE = 'NO_AUTO_VALUE_ON_ZERO';",
      "SET FOREIGN_KEY_CHECKS = 0;",
  };
  // With both checks off, MariaDB 10.6 and later load the first INSERT into
  // an empty table in bulk and report a duplicate key only as error 1180
  // "during COMMIT", which would end the import where a duplicate row must
  // only be shown and skipped.
  if (!(dbHandler.IsMariaDb && util::VersionCompare(dbHandler.Version, "10.6") >= 0)) {
    settings.push_back("SET UNIQUE_CHECKS = 0;");
  }
  settings.push_back("SET AUTOCOMMIT = 0;");
  if (!options.IsDbInnodbStrictMode) settings.push_back("SET INNODB_STRICT_MODE = 0;");
  for (std::string_view statement : settings) {
    if (auto done = dbHandler.DB->Exec(statement); !done) {
      util::Debugf("cmd.setupSessionForBulkInsert: %s", done.error().message);
    }
  }
}

bool RestoreDatabaseExecutor::checkBulkInsert() {
  // Bulk is refused when disabled, unsupported, when the query fails or returns no two-column row,
  // when either value is NULL, when the charset is outside kByteSafe, or when NO_BACKSLASH_ESCAPES
  // is set.
  if (!useBulkInsert || !dbHandler.DB->HasBulkInsert()) return false;
  auto session = dbHandler.DB->Query("SELECT @@character_set_client, @@sql_mode");
  if (!session || session->empty() || session->front().size() != 2) return false;
  const auto& charset = session->front()[0];
  const auto& sqlMode = session->front()[1];
  static constexpr std::string_view kByteSafe[] = {"utf8mb4", "utf8mb3", "utf8",
                                                   "latin1",  "ascii",   "binary"};
  return charset && sqlMode && std::ranges::find(kByteSafe, *charset) != std::end(kByteSafe) &&
         !util::Contains(*sqlMode, "NO_BACKSLASH_ESCAPES");
}

void RestoreDatabaseExecutor::noteSkipped(bool isRow, int64_t line, std::string_view message) {
  ++(isRow ? report.skippedRows : report.skippedStatements);
  if (report.firstErrors.size() < kFirstErrors) {
    report.firstErrors.push_back(fmt::format("line {}: {}", line, message));
  }
}

void RestoreDatabaseExecutor::showError(std::string_view message, std::string_view query,
                                        int64_t line) {
  // On a terminal, both progress lines are erased first, so the error replaces them instead of
  // being written under them.
  const std::string erase =
      reporter.terminal ? fmt::format("{}{}", util::kEraseLineAbove, util::kEraseLine) : "";
  if (util::IsDebugEnabled()) {
    write(erase);
    if (line > 0) {
      util::Debugf("Line %d: %s\n", line, message);
    } else {
      util::Debugf("%s\n", message);
    }
    // For long queries, only the first and last 100 characters are logged.
    if (query.size() > 100) {
      util::Debugf("Query-100-First: %s\n", query.substr(0, 100));
      util::Debugf("Query-100-Last: %s\n", query.substr(query.size() - 100));
    } else {
      util::Debugf("Query: %s\n", query);
    }
    return;
  }
  // Shown also in quiet mode: a skipped statement is lost data.
  if (!reporter.write) return;
  // In quiet mode no progress was drawn, so nothing is erased.
  std::string text = reporter.quiet ? "" : erase;
  text += line > 0 ? fmt::sprintf("error: %s (line %d)\n", message, line)
                   : fmt::sprintf("error: %s\n", message);
  reporter.write(text);
}

void RestoreDatabaseExecutor::showProgress(int64_t line, bool final) {
  const bool silent = reporter.quiet || !reporter.write;
  if (silent && !onProgress) return;
  const auto now = std::chrono::steady_clock::now();
  // onProgress is still called when output is silent, but it is throttled the same way.
  if (!final && now - lastProgress_ < kProgressInterval) return;
  lastProgress_ = now;
  if (onProgress) onProgress();
  if (silent) return;
  const auto elapsed = std::chrono::system_clock::now() - state.startTime;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  double rate = seconds > 0 ? static_cast<double>(line) / seconds : static_cast<double>(line);
  // The rate is capped at the line count, so early calls are not inflated: 50 lines in 0.2 s would
  // give 250, but reports 50.
  if (rate > static_cast<double>(line)) rate = static_cast<double>(line);
  state.queriesPerSecond = rate;
  if (rate > state.avgQueriesPerSecond) state.avgQueriesPerSecond = rate;
  const double percent =
      state.totalLines > 0 ? static_cast<double>(line) / static_cast<double>(state.totalLines) * 100
                           : 100;
  const std::string percentText =
      percent == 100 ? fmt::sprintf("%.0f%%", percent) : fmt::sprintf("%.2f%%", percent);
  const std::string executed = fmt::sprintf("Executed %d/%d queries (%.0f queries per second)\n",
                                            line, state.totalLines, rate);
  const std::string progress = fmt::sprintf("Progress %s - Elapsed time: %s", percentText,
                                            util::ElapsedTime(state.startTime));
  if (!reporter.terminal) {
    // A log gets the finished state only; the caller ends its last line.
    if (!final) return;
    printStatus(executed);
    // The Executed line is written at once; the Progress line stays pending for the caller's
    // endStatus.
    flushStatus();
    printStatus(progress);
    return;
  }
  // Erasing the line above removes the previous Executed line; the Executed text ends with a
  // newline, so Progress lands under it.
  write(util::kEraseLineAbove);
  printStatus(executed);
  printStatus(progress);
}

Result<void> RestoreDatabaseExecutor::Import() {
  imported_ = false;
  // Both are reset first, so a failed or skipped run leaves Swap refusing and the report empty.
  report = ImportReport();
  if (shouldSkipDbFile()) return {};
  resolveDbFilePath();
  options.DbFile = util::NormalizePath(options.DbFile);
  if (!util::IsFileExists(options.DbFile)) {
    return fail("restoreDatabase: Db File does not exist: " + options.DbFile, ErrorKind::NotFound);
  }
  CV_ASSIGN_WRAP(util::File dump,
                 "restoreDatabase: ", util::File::Open(options.DbFile, util::OpenMode::Read));
  // Lines are counted before connecting, so a long count does not leave a connection idle.
  CV_TRY(getTotalLinesFromDbFile());

  printStatus("Connecting..");
  // A fresh handler per phase; it works on a copy of the options as they are now, including the
  // resolved DbFile.
  dbHandler = handler::DbHandler();
  dbHandler.Options = options;
  CV_TRY(connect());
  clearStatus();
  printStatus("Preparing..");
  dbHandler.RemoveTablesWithPrefix(handler::TempTablePrefix);
  if (reporter.terminal) {
    // The first progress lines are drawn over this one.
    write("\n");
  } else {
    clearStatus();
  }

  state.startTime = std::chrono::system_clock::now();
  // The lambda keeps CV_TRY's early returns inside it, so the connection and the dump are closed
  // on every outcome below.
  auto result = [&]() -> Result<void> {
    CV_TRY(executeRestoration(dump));
    // Nothing live has been touched yet; an interruption now keeps it so.
    if (isInterrupted && isInterrupted()) {
      return fail("restoreDatabase: interrupted", ErrorKind::Interrupted);
    }
    return {};
  }();
  dbHandler.Close();
  // A failed close only warns; it never changes the import's result.
  if (auto closed = dump.Close(); !closed && reporter.write) {
    reporter.write(fmt::sprintf("Warning: failed to close file: %v\n", closed.error().message));
  }
  imported_ = result.has_value();
  return result;
}

Result<void> RestoreDatabaseExecutor::connect() {
  auto connected = dbHandler.Connect();
  if (connected) return {};
  if (explainConnectFailure)
    return tl::unexpected(explainConnectFailure("cannot connect to", connected.error()));
  return wrap("restoreDatabase: ", connected.error());
}

namespace {

// "N tables could not be put in place and remain as a, b: error".
Result<void> failIfLeft(std::string_view step, std::string_view noun, const SwapResult& swap) {
  if (swap.left.empty()) return {};
  // Example: left {"crlvntmp_a"} gives "restoreDbTables: 1 table could not be put in place and
  // remains as crlvntmp_a: ERR"; two names give "2 tables ... remain as".
  const bool one = swap.left.size() == 1;
  return fail(fmt::format("{}{} {}{} could not be put in place and {} as {}: {}", step,
                          swap.left.size(), noun, one ? "" : "s", one ? "remains" : "remain",
                          util::Join(swap.left, ", "), swap.firstError),
              ErrorKind::Database);
}

}  // namespace

Result<void> RestoreDatabaseExecutor::Swap() {
  if (shouldSkipDbFile()) return {};
  // Temporary tables without a finished import are a stopped run's
  // leftovers, never to be put in place.
  if (!imported_) {
    return fail("restoreDatabase: the import has not completed, so nothing is put in place");
  }
  CV_TRY(connect());
  // A long query of the live site holds the tables the swap renames; the
  // wait for it ends well before the connection's read time-out, so the
  // server never renames after this side has given up.
  if (auto bounded = dbHandler.DB->Exec(kSwapLockWait); !bounded) {
    util::Debugf("cmd.Swap: %s", bounded.error().message);
  }
  auto result = [&]() -> Result<void> {
    CV_ASSIGN(SwapResult tables, restoreTables());
    // Views get the placed-table count, so their overwrite cleanup runs only when some table was
    // placed.
    CV_ASSIGN(SwapResult views, restoreViewTables(tables.placed));
    // Rewrite rules are flushed before leftovers are checked, so a partial swap still drops stale
    // rules; table leftovers are reported before view leftovers.
    flushRewriteRules();
    CV_TRY(failIfLeft("restoreDbTables: ", "table", tables));
    return failIfLeft("restoreDbViewTables: ", "view", views);
  }();
  dbHandler.Close();
  // Cleared whatever the outcome, so a second Swap without a new Import is refused.
  imported_ = false;
  return result;
}

Result<void> RestoreDatabaseExecutor::Execute() {
  // Swap runs only after Import succeeded; a failed Import returns its error untouched.
  CV_TRY(Import());
  return Swap();
}

}  // namespace coralvane::restore
