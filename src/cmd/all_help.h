// `dump-all-help`: the help of every command in one document.
#pragma once

#include <string>

#include "cmd/command.h"

namespace coralvane::cmd {

enum class HelpFormat { Text, Markdown, Html };

// The whole document for the tree under `root`, with `generatedAt` (UTC,
// "YYYY-MM-DD HH:MM:SS") in its footer.
std::string AllHelpDocument(const Command& root, HelpFormat format, const std::string& generatedAt);

}  // namespace coralvane::cmd
