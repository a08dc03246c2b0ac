/*
 * Rewrites single SQL dump statements in place so that they load on the target server. Text
 * substitutions and RE2 global replacements strip definer, SQL SECURITY and algorithm clauses,
 * page-compression options and FULLTEXT indexes. Other steps change the MyISAM and Aria engines to
 * InnoDB and add ROW_FORMAT=DYNAMIC. Key names of 64 bytes or more get random short names, and the
 * function returns them as a map so the caller can map them back. Each function works on its own
 * and needs no particular call order.
 */
#include "handler/sql_rewrite.h"

#include <fmt/printf.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "handler/dump_line.h"
#include "handler/dump_tokens.h"

namespace coralvane::handler {

namespace {

void trimInPlace(std::string& s) {
  std::string_view t = TrimDumpSpace(s);
  if (t.size() == s.size()) return;
  // t points into s, so the difference of the two pointers is the number of leading bytes trimmed.
  size_t start = static_cast<size_t>(t.data() - s.data());
  size_t length = t.size();
  // The leading bytes are erased before resizing; resizing first would cut from the wrong end.
  s.erase(0, start);
  s.resize(length);
}

// Replaces every non-overlapping occurrence, left to right.
size_t replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position and never advance, so it counts as no match.
  if (from.empty()) return 0;
  size_t pos = s.find(from);
  if (pos == std::string::npos) return 0;
  std::string out;
  out.reserve(s.size());
  size_t last = 0;
  size_t count = 0;
  // The search resumes after the last match, so replaced text is never searched again: "aaa" with
  // "aa" -> "b" gives "ba" and a count of 1.
  for (; pos != std::string::npos; pos = s.find(from, last)) {
    out.append(s, last, pos - last);
    out.append(to);
    last = pos + from.size();
    ++count;
  }
  out.append(s, last, std::string::npos);
  s = std::move(out);
  return count;
}

int globalReplace(std::string& s, const RE2& re, std::string_view with) {
  // Returns the number of matches RE2 replaced.
  return RE2::GlobalReplace(&s, re, re2::StringPiece(with.data(), with.size()));
}

}  // namespace

bool MaybeFixReplaceTableConstraints(std::string& query) {
  if (!query.starts_with("CREATE TABLE")) return false;
  static const RE2 re("(?i)KEY\\s+`.+`\\s*\\(.+\\)(,\\s*`.+`\\)\\s+ON\\s+(?:DELETE|UPDATE).*?)\\)");
  std::string tail;
  // Every occurrence of the captured text after the key's column list, ending before the closing
  // parenthesis of the ON DELETE/UPDATE clause, is deleted.
  if (RE2::PartialMatch(query, re, &tail) && !tail.empty()) replaceAll(query, tail, "");
  return true;
}

void RemoveSqlDefiner(std::string& query) {
  // The lazy .+? stops at the first white space after the value, so "CREATE DEFINER=`u`@`h` VIEW
  // v" becomes "CREATE VIEW v".
  static const RE2 re("(?i)\\sDEFINER(\\s+)?=(\\s+)?.+?\\s");
  globalReplace(query, re, " ");
  trimInPlace(query);
}

void RemoveSqlSecurity(std::string& query) {
  static const RE2 re("(?i)\\sSQL SECURITY\\s\\w+\\s");
  // A match that touches either end of the statement leaves a single space there, which the trim
  // removes.
  globalReplace(query, re, " ");
  trimInPlace(query);
}

void RemoveSqlAlgorithm(std::string& query) {
  // Quotes and white space around "=" are optional, so ALGORITHM=UNDEFINED, ALGORITHM = 'MERGE'
  // and ALGORITHM `TEMPTABLE` all match.
  static const RE2 re("(?i)\\sALGORITHM\\s?=?\\s?['`]?\\w+['`]?\\s?");
  globalReplace(query, re, " ");
  trimInPlace(query);
}

bool RemovePageCompression(std::string& query) {
  if (query.find("PAGE_COMPRESSED") == std::string::npos) return false;
  // Only the first characters decide, so upper-case just those.
  std::string head = query.substr(0, 12);
  for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (head != "CREATE TABLE") return false;
  static const RE2 compressed("`?PAGE_COMPRESSED`?='?(?:ON|OFF|0|1)'?");
  static const RE2 level("`?PAGE_COMPRESSION_LEVEL`?='?\\d+'?");
  int removed = globalReplace(query, compressed, "");
  // The level option is looked for only when its name still appears after the first removal.
  if (query.find("PAGE_COMPRESSION_LEVEL") != std::string::npos) {
    removed += globalReplace(query, level, "");
  }
  return removed > 0;
}

void ReplaceTableEngineIfUnsupported(std::string& query) {
  replaceAll(query, "ENGINE=MyISAM", "ENGINE=InnoDB");
  replaceAll(query, "ENGINE=Aria", "ENGINE=InnoDB");
}

void ReplaceTableRowFormat(std::string& query) {
  // The guard keeps a second run from writing ROW_FORMAT=DYNAMIC twice.
  if (query.find("ENGINE=InnoDB ROW_FORMAT=DYNAMIC") == std::string::npos) {
    replaceAll(query, "ENGINE=InnoDB", "ENGINE=InnoDB ROW_FORMAT=DYNAMIC");
  }
  if (query.find("ENGINE=MyISAM ROW_FORMAT=DYNAMIC") == std::string::npos) {
    replaceAll(query, "ENGINE=MyISAM", "ENGINE=MyISAM ROW_FORMAT=DYNAMIC");
  }
}

void RemoveFullTextIndexes(std::string& query) {
  if (query.find("FULLTEXT") == std::string::npos) return;
  // The leading comma is removed along with the index, so the column list stays valid.
  static const RE2 re(",\\s?FULLTEXT\\s+(?:\\w+)?\\s?(?:`[^`]+`|\\w+)?\\s?\\([^)]*\\)");
  globalReplace(query, re, "");
}

std::map<std::string, std::string> ShortenKeyIdentifiers(std::string& query) {
  static const RE2 re("KEY `(.*?)`");
  // The engine is seeded once from the clock and shared by all calls, so names drawn in different
  // calls differ.
  static std::mt19937_64 random(static_cast<uint64_t>(
      std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1)));
  std::uniform_int_distribution<int> draw(0, 999999);

  // Collect first, then replace, so a name met twice gets one new name.
  std::vector<std::string> longNames;
  std::set<std::string> seen;
  re2::StringPiece input(query);
  std::string name;
  while (RE2::FindAndConsume(&input, re, &name)) {
    if (name.size() >= 64 && seen.insert(name).second) longNames.push_back(name);
  }

  // Longer names first, so a name that contains another one is replaced whole.
  std::stable_sort(longNames.begin(), longNames.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

  std::map<std::string, std::string> renamed;
  for (const std::string& old : longNames) {
    std::string fresh;
    do {
      // The number is padded to six digits, so 42 becomes "000042" after the prefix.
      fresh = fmt::sprintf("%s%06d", TempTablePrefix, draw(random));
    } while (renamed.contains(fresh) || query.find(fresh) != std::string::npos);
    replaceAll(query, old, fresh);
    // The map is keyed by the new name and holds the original name as its value.
    renamed.emplace(std::move(fresh), old);
  }
  return renamed;
}

}  // namespace coralvane::handler
