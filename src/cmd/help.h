// The help and usage texts, laid out from the command model: commands by
// group and order number, flags in fixed orders and named groups.
#pragma once

#include <string>
#include <vector>

#include "cmd/command.h"

namespace coralvane::cmd {

// The `order` annotation as a number; without a parsable one 4 for "help",
// 3 for "completion", else 9999.
int commandOrder(const Command& cmd);

// A copy of the list re-sorted by order number: for every position i and
// every later j, entries swap when j's number is strictly smaller.
std::vector<Command*> sortCommandsByOrder(const std::vector<Command*>& commands);

// The sub-commands of `cmd` alphabetically by name, then sortCommandsByOrder.
std::vector<Command*> sortByOrder(const Command& cmd);

// "  -o, --outputdir string" or "      --name string": the part of a flag
// line before the padding (booleans show no type).
std::string flagLead(const Flag& flag);

// One flag line without its line feed, padded for a widest lead of `width`.
std::string flagLine(const Flag& flag, size_t width);

// The root flag listing: the three root groups, then the remaining flags
// alphabetically (section filters left out).
std::string customFlagUsages(const std::vector<Flag*>& flags);
// The "Only-Filters Flags:" and "Skip-Filters Flags:" sections.
std::string customFilterFlagUsages(const std::vector<Flag*>& flags);
// The "Wordpress DB-related Flags:" section of `restore`.
std::string customDbFlagUsages(const Command& cmd, const std::vector<Flag*>& flags);
// The "Env Flags:", "WordPress Flags:" and "Other Flags:" sections of the
// Docker and site commands.
std::string customDockerizeFlagUsages(const Command& cmd, const std::vector<Flag*>& flags);
// The command's own flags: its fixed list first, then the rest
// alphabetically, without section filters (and database flags of restore).
std::string nonFilterFlagUsages(const Command& cmd, const std::vector<Flag*>& flags);

bool isRootCommand(const Command& cmd);
// Whether the command belongs to the `dockerize` or `site` group.
bool isDockerizeCommand(const Command& cmd);
// False when the command carries the `hideGlobalFlags` annotation.
bool shouldShowGlobalFlags(const Command& cmd);

// The usage text, ending with one line feed.
std::string UsageString(const Command& cmd);
// The long (else short) text, a blank line, and the usage text.
std::string HelpString(const Command& cmd);

}  // namespace coralvane::cmd
