// Long console output shown page by page.
#pragma once

#include <iosfwd>
#include <string>

namespace coralvane::util {

// Shows the text through less, else more, else the built-in pager, when
// standard output is a terminal; otherwise prints it and a newline.
void displayWithPagination(const std::string& text);

// Runs the pager program with the text on its standard input and this
// program's output streams. True when it was found, started and succeeded.
bool tryExternalPager(const std::string& program, const std::string& text);

// Pages the text lines on `out`: rows - 1 lines per page (at least one),
// then a prompt read from `in`; "q" in any case quits, end of input goes on.
void builtInPagination(const std::string& text, int rows, std::istream& in, std::ostream& out);

}  // namespace coralvane::util
