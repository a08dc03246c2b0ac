// Long console output shown page by page.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace coralvane::util {

// Splits a command line such as a PAGER value into words without a shell:
// blanks separate words; '...' keeps its text as it is; "..." keeps it too
// except that a backslash before ", \, $ or ` stands for that character; a
// backslash outside quotes keeps the next character. Nothing is expanded
// (no variables, "~" or wildcards). Fails on an unclosed quote or a
// backslash at the end.
Result<std::vector<std::string>> SplitCommandWords(std::string_view text);

// One pager to try: its arguments and the variables it gets on top of this
// process's environment.
struct PagerCommand {
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
};

// The pagers to try in order, given the PAGER and LESS values of the
// environment (nullopt: unset). PAGER set and not blank: its words alone;
// set to "cat" or blank: none (the text is printed as it is); unset: "less"
// and then "more". Every pager gets LESS=FRX when LESS is unset, so less
// quits by itself when the text fits the screen, passes colours through and
// leaves the screen as it was. Fails, with the reason, when PAGER cannot
// be split into words.
Result<std::vector<PagerCommand>> PagerCommands(const std::optional<std::string>& pager,
                                                const std::optional<std::string>& less);

// Shows the text through the pagers of PagerCommands, else the built-in
// pager, when standard output is a terminal and `usePager` is set;
// otherwise prints it and a newline. A PAGER that cannot be split is
// reported on standard error and the text printed without a pager.
void displayWithPagination(const std::string& text, bool usePager = true);

// Runs the pager with the text on its standard input and this program's
// output streams. True when it was found, started and succeeded.
bool tryExternalPager(const PagerCommand& pager, const std::string& text);

// Pages the text lines on `out`: rows - 1 lines per page (at least one),
// then a prompt read from `in`; "q" in any case quits, end of input goes on.
void builtInPagination(const std::string& text, int rows, std::istream& in, std::ostream& out);

}  // namespace coralvane::util
