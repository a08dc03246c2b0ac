// The Reporter that the commands hand to library code: standard output,
// with the run's quiet mode.
#pragma once

#include <string>

#include "base/reporter.h"
#include "types/options.h"

namespace coralvane::cmd {

// Writes "prefix: text" lines and progress to standard output; quiet when
// --quiet is set or CRLVNCLI_QUIET is "1", and with --json (no spinner
// either). Progress is redrawn and the spinner turns only when standard
// output is a terminal; in a pipe or a file a slow step prints its message
// once as a line.
Reporter consoleReporter(const types::Options& options, std::string prefix);

}  // namespace coralvane::cmd
