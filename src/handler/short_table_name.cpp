/*
 * Finds the backquoted table name in DROP TABLE, CREATE TABLE and INSERT INTO statements and, when
 * it is longer than 64 bytes, swaps it in place for a short name built from its MD5 hash.
 * SetShortNameTable writes each short-to-full mapping to the file cache. ShortTableNames keeps
 * both directions in memory for one run, so the cache is written once per table rather than once
 * per statement. FullName maps a short name back through memory first and the cache second.
 */
#include "handler/short_table_name.h"

#include <optional>
#include <utility>

#include "cache/cache.h"
#include "handler/dump_tokens.h"
#include "util/debug.h"
#include "util/hash.h"

namespace coralvane::handler {

namespace {

// Names of exactly this length stay as they are; only longer ones are shortened.
constexpr size_t kMaxTableName = 64;

// White space as regular expressions know it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Consumes word + one white-space character.
bool consumeWord(std::string_view& rest, std::string_view word) {
  // The word must be followed by at least one more character, and that character must be white
  // space, so "INSERT INTO`t`" does not match.
  if (!rest.starts_with(word) || rest.size() <= word.size() || !isSpace(rest[word.size()])) {
    return false;
  }
  rest.remove_prefix(word.size() + 1);
  return true;
}

// Consumes "`name`" and returns name.
std::optional<std::string_view> consumeQuotedName(std::string_view& rest) {
  if (!rest.starts_with('`')) return std::nullopt;
  // The search starts after the opening backquote; an unclosed name gives nullopt and leaves rest
  // untouched.
  size_t close = rest.find('`', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view name = rest.substr(1, close - 1);
  rest.remove_prefix(close + 1);
  return name;
}

// The table name of the three statement shapes that can carry one.
std::optional<std::string_view> tableNameOf(std::string_view query) {
  std::string_view rest = query;
  if (consumeWord(rest, "DROP TABLE")) {
    consumeWord(rest, "IF EXISTS");
    auto name = consumeQuotedName(rest);
    // Only the bare ";" may follow the name, so "DROP TABLE `t`, `u`;" yields no name.
    if (!name || rest != ";") return std::nullopt;
    return name;
  }
  if (consumeWord(rest, "CREATE TABLE")) return consumeQuotedName(rest);
  if (consumeWord(rest, "INSERT INTO")) {
    auto name = consumeQuotedName(rest);
    // A name must be followed by white space, as in "INSERT INTO `t` VALUES".
    if (!name || rest.empty() || !isSpace(rest.front())) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

}  // namespace

std::string SetShortNameTable(std::string_view fullName) {
  // The result is cut to 60 bytes, which keeps it under the server's 64-byte limit.
  std::string shortName = std::string(TempTablePrefix) + util::MD5Hash(fullName);
  if (shortName.size() > 60) shortName.resize(60);
  if (auto stored = cache::Set(shortName, std::string(fullName)); !stored) {
    util::Debugf("handler.SetShortNameTable: %s", stored.error().message);
  }
  return shortName;
}

std::string ShortTableNames::Set(std::string_view fullName) {
  std::string key(fullName);
  // A repeated name returns the earlier short name without touching the file cache.
  if (auto known = shortByFull_.find(key); known != shortByFull_.end()) return known->second;
  std::string shortName = SetShortNameTable(fullName);
  fullByShort_[shortName] = key;
  shortByFull_.emplace(std::move(key), shortName);
  return shortName;
}

std::string ShortTableNames::FullName(const std::string& shortName) const {
  if (auto known = fullByShort_.find(shortName); known != fullByShort_.end()) return known->second;
  // An empty cache entry counts as missing, so the short name itself is returned.
  if (auto stored = cache::Get(shortName); stored && !stored->empty()) return *stored;
  return shortName;
}

namespace {

template <typename Shorten>
bool shortenWith(std::string& query, Shorten shorten) {
  auto name = tableNameOf(query);
  if (!name || name->size() <= kMaxTableName) return false;
  std::string fullName(*name);
  std::string shortName = shorten(fullName);
  // The first occurrence is always the quoted name, because the leading keywords are shorter than
  // the 65 or more bytes of the name.
  query.replace(query.find(fullName), fullName.size(), shortName);
  return true;
}

}  // namespace

bool ShortenTableNameForQuery(std::string& query) {
  return shortenWith(query, [](std::string_view full) { return SetShortNameTable(full); });
}

bool ShortenTableNameForQuery(std::string& query, ShortTableNames& names) {
  return shortenWith(query, [&](std::string_view full) { return names.Set(full); });
}

}  // namespace coralvane::handler
