// The option dump shown by --options.
#pragma once

#include <string>

#include "types/options.h"

namespace coralvane::cmd {

// Every field of the options in declaration order, "Name: value" a line,
// each embedded record opened by "=== TypeName ===". Passwords that are set
// show as a fixed mask, never their value or length.
std::string formatOptions(const types::Options& options);

// Prints formatOptions of the process-wide options on standard output.
void dumpOptions();

}  // namespace coralvane::cmd
