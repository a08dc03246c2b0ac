// Fuzzes the rewrite of the hosts file's managed block: the user's own
// lines survive in order, a second rewrite changes nothing, and a file whose
// block is never closed is refused, never rewritten.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dockerize/hosts_file.h"
#include "util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace coralvane::dockerize;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Everything after the first NUL byte gives the new entries, one a line.
  size_t split = input.find('\0');
  std::string_view content = input.substr(0, split);
  std::vector<std::string> entries;
  if (split != std::string_view::npos) {
    for (const std::string& line : coralvane::util::Split(input.substr(split + 1), "\n")) {
      std::string entry = coralvane::util::TrimSpace(line);
      if (!entry.empty() && entry != kHostsBeginMarker && entry != kHostsEndMarker) {
        entries.push_back(entry);
      }
    }
  }
  auto rewritten = RewriteHostsFile(content, entries);
  HostsFileParts before = SplitHostsFile(content);
  if ((before.UnclosedBeginLine != 0) != !rewritten) __builtin_trap();
  if (!rewritten || !*rewritten) return 0;
  auto again = RewriteHostsFile(**rewritten, entries);
  if (!again || *again) __builtin_trap();
  // Every non-blank user line is still there, in the same order.
  HostsFileParts after = SplitHostsFile(**rewritten);
  size_t at = 0;
  for (const std::string& line : before.UserLines) {
    if (coralvane::util::TrimSpace(line).empty()) continue;
    while (at < after.UserLines.size() && after.UserLines[at] != line) ++at;
    if (at == after.UserLines.size()) __builtin_trap();
    ++at;
  }
  return 0;
}
