// Positional-argument rules of the commands.
#pragma once

#include "cmd/command.h"

namespace coralvane::cmd {

// At least `count` arguments; with fewer, prints the command's help and
// "Missing required argument. See usage above." and exits with 1. Extra
// arguments are accepted.
ArgsRule exactArgsWithHelp(int count);

// Exactly `count` arguments, else the error "accepts N arg(s), received M".
ArgsRule exactArgs(int count);

// Between `min` and `max` arguments: too few behaves as exactArgsWithHelp,
// too many is the error "accepts between N and M arg(s), received K".
ArgsRule rangeArgsWithHelp(int min, int max);

}  // namespace coralvane::cmd
