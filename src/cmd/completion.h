// `completion bash|zsh|fish`: shell completion scripts generated from the
// command tree, so they offer exactly the commands and flags the program
// has.
#pragma once

#include <string>

#include "cmd/command.h"

namespace coralvane::cmd {

// The scripts for the tree under `root`: its shown commands (aliases
// understood), every flag each command takes that help shows (and
// --allow-root), a flag's fixed values (Flag::Values; true and false after
// "--flag=" for a yes/no flag) and a command's fixed arguments
// (Command::ArgValues). Free text (paths, host names) is left to the
// shell's file completion.
std::string BashCompletion(const Command& root);
std::string ZshCompletion(const Command& root);
std::string FishCompletion(const Command& root);

// Registers `completion [bash|zsh|fish]` under the root.
void registerCompletionCommand(Command& root);

}  // namespace coralvane::cmd
