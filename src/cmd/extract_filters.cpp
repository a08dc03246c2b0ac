#include "cmd/extract_filters.h"

#include <array>
#include <string>

#include "handler/identifier.h"

namespace coralvane::cmd {

namespace {

constexpr std::array<std::string_view, 8> kDropInNames = {
    "object-cache.php", "advanced-cache.php", "db.php",        "db-error.php",
    "install.php",      "maintenance.php",    "php-error.php", "fatal-error-handler.php"};

// What each filter pair tests, so the skip and only sides share one
// definition of every section.
struct EntryFacts {
  const types::FileEntry& entry;
  const types::Metadata& metadata;
  std::string mapped;

  bool tag(std::string_view t) const { return entry.PathTag == t; }
  bool dbFile() const { return entry.Path == metadata.DbFile; }
  bool dropIn() const {
    const auto slash = mapped.find_last_of('/');
    return IsDropInFileName(slash == std::string::npos ? mapped : mapped.substr(slash + 1));
  }
  bool contains(const std::string& text) const { return mapped.find(text) != std::string::npos; }
};

EntryFacts factsOf(const types::Metadata& metadata, const types::FileEntry& entry) {
  return EntryFacts{entry, metadata, handler::ReplacePathIdentifier(entry.Path)};
}

}  // namespace

bool IsHasOnly(const types::FilterIsOnlyOptions& o) {
  return o.IsOnlyWpRootFile || o.IsOnlyWpContent || o.IsOnlyPlugins || o.IsOnlyThemes ||
         o.IsOnlyMuPlugins || o.IsOnlyUploads || o.IsOnlyLanguages || o.IsOnlyDbFile ||
         o.IsOnlyDropInFile || !o.OnlyFile.empty();
}

bool IsDropInFileName(std::string_view name) {
  for (auto dropIn : kDropInNames) {
    if (name == dropIn) return true;
  }
  return false;
}

bool isFilterSkipParts(const types::Options& o, const types::Metadata& metadata,
                       const types::FileEntry& entry) {
  const EntryFacts f = factsOf(metadata, entry);
  return (o.IsSkipWpRootFile && f.tag(handler::TagWpRoot)) ||
         (o.IsSkipWpContent && f.tag(handler::TagWpContent)) ||
         (o.IsSkipPlugins && f.tag(handler::TagPlugins)) ||
         (o.IsSkipThemes && f.tag(handler::TagThemes)) ||
         (o.IsSkipMuPlugins && f.tag(handler::TagMuPlugins)) ||
         (o.IsSkipUploads && f.tag(handler::TagUploads)) ||
         (o.IsSkipLanguages && f.tag(handler::TagLanguages)) || (o.IsSkipDbFile && f.dbFile()) ||
         (o.IsSkipDropInFile && f.dropIn()) || (!o.SkipFile.empty() && f.contains(o.SkipFile));
}

bool isFilterOnlyParts(const types::Options& o, const types::Metadata& metadata,
                       const types::FileEntry& entry) {
  const EntryFacts f = factsOf(metadata, entry);
  return !(o.IsOnlyWpRootFile && !f.tag(handler::TagWpRoot)) &&
         !(o.IsOnlyWpContent && !f.tag(handler::TagWpContent)) &&
         !(o.IsOnlyPlugins && !f.tag(handler::TagPlugins)) &&
         !(o.IsOnlyThemes && !f.tag(handler::TagThemes)) &&
         !(o.IsOnlyMuPlugins && !f.tag(handler::TagMuPlugins)) &&
         !(o.IsOnlyUploads && !f.tag(handler::TagUploads)) &&
         !(o.IsOnlyLanguages && !f.tag(handler::TagLanguages)) &&
         !(o.IsOnlyDbFile && !f.dbFile()) && !(o.IsOnlyDropInFile && !f.dropIn()) &&
         !(!o.OnlyFile.empty() && !f.contains(o.OnlyFile));
}

}  // namespace coralvane::cmd
