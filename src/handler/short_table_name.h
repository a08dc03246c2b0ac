// Table names longer than the server allows (64 bytes) get a short stand-in
// that the file cache maps back to the full name.
#pragma once

#include <string>
#include <string_view>

namespace coralvane::handler {

// For "DROP TABLE [IF EXISTS] `name`;", "CREATE TABLE `name`..." and
// "INSERT INTO `name` ...": when the name is longer than 64 bytes, replaces
// its first occurrence by SetShortNameTable(name) and returns true. Any other
// statement is left alone. A failure to store the cache entry is not an
// error (it is logged as a debug line).
bool ShortenTableNameForQuery(std::string& query);

// "crlvntmp_" + MD5 of the full name in hexadecimal; stores short -> full in
// the file cache's default group, ignoring a store failure (debug line).
std::string SetShortNameTable(std::string_view fullName);

}  // namespace coralvane::handler
