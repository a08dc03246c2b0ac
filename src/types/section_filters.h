// The twenty section filters of extract and restore, written once: every
// list of them (the option records below, the flag slots, the flag
// registration and transfer, the option dump, the help groups and the
// matching rules) iterates this table, so a section is added here alone.
#pragma once

#include <string>
#include <vector>

namespace coralvane::types {

// One row per filter pair over an archive section:
//   X(Field, flag, only short, skip short, only usage, skip usage, match, tag)
// giving the option fields IsOnlyField and IsSkipField, the flags
// --only-flag and --skip-flag, and what an entry matches by: its section
// Tag, being the metadata's DbFile, or a DropIn file name. The database dump
// is a section of its own: only the DbFile pair matches it, whatever its tag
// or name.
#define CORALVANE_SECTION_FILTERS(X)                                                             \
  X(WpRootFile, "wproot", "r", "R", "Extract only WP root files", "Skip WP root files", Tag,     \
    "crlvn_a_")                                                                                  \
  X(WpContent, "wpcontent", "w", "W", "Extract only wp-content", "Skip wp-content", Tag,         \
    "crlvn_c_")                                                                                  \
  X(Plugins, "plugins", "i", "I", "Extract only plugins", "Skip plugins", Tag, "crlvn_p_")       \
  X(Themes, "themes", "t", "T", "Extract only themes", "Skip themes", Tag, "crlvn_t_")           \
  X(MuPlugins, "muplugins", "m", "M", "Extract only mu-plugins", "Skip mu-plugins", Tag,         \
    "crlvn_m_")                                                                                  \
  X(Uploads, "uploads", "u", "U", "Extract only uploads", "Skip uploads", Tag, "crlvn_u_")       \
  X(Languages, "languages", "g", "G", "Extract only language files", "Skip language files", Tag, \
    "crlvn_l_")                                                                                  \
  X(DbFile, "dbfile", "b", "B", "Extract only database file", "Skip database file", DbFile, "")  \
  X(DropInFile, "dropins", "e", "E", "Extract only drop-in files", "Skip drop-in files", DropIn, "")

// Section filters that select entries, then the file-name filter: one text
// per --only-file given.
struct FilterIsOnlyOptions {
#define CORALVANE_ONLY_FIELD(field, ...) bool IsOnly##field = false;
  CORALVANE_SECTION_FILTERS(CORALVANE_ONLY_FIELD)
#undef CORALVANE_ONLY_FIELD
  std::vector<std::string> OnlyFile;
};

// Section filters that exclude entries, the same shape.
struct FilterIsSkipOptions {
#define CORALVANE_SKIP_FIELD(field, ...) bool IsSkip##field = false;
  CORALVANE_SECTION_FILTERS(CORALVANE_SKIP_FIELD)
#undef CORALVANE_SKIP_FIELD
  std::vector<std::string> SkipFile;
};

enum class SectionMatch { Tag, DbFile, DropIn };

// One row of the table, with pointers to its two option fields.
struct SectionFilter {
  const char* field;  // "WpRootFile" of IsOnlyWpRootFile and IsSkipWpRootFile
  const char* flag;   // "wproot" of --only-wproot and --skip-wproot
  const char* onlyShort;
  const char* skipShort;
  const char* onlyUsage;
  const char* skipUsage;
  SectionMatch match;
  const char* tag;  // the section tag when match is Tag
  bool FilterIsOnlyOptions::*only;
  bool FilterIsSkipOptions::*skip;
};

inline constexpr SectionFilter kSectionFilters[] = {
#define CORALVANE_SECTION_ROW(field, flag, onlyShort, skipShort, onlyUsage, skipUsage, match, tag) \
  {#field,                                                                                         \
   flag,                                                                                           \
   onlyShort,                                                                                      \
   skipShort,                                                                                      \
   onlyUsage,                                                                                      \
   skipUsage,                                                                                      \
   SectionMatch::match,                                                                            \
   tag,                                                                                            \
   &FilterIsOnlyOptions::IsOnly##field,                                                            \
   &FilterIsSkipOptions::IsSkip##field},
    CORALVANE_SECTION_FILTERS(CORALVANE_SECTION_ROW)
#undef CORALVANE_SECTION_ROW
};

// The pair that matches by a text in the entry's mapped path instead of a
// section; it follows the sections wherever the filters are listed. Both
// flags may be given several times, each adding one text.
struct NameFilter {
  const char* flag;  // "file" of --only-file and --skip-file
  const char* onlyShort;
  const char* skipShort;
  const char* onlyUsage;
  const char* skipUsage;
  const char* onlyField;
  const char* skipField;
  std::vector<std::string> FilterIsOnlyOptions::*only;
  std::vector<std::string> FilterIsSkipOptions::*skip;
};

inline constexpr NameFilter kNameFilter = {"file",
                                           "f",
                                           "F",
                                           "Extract only files matching this name",
                                           "Skip files matching this name",
                                           "OnlyFile",
                                           "SkipFile",
                                           &FilterIsOnlyOptions::OnlyFile,
                                           &FilterIsSkipOptions::SkipFile};

}  // namespace coralvane::types
