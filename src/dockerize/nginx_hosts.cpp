/*
 * Turns nginx server files into maps from host name to document root. ParseNginxServerFile reads
 * one file line by line with two regular expressions. scanDir walks a directory tree in sorted
 * order and merges each file's names into one shared map, where a later file overwrites an earlier
 * root for the same name. The Dockerize methods aim this at the site directory or at the parent's
 * sites directory, and HasSupportedTLD narrows the result to local names.
 */
#include "dockerize/nginx_hosts.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>

#include "dockerize/dockerize.h"
#include "dockerize/files.h"
#include "platform/fs.h"
#include "util/debug.h"
#include "util/dir_entries.h"
#include "util/path.h"
#include "util/strings.h"

namespace coralvane::dockerize {
namespace {

// The longest line accepted is 65536 bytes; a longer one fails the whole parse.
constexpr size_t kMaxLine = 64 * 1024;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isServerFile(const std::string& name) {
  // Files renamed with a ".disabled" ending are still read.
  return endsWith(name, ".conf") || endsWith(name, ".conf.disabled");
}

// An unreadable directory is skipped silently. A file that cannot be read or parsed stops the
// whole scan with its error, and a parse error gets the file's path as a prefix.
Result<void> scanDir(const std::string& dir, bool debugLines,
                     std::map<std::string, std::string>& names) {
  auto entries = util::ListDirSorted(dir);
  if (!entries) return {};  // unreadable directories are skipped
  for (const auto& entry : *entries) {
    std::string path = util::NormalizePath(platform::PathString(entry.path()));
    if (util::IsRealDirectory(entry)) {
      CV_TRY(scanDir(path, debugLines, names));
      continue;
    }
    std::error_code ec;
    if (!entry.is_regular_file(ec) || !isServerFile(platform::PathString(entry.path().filename())))
      continue;
    if (debugLines) {
      util::Debugf("dockerize.GetHostRootPathFromParentNginxConfigs: Found conf file: %s", path);
    }
    CV_ASSIGN(std::string text, ReadWholeFile(path));
    CV_ASSIGN_WRAP(NginxServerNames found, path + ": ", ParseNginxServerFile(text));
    // Every name in the file gets the same root, which is empty when the file has none.
    for (const std::string& name : found.Names) names[name] = found.Root;
  }
  return {};
}

}  // namespace

const std::vector<std::string>& SupportedTLDs() {
  static const std::vector<std::string> tlds = {"local", "test",     "example", "invalid", "host",
                                                "lan",   "internal", "home",    "docker"};
  return tlds;
}

bool HasSupportedTLD(std::string_view name) {
  // "blog.test" gives true. "test" (no dot), ".test" (dot at 0) and "blog." (empty last label)
  // give false. The comparison is case-sensitive.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view last = name.substr(dot + 1);
  const auto& tlds = SupportedTLDs();
  return std::find(tlds.begin(), tlds.end(), last) != tlds.end();
}

Result<NginxServerNames> ParseNginxServerFile(std::string_view text) {
  // Both patterns ignore case, are anchored at the start of the trimmed line and capture up to the
  // first ';'. Because of the else-if below, a line that matches server_name is never checked for
  // root.
  static const RE2 serverName(R"((?i)^\s*server_name\s+(.+?);)");
  static const RE2 root(R"((?i)^\s*root\s+(.+?);)");
  NginxServerNames result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > kMaxLine) return fail("line too long", ErrorKind::InvalidInput);
    std::string line = util::TrimSpace(text.substr(start, end - start));
    start = end + 1;
    // Only whole-line comments are skipped; a '#' later in a line stays in the capture.
    if (line.empty() || line[0] == '#') continue;
    std::string captured;
    if (RE2::PartialMatch(line, serverName, &captured)) {
      // Splitting on spaces, then turning tabs into spaces and splitting again, separates names
      // divided by either. "a.test\t*.a.test  b.test" yields a.test and b.test, dropping the
      // wildcard and the empty piece.
      for (const std::string& word : util::Split(captured, " ")) {
        for (const std::string& part : util::Split(util::ReplaceAll(word, "\t", " "), " ")) {
          if (part.empty() || util::Contains(part, "*")) continue;
          if (std::find(result.Names.begin(), result.Names.end(), part) == result.Names.end()) {
            result.Names.push_back(part);
          }
        }
      }
    } else if (RE2::PartialMatch(line, root, &captured)) {
      // The raw capture is kept as written, and the last root line in the file wins.
      result.Root = captured;
    }
  }
  return result;
}

Result<std::map<std::string, std::string>> ScanNginxServerFiles(const std::string& dir,
                                                                bool debugLines) {
  std::map<std::string, std::string> names;
  // A missing directory gives an empty result, not an error.
  if (!util::IsDirExists(dir)) return names;
  CV_TRY(scanDir(dir, debugLines, names));
  return names;
}

Result<HostRootMap> Dockerize::GetHostRootPathFromNginxConfigs() const {
  return ScanNginxServerFiles(NginxSiteConfigPath);
}

Result<HostRootMap> Dockerize::GetHostRootPathFromParentNginxConfigs() const {
  const std::string sites = util::NormalizePath(ParentWorkingPath + "/sites");
  util::Debugf("dockerize.GetHostRootPathFromParentNginxConfigs: ParentWorkingPath=%s",
               ParentWorkingPath);
  util::Debugf("dockerize.GetHostRootPathFromParentNginxConfigs: sitesPath=%s", sites);
  // This is only logged; the scan below then returns an empty map.
  if (!util::IsDirExists(sites)) {
    util::Debugf("dockerize.GetHostRootPathFromParentNginxConfigs: sitesPath does not exist: %s",
                 sites);
  }
  return ScanNginxServerFiles(sites, true);
}

Result<std::vector<std::string>> Dockerize::GetLocalHostFromNginxConfigs() const {
  CV_ASSIGN(HostRootMap names, GetHostRootPathFromNginxConfigs());
  std::vector<std::string> local;
  // std::map iterates in name order, so the returned list is sorted.
  for (const auto& [name, root] : names) {
    if (HasSupportedTLD(name)) local.push_back(name);
  }
  return local;
}

}  // namespace coralvane::dockerize
