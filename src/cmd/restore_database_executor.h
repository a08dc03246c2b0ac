// The database import of a restore: streams the extracted dump into
// tables under the temporary prefix "crlvntmp_", rewriting every statement
// for the target server, URLs and prefix and grouping rows into multi-row
// INSERTs, then swaps the new tables and views into place under the
// target prefix.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/reporter.h"
#include "base/result.h"
#include "handler/db_handler.h"
#include "types/metadata.h"
#include "types/options.h"
#include "util/file.h"

namespace coralvane::cmd {

// Progress figures of one import.
struct RestoreDatabaseState {
  int64_t totalLines = 0;
  double queriesPerSecond = 0;     // the last computed rate
  double avgQueriesPerSecond = 0;  // the highest rate seen
  std::chrono::system_clock::time_point startTime;
};

struct RestoreDatabaseExecutor {
  RestoreDatabaseExecutor(types::Options& options, const types::Metadata& metadata,
                          Reporter reporter = {})
      : options(options), metadata(metadata), reporter(std::move(reporter)) {}

  types::Options& options;
  const types::Metadata& metadata;
  // The connection of this import, made by Execute from a copy of options.
  handler::DbHandler dbHandler;
  RestoreDatabaseState state;
  // Status and progress lines (silenced by its quiet flag) and the errors
  // of statements that are shown and skipped (never silenced).
  Reporter reporter;
  // Asked between statements; when it says yes the import stops, rolls
  // back its open transaction and leaves the live tables untouched.
  std::function<bool()> isInterrupted;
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

  // The whole import. Before the final swap only "crlvntmp_" tables are
  // written, so any failure leaves the live tables as they were (the next
  // run clears the temporary ones). Fails with "restoreDatabase: ..." for a
  // missing or unreadable dump, a connection failure or a statement the
  // server rejects (after a rollback), with "restoreDbTables: ..." or
  // "restoreDbViewTables: ..." when the swap cannot list or commit, and
  // with an Interrupted error when isInterrupted said so.
  Result<void> Execute();

  // True when the section filters leave the database out.
  bool shouldSkipDbFile() const;
  // Sets options.DbFile: a given file that exists is kept; else the dump
  // where extraction put it in the output directory; else its place in the
  // site; else (with --only-dbfile) the output directory's path again.
  void resolveDbFilePath();
  // state.totalLines, from the cache when an earlier run counted the same
  // dump, else counted and cached.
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
  // where the server allows it; with IsOverwriteDb removes the prefix's
  // other non-core tables. Returns the number of tables put in place.
  Result<int> restoreTables();
  // Recreates every temporary view under its final name; with
  // IsOverwriteDb removes the prefix's other non-core views.
  Result<int> restoreViewTables();
  // Deletes WordPress's cached rewrite rules; failures are only logged.
  void flushRewriteRules();

  // The batch limit: 90 % of max_allowed_packet, within 16 KiB and 2 MiB.
  int64_t getMaxInsertLength() const;
  // The trimmed DbPrefix option, else the backup's prefix.
  std::string effectivePrefix() const;

  // A statement error that is shown and skipped ("error: TEXT (line N)").
  void showError(std::string_view message, std::string_view query, int64_t line);
  // The two progress lines, redrawn at most every 100 ms unless final.
  void showProgress(int64_t line, bool final = false);
  // One status line "Restoring Database    : TEXT" drawn over the current one.
  void printStatus(std::string_view text);

 private:
  void write(std::string_view text) const;
  std::chrono::steady_clock::time_point lastProgress_;
};

}  // namespace coralvane::cmd
