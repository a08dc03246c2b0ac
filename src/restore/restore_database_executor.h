// The database import of a restore, in two phases: Import streams the
// extracted dump into tables under the temporary prefix "crlvntmp_",
// rewriting every statement for the target server, URLs and prefix and
// grouping rows into multi-row INSERTs; Swap later puts the new tables and
// views in place under the target prefix. The restore moves the site's
// files between the two, so nothing live changes before the dump is known
// to import.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/reporter.h"
#include "base/result.h"
#include "handler/db_handler.h"
#include "handler/search_replace.h"
#include "types/metadata.h"
#include "types/options.h"
#include "util/file.h"

namespace coralvane::restore {

// Progress figures of one import.
struct RestoreDatabaseState {
  int64_t totalLines = 0;
  double queriesPerSecond = 0;     // the last computed rate
  double avgQueriesPerSecond = 0;  // the highest rate seen
  std::chrono::system_clock::time_point startTime;
};

// What the import skipped and went on without, for the summary after the
// run and for a run that must not lose a single row.
struct ImportReport {
  // Statements other than INSERTs that the server refused with a
  // duplicate-key (1062) or syntax (1064) error.
  int64_t skippedStatements = 0;
  // Rows that did not land: INSERT lines without a final ";" or without a
  // VALUES clause, and rows the server refused with error 1062 or 1064
  // (a failed multi-row INSERT is run again row by row, so only those are
  // lost). A row is one INSERT line of the dump.
  int64_t skippedRows = 0;
  // The first five of those, in dump order, as "line N: message" (the
  // server's message, or why the line was skipped).
  std::vector<std::string> firstErrors;
  // What the rewritten rows still hold of the backup's host names.
  handler::LeftoverUrls leftoverUrls;
};

// One step of the swap: how many tables or views took their final names,
// which temporary ones could not, and the server's first error about them.
struct SwapResult {
  int placed = 0;
  std::vector<std::string> left;
  std::string firstError;
};

// SHOW CREATE VIEW's "CREATE ALGORITHM=A DEFINER=`u`@`h` SQL SECURITY S
// VIEW `v` AS ..." as "CREATE OR REPLACE ALGORITHM=A SQL SECURITY S VIEW
// `v` AS ...", so a live view of that name is replaced without ever being
// gone. Empty when the text does not begin that way.
std::string replaceViewStatement(std::string_view definition);

struct RestoreDatabaseExecutor {
  RestoreDatabaseExecutor(types::Options& options, const types::Metadata& metadata,
                          Reporter reporter = {})
      : options(options), metadata(metadata), reporter(std::move(reporter)) {}

  types::Options& options;
  const types::Metadata& metadata;
  // The connection of each phase, made from a copy of options taken by
  // Import; it keeps the long names of shortened tables for Swap.
  handler::DbHandler dbHandler;
  RestoreDatabaseState state;
  // Filled by Import; see ImportReport.
  ImportReport report;
  // Status and progress lines (silenced by its quiet flag) and the errors
  // of statements that are shown and skipped (never silenced).
  Reporter reporter;
  // Asked between statements; when it says yes the import stops, rolls
  // back its open transaction and leaves the live tables untouched.
  std::function<bool()> isInterrupted;
  // Turns a failed connection into the message the user sees; without it
  // the handler's error is kept.
  std::function<Error(std::string_view step, const Error&)> explainConnectFailure;
  // Called with every progress update (at most every 100 ms), also in
  // quiet mode; the restore keeps its maintenance mode fresh with it.
  std::function<void()> onProgress;
  // Lets finished batches travel over the server's bulk protocol where
  // checkBulkInsert allows it; off, every batch is sent as its text.
  bool useBulkInsert = true;
  // Multi-row INSERTs sent so far, and how many of them went over the bulk
  // protocol.
  int64_t batchesSent = 0;
  int64_t bulkBatchesSent = 0;

