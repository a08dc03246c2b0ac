// Table names longer than the server allows (64 bytes) get a short stand-in
// that the file cache maps back to the full name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace coralvane::handler {

// The short names handed out during one run. Each new one is stored in
// the file cache once; later statements of the same table only look it up
// here, so an import does not write a cache file per row.
class ShortTableNames {
 public:
  // SetShortNameTable for a name not seen before in this run.
  std::string Set(std::string_view fullName);
  // The full name a short name stands for: from this run, else from the
  // file cache, else the name itself.
  std::string FullName(const std::string& shortName) const;

 private:
  std::unordered_map<std::string, std::string> shortByFull_;
  std::unordered_map<std::string, std::string> fullByShort_;
};

// For "DROP TABLE [IF EXISTS] `name`;", "CREATE TABLE `name`..." and
// "INSERT INTO `name` ...": when the name is longer than 64 bytes, replaces
// its first occurrence by SetShortNameTable(name) and returns true. Any other
// statement is left alone. A failure to store the cache entry is not an
// error (it is logged as a debug line).
bool ShortenTableNameForQuery(std::string& query);
// The same, with the short names kept in names.
bool ShortenTableNameForQuery(std::string& query, ShortTableNames& names);

// "crlvntmp_" + MD5 of the full name in hexadecimal; stores short -> full in
// the file cache's default group, ignoring a store failure (debug line).
std::string SetShortNameTable(std::string_view fullName);

}  // namespace coralvane::handler
