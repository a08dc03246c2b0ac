#include "cmd/extract_filters.h"

#include <array>
#include <string>

#include "handler/identifier.h"

namespace coralvane::cmd {

namespace {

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

bool matches(const types::SectionFilter& section, const EntryFacts& facts) {
  switch (section.match) {
    case types::SectionMatch::Tag:
      return facts.tag(section.tag);
    case types::SectionMatch::DbFile:
      return facts.dbFile();
    case types::SectionMatch::DropIn:
      return facts.dropIn();
  }
  return false;
}

// The table names the sections by their tag text; it must be one of the
// tags that paths are mapped by.
constexpr bool tagsAreSectionTags() {
  for (const auto& section : types::kSectionFilters) {
    if (section.match != types::SectionMatch::Tag) continue;
    bool known = false;
    for (const auto& tag : handler::SectionTags) known = known || tag.Tag == section.tag;
    if (!known) return false;
  }
  return true;
}
static_assert(tagsAreSectionTags(), "a section filter names an unknown section tag");

}  // namespace

bool IsHasOnly(const types::FilterIsOnlyOptions& o) {
  for (const auto& section : types::kSectionFilters) {
    if (o.*section.only) return true;
  }
  return !(o.*types::kNameFilter.only).empty();
}

bool IsDropInFileName(std::string_view name) {
  for (auto dropIn : kDropInFileNames) {
    if (name == dropIn) return true;
  }
  return false;
}

bool isFilterSkipParts(const types::Options& o, const types::Metadata& metadata,
                       const types::FileEntry& entry) {
  const EntryFacts f = factsOf(metadata, entry);
  for (const auto& section : types::kSectionFilters) {
    if (o.*section.skip && matches(section, f)) return true;
  }
  const std::string& name = o.*types::kNameFilter.skip;
  return !name.empty() && f.contains(name);
}

bool isFilterOnlyParts(const types::Options& o, const types::Metadata& metadata,
                       const types::FileEntry& entry) {
  const EntryFacts f = factsOf(metadata, entry);
  for (const auto& section : types::kSectionFilters) {
    if (o.*section.only && !matches(section, f)) return false;
  }
  const std::string& name = o.*types::kNameFilter.only;
  return name.empty() || f.contains(name);
}

}  // namespace coralvane::cmd
