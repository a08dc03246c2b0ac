// Text rewrites that adapt one dump statement to the target server. None of
// them parses SQL and none can fail: a statement that does not match is left
// as it was.
#pragma once

#include <map>
#include <string>

namespace coralvane::handler {

// CREATE TABLE only: removes every occurrence of a foreign-key tail
// (",`name`) ON DELETE|UPDATE ...") that follows a KEY definition. Returns
// true for every statement that begins with "CREATE TABLE".
bool MaybeFixReplaceTableConstraints(std::string& query);

// Removes DEFINER=... clauses (each becomes one blank), then trims the ends.
void RemoveSqlDefiner(std::string& query);

// Removes "SQL SECURITY <word>" clauses (each becomes one blank), then trims.
void RemoveSqlSecurity(std::string& query);

// Removes ALGORITHM[=]<word> clauses (each becomes one blank), then trims.
void RemoveSqlAlgorithm(std::string& query);

// CREATE TABLE with PAGE_COMPRESSED only: removes the PAGE_COMPRESSED and
// PAGE_COMPRESSION_LEVEL table options. Returns true when one was removed.
bool RemovePageCompression(std::string& query);

// Every ENGINE=MyISAM and ENGINE=Aria becomes ENGINE=InnoDB.
void ReplaceTableEngineIfUnsupported(std::string& query);

// Adds ROW_FORMAT=DYNAMIC after every ENGINE=InnoDB and ENGINE=MyISAM unless
// the statement already has it for that engine.
void ReplaceTableRowFormat(std::string& query);

// Removes every ", FULLTEXT [KEY] [name] (columns)" index definition.
void RemoveFullTextIndexes(std::string& query);

// Replaces every KEY name of 64 bytes or more by "crlvntmp_" and six random
// digits. Returns the map from new name to old name (empty when none).
std::map<std::string, std::string> ShortenKeyIdentifiers(std::string& query);

}  // namespace coralvane::handler