  // The first phase: resolves and opens the dump, counts its lines, connects,
  // drops tables and views left under the temporary prefix by an earlier
  // run, runs the dump's statements and commits, then closes the
  // connection. Only "crlvntmp_" tables are written (and whatever final
  // tables the dump itself names), so the live site is as it was whatever
  // happens. Fills report. Does nothing when the section filters leave the
  // database out. Fails with "restoreDatabase: ..." for a missing or
  // unreadable dump, a connection failure or a statement the server
  // rejects (after a rollback), and with an Interrupted error when
  // isInterrupted said so.
  Result<void> Import();
  // The second phase, after a successful Import of this executor (minutes
  // may pass in between): connects again, gives every temporary table its
  // final name (restoreTables), then every view (restoreViewTables),
  // flushes the rewrite rules and closes. Whatever can be placed is
  // placed; then it fails with "restoreDbTables: N tables could not be put
  // in place and remain as crlvntmp_a, crlvntmp_b: <first server error>"
  // (or the same for views, "restoreDbViewTables: N views ...") when
  // anything stayed behind, so the run does not end as a success. Also
  // fails when the connection, a listing or a commit fails, and, without
  // a successful Import first, with "restoreDatabase: the import has not
  // completed, so nothing is put in place". Does nothing when the section
  // filters leave the database out.
  Result<void> Swap();
  // Import, then Swap.
  Result<void> Execute();

  // True when the section filters leave the database out.
  bool shouldSkipDbFile() const;
  // Sets options.DbFile: a given file that exists is kept; else the dump
  // where extraction put it in the output directory; else its place in the
  // site; else (with --only-dbfile) the output directory's path again.
  void resolveDbFilePath();
  // state.totalLines, from the cache when an earlier run counted the same
  // file (same path, size, modification time and file number), else
  // counted and cached.
  Result<void> getTotalLinesFromDbFile();
  // Session settings for bulk loading; failures are ignored.
  void setupSessionForBulkInsert();
  // Whether batches may go over the bulk protocol now: the server speaks it
  // and the session reads literals as handler::InsertRows does (backslash
  // escapes on, a character set in which a quote or backslash byte is
  // always that character). Asked again after any statement that may
  // change the session.
  bool checkBulkInsert();
  // The statement loop over the dump.
  Result<void> executeRestoration(util::File& dump);
  // Gives every temporary table its final name, all in one atomic rename
  // where the server allows it, else table by table; with IsOverwriteDb,
  // and when at least one table was put in place, removes the prefix's
  // other non-core tables (never one the backup has). Fails only when it
  // cannot list or commit.
  Result<SwapResult> restoreTables();
  // Replaces every view of the prefix that has a temporary one by it
  // (CREATE OR REPLACE under the final name, so the live view never
  // disappears), then drops the temporary view; with IsOverwriteDb, and
  // when tablesPlaced is above 0, removes the prefix's other non-core
  // views. Fails only when it cannot list or commit.
  Result<SwapResult> restoreViewTables(int tablesPlaced);
  // With --overwrite-db: drops the live tables (or views) of the site's
  // prefix that the backup lacks, all but finals and the core tables. A
  // failed drop is shown and skipped; fails with "removeTables: ..." when
  // the list or the transaction fails.
  enum class TableKind { table, view };
  Result<void> removeLacking(TableKind kind, const std::set<std::string>& finals);
  // Deletes WordPress's cached rewrite rules; failures are only logged.
  void flushRewriteRules();

  // The batch limit: 90 % of max_allowed_packet, within 16 KiB and 2 MiB.
  int64_t getMaxInsertLength() const;
  // The trimmed DbPrefix option, else the backup's prefix.
  std::string effectivePrefix() const;

  // A statement error that is shown and skipped ("error: TEXT (line N)").
  void showError(std::string_view message, std::string_view query, int64_t line);
  // The two progress lines, redrawn at most every 100 ms unless final.
  // Without a terminal only the final state is written, as plain lines.
  void showProgress(int64_t line, bool final = false);
  // One status line "Restoring Database    : TEXT" drawn over the current
  // one. Without a terminal it is only kept: endStatus or flushStatus
  // writes the last one, clearStatus drops it.
  void printStatus(std::string_view text);
  // Ends the status line: its last state stays.
  void endStatus();
  // Erases the status line.
  void clearStatus();
  // Without a terminal, writes the status line kept last, if any, as the
  // finished state of its step; on a terminal it stays where it is drawn.
  void flushStatus();

 private:
  void write(std::string_view text) const;
  // dbHandler.Connect, its failure explained when explainConnectFailure is
  // set, else prefixed with "restoreDatabase: ".
  Result<void> connect();
  // Counts a statement or row skipped at the line and keeps its message
  // among the first errors.
  void noteSkipped(bool isRow, int64_t line, std::string_view message);
  std::chrono::steady_clock::time_point lastProgress_;
  // The status line not yet written, when the output is no terminal.
  std::string pendingStatus_;
  bool imported_ = false;
};

}  // namespace coralvane::restore
