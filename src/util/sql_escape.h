// Backslash escaping of the texts inside single-quoted SQL string literals of
// the database dump.
#pragma once

#include <string>
#include <string_view>

namespace coralvane::util {

// Returns the text with NUL, line feed, carriage return, tab, substitute
// (0x1A), backspace, double quote, single quote and backslash each written as
// a backslash and its escape letter; every other byte is copied unchanged, so
// valid UTF-8 stays as it is. Cannot fail.
std::string EscapeSQL(std::string_view text);

// Appends the escaped form of the text to out (EscapeSQL without a new string).
void AppendEscapeSQL(std::string& out, std::string_view text);

// Returns the text with each two-character escape sequence of EscapeSQL turned
// back into its character, scanning once from the left; a backslash before any
// other character, or at the end, is kept. Cannot fail.
std::string UndoEscapeSQL(std::string_view text);

// Appends the unescaped form of the text to out.
void AppendUndoEscapeSQL(std::string& out, std::string_view text);

// The name in backquotes, each backquote in it doubled, for use as a
// table, database or user name in a statement. Cannot fail.
std::string QuoteIdentifier(std::string_view name);

}  // namespace coralvane::util
