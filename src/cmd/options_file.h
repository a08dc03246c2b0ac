// The options file: command-line options kept in a text file, one a line,
// appended to the process arguments and applied where the command line did
// not set them.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "cmd/command.h"

namespace coralvane::cmd {

// Whether the options file is read without "> Loaded" and debug lines: the
// arguments name dump-all-help or compose-info, or the command is
// update-hosts-file.
bool isSilentConfigMode(const Command& cmd, const std::vector<std::string>& args);

// The path given by --config (the last one wins; the entries are removed
// from `args`), else `defaultPath`.
std::string getConfigFilePath(std::vector<std::string>& args, const std::string& defaultPath);

// Appends the file's options to `args`, skipping names the list already
// holds and options never taken from a file, and keeps every line that
// holds something for the report of the first applyFlagsFromConfigFile.
// Does nothing when `args` has no entry besides the program path or asks
// for help, version or about.
// Fails with "failed to open command file %q: %w" or "failed to read command
// file %q: %w"; options appended before a read failure stay.
Result<void> parseFlagsFromFile(const std::string& path, std::vector<std::string>& args,
                                bool silent);

// Sets on the command every option of `args` that is not set yet, through
// the option's own parser; a yes/no option alone on its line of the file
// means yes. The first call after parseFlagsFromFile reports on the file
// (unless silent): "> Loaded N options from PATH" for the lines applied,
// then "> PATH line N: TEXT: not applied: why" for every other line that
// holds something. A value an option refuses on a line of the file fails
// with "error: PATH line N: " and the option's complaint.
Result<void> applyFlagsFromConfigFile(Command& cmd, const std::vector<std::string>& args,
                                      bool silent);

// The command-level entry: unless --skip-config, reads the file (errors
// mean no options from it) into the process arguments.
void loadConfigFile(Command& cmd);

// applyFlagsFromConfigFile on the process arguments, silent as decided for
// the command; a failure ends the program with its message.
void applyFlagsFromConfigFile(Command& cmd);

}  // namespace coralvane::cmd
