/*
 * Decides what the server supports from the handler's version fields, and rewrites utf8mb4 names
 * that the server lacks. HasCapabilities compares the version against fixed minimums; for MariaDB
 * reporting "5.5.5", it uses the number after Info's "5.5.5-" prefix instead.
 * ReplaceTableCollations uses HasCapabilities to pick one table of old-to-new pairs, and
 * replaceOnePass applies that table in one scan.
 */
#include "handler/db_handler.h"

#include <array>
#include <utility>

#include "util/strings.h"
#include "util/version.h"

namespace coralvane::handler {

namespace {

// Stops at the first byte that is neither a digit nor a dot, so "10.6.12-MariaDB-log" gives
// "10.6.12".
std::string_view leadingVersion(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
  return text.substr(0, end);
}

using Pair = std::pair<std::string_view, std::string_view>;

// Every old text begins with this, so lines without it are passed quickly.
constexpr std::string_view kCollationTrigger = "utf8mb4";

constexpr std::array<Pair, 1> kPairs520 = {{
    {"utf8mb4_0900_ai_ci", "utf8mb4_unicode_520_ci"},
}};
constexpr std::array<Pair, 2> kPairsUtf8mb4 = {{
    {"utf8mb4_0900_ai_ci", "utf8mb4_unicode_ci"},
    {"utf8mb4_unicode_520_ci", "utf8mb4_unicode_ci"},
}};
// The first pair whose old text starts the match wins, so the bare "utf8mb4" must stay after the
// longer names it is a prefix of.
constexpr std::array<Pair, 3> kPairsUtf8 = {{
    {"utf8mb4_0900_ai_ci", "utf8_unicode_ci"},
    {"utf8mb4_unicode_520_ci", "utf8_unicode_ci"},
    {"utf8mb4", "utf8"},
}};

template <size_t N>
void replaceOnePass(std::string& query, const std::array<Pair, N>& pairs) {
  size_t pos = query.find(kCollationTrigger);
  if (pos == std::string::npos) return;
  std::string out;
  size_t copied = 0;
  // copied marks how much of query is already in out. After a hit, the scan resumes past the old
  // text, so replacements are never rescanned. For example, "utf8mb4_0900_ai_ci" under kPairsUtf8
  // becomes "utf8_unicode_ci", and the search restarts 18 bytes on.
  for (; pos != std::string::npos; pos = query.find(kCollationTrigger, pos)) {
    std::string_view rest = std::string_view(query).substr(pos);
    const Pair* hit = nullptr;
    for (const Pair& p : pairs) {
      if (rest.starts_with(p.first)) {
        hit = &p;
        break;
      }
    }
    if (!hit) {
      pos += kCollationTrigger.size();
      continue;
    }
    if (out.empty()) out.reserve(query.size());
    out.append(query, copied, pos - copied);
    out.append(hit->second);
    pos += hit->first.size();
    copied = pos;
  }
  // copied stays 0 only when nothing matched, so the query is left as it was.
  if (copied == 0) return;
  out.append(query, copied, std::string::npos);
  query = std::move(out);
}

}  // namespace

bool DbHandler::HasCapabilities(std::string_view name) const {
  std::string_view version = Version;
  if (version == "5.5.5" && IsMariaDb) {
    std::string_view info = Info;
    if (info.starts_with("5.5.5-")) info.remove_prefix(6);
    version = leadingVersion(info);
  }
  std::string feature = util::ToLower(name);
  if (feature == "utf8mb4") return util::VersionCompare(version, "5.5.3") >= 0;
  if (feature == "collation") return util::VersionCompare(version, "4.1") >= 0;
  if (feature == "set_charset") return util::VersionCompare(version, "5.0.7") >= 0;
  if (feature == "utf8mb4_520") return util::VersionCompare(version, "5.6") >= 0;
  return false;
}

void DbHandler::ReplaceTableCollations(std::string& query) const {
  if (query.find(kCollationTrigger) == std::string::npos) return;
  // From 5.6 on, only 0900 collations map to 520. Servers from 5.5.3 keep utf8mb4 but use
  // unicode_ci. Older servers lose utf8mb4 altogether.
  if (HasCapabilities("utf8mb4_520")) {
    replaceOnePass(query, kPairs520);
  } else if (HasCapabilities("utf8mb4")) {
    replaceOnePass(query, kPairsUtf8mb4);
  } else {
    replaceOnePass(query, kPairsUtf8);
  }
}

}  // namespace coralvane::handler
