// --json: a command's result as one JSON document on standard output, and
// nothing else there.
#pragma once

#include <nlohmann/json.hpp>

namespace coralvane::cmd {

// Whether this run prints its result as JSON.
bool IsJsonOutput();

// Starts JSON output: standard output is set aside for the document alone
// and everything else written to it from here on (status lines, warnings,
// errors, the output of child programs) goes to standard error; the
// console reporter turns quiet and draws no spinner, and nothing is paged.
// When standard output cannot be set aside, the run ends with the reason.
void beginJsonOutput();

// Prints the value as the run's JSON document (two-blank indent, sorted
// keys, bytes that are not UTF-8 replaced by U+FFFD, a line feed at the
// end) on the standard output set aside, then Exit(0).
[[noreturn]] void exitWithJson(const nlohmann::json& value);

}  // namespace coralvane::cmd
