/*
 * Sorts dump lines into kinds using prefix tests in a fixed order. IsExecutableQuery keeps only
 * rows and other statements, and TrimDumpSpace decides whether a line is empty.
 */
#include "handler/dump_line.h"

#include <cctype>

namespace coralvane::handler {

namespace {

// lowerPrefix must already be lower case. Only the line's bytes are lowered, so "COMMIT;" and
// "Commit;" both match "commit;".
bool startsWithLower(std::string_view line, std::string_view lowerPrefix) {
  if (line.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != lowerPrefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsDumpSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view TrimDumpSpace(std::string_view line) {
  while (!line.empty() && IsDumpSpace(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsDumpSpace(line.back())) line.remove_suffix(1);
  return line;
}

DumpLineKind ClassifyDumpLine(std::string_view line) {
  // Rows dominate a dump, so they are tested first.
  if (line.starts_with("INSERT INTO")) return DumpLineKind::Row;
  if (line.starts_with("--") || line.starts_with("/*") || line.starts_with("#")) {
    return DumpLineKind::Comment;
  }
  // Matched only at the very start of the line, so " commit;" or "COMMIT ;" falls through to
  // Statement.
  if (startsWithLower(line, "start transaction;") || startsWithLower(line, "commit;")) {
    return DumpLineKind::TransactionControl;
  }
  if (TrimDumpSpace(line).empty()) return DumpLineKind::Empty;
  return DumpLineKind::Statement;
}

bool IsExecutableQuery(std::string_view line) {
  DumpLineKind kind = ClassifyDumpLine(line);
  return kind == DumpLineKind::Row || kind == DumpLineKind::Statement;
}

}  // namespace coralvane::handler
