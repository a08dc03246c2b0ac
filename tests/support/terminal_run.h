// Runs a program on a pseudo-terminal, as from a user's terminal window:
// its standard input, output and error are the terminal.
#pragma once

#include <string>

#include "platform/process.h"
#include "support/testutil.h"

namespace coralvane::testing {

// What the user types and when: `text` goes in once `after` has appeared
// in the output (at once when `after` is empty). "\x04" at the start of a
// line is the end of input (Ctrl-D).
struct Typing {
  std::string text;
  std::string after;
};

// Runs options.args (args[0] a path) in options.workingDir with this
// process's environment changed by options.env, on a new pseudo-terminal
// of 80 columns; waits for the end or options.timeout (then kills it and
// fails the test). `out` holds everything the terminal showed, the echo of
// the typing included, with the terminal's "\r\n" line ends as "\n".
RunResult RunInTerminal(const platform::ProcessOptions& options, const Typing& typing = {});

}  // namespace coralvane::testing
