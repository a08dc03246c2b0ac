/*
 * Keeps a block of name entries owned by this program in the system hosts file in step with the
 * sites named in the parent nginx configs. UpdateHostsFile collects address and name pairs, reads
 * the current file and hands both to RewriteHostsFile. RewriteHostsFile uses SplitHostsFile to
 * separate the user's lines from the old block and returns new text only when the block would
 * change. Before any change the old text is saved beside the file with a ".bak" suffix.
 * replaceHostsFile then writes the new text and falls back to an in-place rewrite when renaming
 * over the path is refused.
 */
#include "dockerize/hosts_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "dockerize/dockerize.h"
#include "dockerize/env_file.h"
#include "dockerize/files.h"
#include "dockerize/nginx_hosts.h"
#include "platform/fs.h"
#include "platform/net_probe.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::dockerize {
namespace {

// A whole new file renamed over the old one, so a crash or a full disk
// leaves the old file or the new, never a cut one. A hosts file mounted
// onto its path (as in a container) cannot be replaced, only rewritten in
// place; the caller has written the backup by then.
Result<void> replaceHostsFile(const std::string& path, const std::string& text) {
  // A linked hosts file is replaced where it lives, not the link.
  std::error_code ec;
  // Resolving links first makes the atomic rename land on the real file; if canonical fails, for
  // example on a missing path, the given path is used unchanged.
  std::string target = platform::PathString(std::filesystem::canonical(platform::FsPath(path), ec));
  if (ec) target = path;
  auto replaced = WriteFileAtomic(target, text, 0644);
  // Only EBUSY and EXDEV, the errors a rename over a mounted path gives, lead to the in-place
  // rewrite; any other failure is returned as it is.
  if (!replaced && (replaced.error().code == EBUSY || replaced.error().code == EXDEV)) {
    return WriteFileInPlace(target, text, 0644);
  }
  return replaced;
}

}  // namespace

HostsFileParts SplitHostsFile(std::string_view content) {
  HostsFileParts parts;
  bool inBlock = false;
  size_t number = 0;
  for (const std::string& line : util::Split(content, "\n")) {
    ++number;
    std::string trimmed = util::TrimSpace(line);
    // An end marker closes the block and clears any pending unclosed line, even with no begin
    // before it; marker lines never land in either list.
    if (trimmed == kHostsEndMarker) {
      inBlock = false;
      parts.UnclosedBeginLine = 0;
    } else if (trimmed == kHostsBeginMarker) {
      // Only the first begin of an open block is recorded, so "BEGIN, BEGIN" with no END reports
      // the earlier line.
      if (!inBlock) parts.UnclosedBeginLine = number;
      inBlock = true;
    } else if (inBlock) {
      parts.OldEntries.push_back(trimmed);
    } else {
      parts.UserLines.push_back(line);
    }
  }
  return parts;
}

std::string FormatHostsEntry(const std::string& address, const std::string& name) {
  return address + "\t" + name;
}

Result<std::optional<std::string>> RewriteHostsFile(std::string_view content,
                                                    std::vector<std::string> entries) {
  HostsFileParts parts = SplitHostsFile(content);
  if (parts.UnclosedBeginLine != 0) {
    return fail(fmt::format("line {}: \"{}\" has no \"{}\" after it; add that line after this "
                            "program's entries (or remove line {}) and run the command again",
                            parts.UnclosedBeginLine, kHostsBeginMarker, kHostsEndMarker,
                            parts.UnclosedBeginLine),
                ErrorKind::InvalidInput);
  }
  // Sorting makes the comparison below independent of the order the entries arrived in: entries
  // "b", "a" match an old block "a", "b" and write nothing.
  std::sort(entries.begin(), entries.end());
  if (parts.OldEntries.empty() && entries.empty()) return std::nullopt;
  if (util::Join(parts.OldEntries, "\n") == util::Join(entries, "\n")) return std::nullopt;

  std::vector<std::string>& lines = parts.UserLines;
  // The blank lines at both ends of the user's text are dropped, and the one separator added below
  // stops repeated runs from growing the file with empty lines.
  auto blank = [](const std::string& line) { return util::TrimSpace(line).empty(); };
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  auto firstKept = std::find_if_not(lines.begin(), lines.end(), blank);
  lines.erase(lines.begin(), firstKept);
  // When the new entries are empty this separator is still added and the block left out, so the
  // text ends in the user's last line, an empty line and the final newline.
  if (!lines.empty()) lines.push_back("");
  if (!entries.empty()) {
    lines.emplace_back(kHostsBeginMarker);
    lines.insert(lines.end(), entries.begin(), entries.end());
    lines.emplace_back(kHostsEndMarker);
  }
  return util::Join(lines, "\n") + "\n";
}

// Any parsed result counts, whether or not it is loopback; only an empty optional rejects the text
// as an address.
bool IsIPAddress(const std::string& text) { return platform::IsLoopbackAddress(text).has_value(); }

bool IsPlainHostname(const std::string& text) {
  // Rejects empty text, text over 253 characters, a leading or trailing dot and a leading "-";
  // with the ".." check below no empty label can remain.
  if (text.empty() || text.size() > 253 || text.front() == '.' || text.back() == '.' ||
      text.front() == '-') {
    return false;
  }
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return !util::Contains(text, "..");
}

Result<void> Dockerize::UpdateHostsFile() const {
  CV_ASSIGN(HostRootMap names, GetHostRootPathFromParentNginxConfigs());
  std::vector<std::string> entries;
  for (const auto& [name, root] : names) {
    // Only plain local names and real addresses reach the system's name
    // resolution; anything else in an edited file is left out.
    if (!HasSupportedTLD(name) || !IsPlainHostname(name)) continue;
    std::string address;
    // The address stored in the site's env file wins; only the hostname of the current command
    // falls back to the container IP in the options.
    auto stored = LoadEnvFile(util::NormalizePath(ParentWorkingPath + "/sites/" + name));
    if (stored && !stored->ContainerIP.empty()) {
      address = stored->ContainerIP;
    } else if (name == Options.DockerizeWpHostname) {
      address = Options.DockerizeContainerIP;
    }
    // Names without an address, or whose address does not parse, are skipped rather than written.
    if (address.empty() || !IsIPAddress(address)) continue;
    entries.push_back(FormatHostsEntry(address, name));
  }

  auto content = ReadWholeFile(HostsFilePath);
  if (!content) return wrap("failed to read hosts file: ", content.error());
  CV_ASSIGN_WRAP(std::optional<std::string> updated, HostsFilePath + " ",
                 RewriteHostsFile(*content, entries));
  // nullopt means the block already matches, so neither the backup nor the hosts file is touched.
  if (!updated) return {};
  // The backup is written before the replacement, so an in-place rewrite in replaceHostsFile
  // cannot lose the previous text.
  auto backup = WriteFileAtomic(HostsFilePath + ".bak", *content, 0644);
  if (!backup) return wrap("failed to backup hosts file: ", backup.error());
  auto written = replaceHostsFile(HostsFilePath, *updated);
  if (!written) return wrap("failed to write updated hosts file: ", written.error());
  return {};
}

}  // namespace coralvane::dockerize
