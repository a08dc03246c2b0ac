// The managed block of the system hosts file: the lines between the begin
// and end markers belong to this program, every other line to the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace coralvane::dockerize {

inline constexpr std::string_view kHostsBeginMarker = "#-BEGIN-CORAL-VANE-CLI-HOSTS";
inline constexpr std::string_view kHostsEndMarker = "#-END-CORAL-VANE-CLI-HOSTS";

struct HostsFileParts {
  std::vector<std::string> UserLines;   // untrimmed, in order
  std::vector<std::string> OldEntries;  // trimmed lines inside the block
  // The line number (from 1) of a begin marker that no end marker follows,
  // 0 when every block is closed.
  size_t UnclosedBeginLine = 0;
};

// Splits a hosts file's text at line feeds. A begin marker without an end
// marker makes every later line part of the block (and sets
// UnclosedBeginLine).
HostsFileParts SplitHostsFile(std::string_view content);

// "ADDRESS\tNAME"
std::string FormatHostsEntry(const std::string& address, const std::string& name);

// The new text of the file with the block holding the entries (sorted as
// text) at its end, or nullopt when nothing is to be written: no entries
// before or after, or the same entries as now. A begin marker without an
// end marker is refused (kind InvalidInput), since where the block ends is
// unknown and a rewrite could drop the user's lines: "line N: "BEGIN" has
// no "END" after it; ...".
Result<std::optional<std::string>> RewriteHostsFile(std::string_view content,
                                                    std::vector<std::string> entries);

// Whether the text is an IPv4 or IPv6 address.
bool IsIPAddress(const std::string& text);
// Whether the text is a plain host name: letters, digits, "-" and inner dots,
// not starting with "-" (so it can never be taken for a program option).
bool IsPlainHostname(const std::string& text);

}  // namespace coralvane::dockerize
