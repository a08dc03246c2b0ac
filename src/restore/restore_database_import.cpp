// The statement loop of the database import.
#include <fmt/printf.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handler/dump_line.h"
#include "handler/dump_tokens.h"
#include "handler/insert_rows.h"
#include "handler/search_replace.h"
#include "handler/sql_rewrite.h"
#include "restore/restore_database_executor.h"
#include "util/db_failure.h"
#include "util/debug.h"
#include "util/line_reader.h"
#include "util/strings.h"
#include "wpcore/hostname.h"

namespace coralvane::restore {

namespace {

constexpr std::string_view kValuesClause = "` VALUES ";
constexpr std::string_view kValues = " VALUES ";
constexpr std::string_view kRowSeparator = ", ";
constexpr size_t kReadBlock = 1 << 20;
// When the server's max_allowed_packet is unknown: the largest it can be.
constexpr int64_t kMaxStatement = int64_t{1} << 30;
// Buffers that grew past this for one huge line are given back afterwards.
constexpr size_t kKeepCapacity = 8 << 20;

void shrink(std::string& buffer) {
  if (buffer.capacity() > kKeepCapacity) {
    buffer.clear();
    buffer.shrink_to_fit();
  }
}

// Whether the statement may set how the server reads literals: SET NAMES,
// SET CHARACTER SET or a new SQL mode, in any spelling. Anything with
// "set" in it passes (CREATE TABLE ... CHARSET= too), at the price of one
// query to look.
bool mayChangeSession(std::string_view statement) {
  for (size_t at = 0; (at = statement.find_first_of("sS", at)) != std::string_view::npos; ++at) {
    if (at + 3 <= statement.size() && (statement[at + 1] | 0x20) == 'e' &&
        (statement[at + 2] | 0x20) == 't') {
      return true;
    }
  }
  return false;
}

// A duplicate key or a syntax error loses the statement, not the import.
// Known by number alone: the server words its messages in the language of
// its lc_messages.
bool isTolerated(int errNo) { return errNo == 1062 || errNo == 1064; }

}  // namespace

Result<void> RestoreDatabaseExecutor::executeRestoration(util::File& dump) {
  handler::SearchReplace replacer = handler::setupSearchReplaceUrl(
      metadata, util::TrimSpace(options.SiteUrl), util::TrimSpace(options.HomeUrl),
      options.IsUrlForms ? handler::UrlForms::yes : handler::UrlForms::no);
  const std::vector<std::string> builtSearch = replacer.search;
  const std::vector<std::string> builtReplace = replacer.replace;
  bool hasHostPair = false;
  const std::string newSiteUrl = util::TrimSpace(options.SiteUrl);

  setupSessionForBulkInsert();
  handler::DbConnection& db = *dbHandler.DB;
  CV_TRY_WRAP("restoreDatabase: ", db.Begin());
  const auto maxInsert = static_cast<size_t>(getMaxInsertLength());
  const int commitInterval = options.IsDbInsertSingleRow ? options.DbInsertQueryBatchSize : 0;
  const std::string prefix = effectivePrefix();
  const handler::TokenReplacer tmpPrefix(handler::TmpPrefixToken,
                                         std::string(handler::TempTablePrefix));
  const handler::TokenReplacer finalPrefix(handler::FinalPrefixToken, prefix);
  const std::string tempBlogs = "`" + std::string(handler::TempTablePrefix) + "blogs` ";
  const std::string tempSite = "`" + std::string(handler::TempTablePrefix) + "site` ";
  int sinceCommit = 0;

  // A statement longer than max_allowed_packet cannot be sent, so no line
  // needs more memory than that.
  const int64_t maxLine =
      dbHandler.MaxAllowedPacket > 0 ? dbHandler.MaxAllowedPacket : kMaxStatement;
  util::LineReader reader(dump, kReadBlock, static_cast<size_t>(maxLine));

  std::string query;      // the current line, rewritten in place
  std::string rewritten;  // the row after search and replace
  std::string scratch;
  std::string batch;      // the open multi-row INSERT, without its ";"
  std::string batchHead;  // "INSERT INTO `table`" of the open batch
  std::string finished;   // a batch closed for execution
  std::string single;     // one row of a failed batch, run again
  // Where each row of the open and the finished batch begins in its text,
  // and its dump line: a failed batch runs again row by row, and each
  // refused row is named by its line.
  std::vector<size_t> batchRows;
  std::vector<int64_t> batchLines;
  std::vector<size_t> finishedRows;
  std::vector<int64_t> finishedLines;

  // The open batch's rows, also read into values while the server may
  // take them over its bulk protocol; a row that cannot be read so sends
  // the whole batch as its text.
  bool bulkInsert = checkBulkInsert();
  handler::InsertRows values;
  handler::InsertRows finishedValues;
  bool valuesReadable = false;

  auto openBatch = [&](std::string_view head, std::string_view rows, int64_t line) {
    batchHead.assign(head);
    batch.assign(head);
    batch += kValues;
    batchRows.clear();
    batchLines.clear();
    batchRows.push_back(batch.size());
    batchLines.push_back(line);
    batch += rows;
    values.Clear();
    valuesReadable = bulkInsert && values.Append(rows);
  };
  auto appendToBatch = [&](std::string_view rows, int64_t line) {
    batch += kRowSeparator;
    batchRows.push_back(batch.size());
    batchLines.push_back(line);
    batch += rows;
    valuesReadable = valuesReadable && values.Append(rows);
  };

  auto countCommit = [&]() -> Result<void> {
    if (++sinceCommit >= commitInterval) {
      CV_TRY_WRAP("restoreDatabase: ", db.Commit());
      // With every statement committed on its own, an explicit transaction
      // would only cost a round trip per statement: with autocommit off the
      // server opens one by itself, and a failed statement is undone alone
      // either way.
      if (commitInterval > 0) CV_TRY_WRAP("restoreDatabase: ", db.Begin());
      sinceCommit = 0;
    }
    return {};
  };
  // A statement the server refused: tolerated errors and ones
  // CompatibilityFix repairs are shown and the import goes on; any other
  // rolls back and ends it.
  auto refused = [&](const Error& error, std::string& statement, int64_t line,
                     bool isRow) -> Result<void> {
    const int errNo = util::DbErrorNumber(error);
    showError(error.message, statement, line);
    if (isTolerated(errNo)) {
      noteSkipped(isRow, line, error.message);
      return {};
    }
    auto [fixed, message] = dbHandler.CompatibilityFix(errNo, error.message, statement);
    if (fixed) {
      showError(message, statement, line);
      return {};
    }
    (void)db.Rollback();
    return tl::unexpected(error);
  };
  auto settle = [&](Result<void> done, std::string& statement, int64_t line,
                    bool isRow) -> Result<void> {
    if (!done) return refused(done.error(), statement, line, isRow);
    return countCommit();
  };
  // The answer to the finished batch. A tolerated error undid all of its
  // rows: they run again one statement each, so only the rows the server
  // refuses are lost. Over the bulk protocol too, its text is still there.
  auto settleBatch = [&](Result<void> done) -> Result<void> {
    if (done) return countCommit();
    if (finishedRows.size() < 2 || !isTolerated(util::DbErrorNumber(done.error()))) {
      return refused(done.error(), finished, finishedLines.front(), true);
    }
    util::Debugf("cmd.executeRestoration: a batch of %d rows from line %d failed, row by row: %s",
                 finishedRows.size(), finishedLines.front(), done.error().message);
    const size_t headEnd = finishedRows.front() - kValues.size();
    for (size_t i = 0; i < finishedRows.size(); ++i) {
      const size_t end = i + 1 < finishedRows.size() ? finishedRows[i + 1] - kRowSeparator.size()
                                                     : finished.size() - 1;
      single.assign(finished, 0, headEnd);
      single += kValues;
      single.append(finished, finishedRows[i], end - finishedRows[i]);
      single += ';';
      if (auto ran = db.Exec(single); !ran) {
        CV_TRY(refused(ran.error(), single, finishedLines[i], true));
      }
    }
    return countCommit();
  };

  // A finished batch is sent without waiting for the answer, so the next
  // one is read and rewritten while the server stores this one. Statements
  // still run strictly one after another: each waits for the one before.
  auto finishInFlight = [&]() -> Result<void> {
    if (!db.IsStarted()) return {};
    return settleBatch(db.Finish());
  };
  // Sends the open batch and leaves it empty; its text stays for the
  // error messages, the compatibility fixes and a run row by row.
  auto startBatch = [&]() -> Result<void> {
    CV_TRY(finishInFlight());
    finished.swap(batch);
    finished += ';';
    batch.clear();
    finishedRows.swap(batchRows);
    finishedLines.swap(batchLines);
    ++batchesSent;
    // A single row gains nothing from the bulk protocol, and rows of
    // interleaved tables would prepare a statement each.
    if (valuesReadable && values.Rows() > 1) {
      ++bulkBatchesSent;
      std::swap(finishedValues, values);
      db.StartBulkInsert(batchHead, finishedValues);
    } else {
      db.Start(finished);
    }
    return {};
  };
  // A statement on its own. The rows gathered so far come before it in the
  // dump, and a SET NAMES or a DROP TABLE must not overtake them.
  auto execute = [&](std::string& statement, int64_t line, bool isRow) -> Result<void> {
    if (!batch.empty()) CV_TRY(startBatch());
    CV_TRY(finishInFlight());
    return settle(db.Exec(statement), statement, line, isRow);
  };

  int64_t lineNumber = 0;
  for (;;) {
    db.Advance();
    if (isInterrupted && isInterrupted()) {
      (void)db.Finish();
      (void)db.Rollback();
      return fail("restoreDatabase: interrupted", ErrorKind::Interrupted);
    }
    auto next = reader.Next();
    if (!next) {
      (void)db.Finish();
      (void)db.Rollback();
      if (next.error().is(ErrorKind::InvalidInput)) {
        return wrap("restoreDatabase: a statement longer than the server's max_allowed_packet: ",
                    next.error());
      }
      return wrap("restoreDatabase: ", next.error());
    }
    if (!*next) break;
    const util::LineReader::Line line = **next;
    ++lineNumber;
    if (!handler::IsExecutableQuery(line.text)) continue;

    shrink(query);
    shrink(rewritten);
    shrink(scratch);
    shrink(single);
    query.assign(line.text);
    tmpPrefix.Replace(query, scratch);
    dbHandler.ReplaceTableCollations(query);
    handler::ShortenTableNameForQuery(query, dbHandler.ShortNames);
    handler::MaybeFixReplaceTableConstraints(query);

    if (query.starts_with("INSERT INTO")) {
      if (!query.ends_with(';')) {
        constexpr std::string_view kMessage =
            "Skipping query because it does not end with a semi-colon";
        showError(kMessage, query, lineNumber);
        noteSkipped(true, lineNumber, kMessage);
        continue;
      }
      if (!hasHostPair && (util::Contains(query, tempBlogs) ||
                           (options.IsWpMultisite && handler::IsValidURL(newSiteUrl) &&
                            util::Contains(query, tempSite)))) {
        const std::string oldHost = wpcore::ParseHostnameFromUrl(metadata.SiteUrl);
        const std::string newHost = wpcore::ParseHostnameFromUrl(newSiteUrl);
        if (!oldHost.empty() && !newHost.empty() && !oldHost.starts_with("http") &&
            !newHost.starts_with("http")) {
          replacer.search = builtSearch;
          replacer.replace = builtReplace;
          replacer.search.push_back(oldHost);
          replacer.replace.push_back(newHost);
          hasHostPair = true;
        }
      }
      if (replacer.ReplaceInsertQueryInto(query, rewritten)) query.swap(rewritten);
      finalPrefix.Replace(query, scratch);

      if (!options.IsDbInsertSingleRow && lineNumber < state.totalLines) {
        const size_t values = query.find(kValuesClause);
        if (values == std::string::npos) {
          constexpr std::string_view kMessage =
              "Skipping query because it does not contain a valid VALUES clause";
          showError(kMessage, query, lineNumber);
          noteSkipped(true, lineNumber, kMessage);
          continue;
        }
        const std::string_view head = std::string_view(query).substr(0, values + 1);
        const size_t rowsAt = values + kValuesClause.size();
        const std::string_view rows =
            std::string_view(query).substr(rowsAt, query.size() - rowsAt - 1);
        if (batch.empty()) {
          openBatch(head, rows, lineNumber);
          showProgress(lineNumber);
          continue;
        }
        if (head == batchHead && batch.size() + 2 + rows.size() + 1 < maxInsert) {
          appendToBatch(rows, lineNumber);
          showProgress(lineNumber);
          continue;
        }
        CV_TRY(startBatch());
        openBatch(head, rows, lineNumber);
        if (!line.hasFeed) break;
        showProgress(lineNumber);
        continue;
      }
    } else {
      handler::RemoveSqlDefiner(query);
      handler::RemoveSqlSecurity(query);
      handler::RemoveSqlAlgorithm(query);
      handler::RemovePageCompression(query);
    }

    const bool isInsert = query.starts_with("INSERT");
    CV_TRY(execute(query, lineNumber, isInsert));
    // SET NAMES or a new SQL mode can change how the server reads literals.
    if (!isInsert && mayChangeSession(query)) bulkInsert = checkBulkInsert();
    if (!line.hasFeed) break;
    showProgress(lineNumber);
  }

  if (!batch.empty()) CV_TRY(startBatch());
  CV_TRY(finishInFlight());
  CV_TRY_WRAP("restoreDatabase: ", db.Commit());
  report.leftoverUrls = replacer.leftovers;
  util::Debugf("cmd.executeRestoration: %d of %d multi-row INSERTs went over the bulk protocol",
               bulkBatchesSent, batchesSent);
  showProgress(lineNumber, true);
  if (!reporter.quiet) {
    endStatus();
    if (state.avgQueriesPerSecond > state.queriesPerSecond) {
      printStatus(fmt::sprintf("Executed an average of %.0f to %.0f queries per second\n",
                               state.queriesPerSecond, state.avgQueriesPerSecond));
      flushStatus();
    }
  }
  return {};
}

}  // namespace coralvane::restore
