// The kinds of line in a database dump: one statement, comment or nothing
// per line.
#pragma once

#include <string_view>

namespace coralvane::handler {

enum class DumpLineKind {
  Empty,               // nothing but white space
  Comment,             // begins with "--", "/*" or "#"
  TransactionControl,  // "start transaction;" or "commit;" in any letter case
  Row,                 // begins with "INSERT INTO"
  Statement,           // any other statement (DDL, views, ...)
};

// Classifies one dump line (without its line feed). Never fails.
DumpLineKind ClassifyDumpLine(std::string_view line);

// True when the line is a statement to run: a row or another statement,
// not an empty, white-space-only, comment or transaction-control line.
bool IsExecutableQuery(std::string_view line);

// True for white space as the dump format trims it (ASCII blanks and
// control white space).
bool IsDumpSpace(char c);

// The line without white space at either end.
std::string_view TrimDumpSpace(std::string_view line);

}  // namespace coralvane::handler
