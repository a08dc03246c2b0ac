#include "cmd/extract_filters.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "handler/identifier.h"

namespace coralvane::cmd {

namespace {

// What each filter pair tests, so the skip and only sides share one
// definition of every section.
struct EntryFacts {
  const types::FileEntry& entry;
  const types::Metadata& metadata;
  std::string mapped;

  // The dump is told apart by its path alone: its tag names the folder it
  // was backed up from, not a section of the site.
  bool dump() const { return !metadata.DbFile.empty() && entry.Path == metadata.DbFile; }
  bool tag(std::string_view t) const { return entry.PathTag == t; }
  bool dropIn() const {
    const auto slash = mapped.find_last_of('/');
    return IsDropInFileName(slash == std::string::npos ? mapped : mapped.substr(slash + 1));
  }
  // An empty text restricts nothing, so it matches nothing either.
  bool containsAny(const std::vector<std::string>& texts) const {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
      return !text.empty() && mapped.find(text) != std::string::npos;
    });
  }
};

EntryFacts factsOf(const types::Metadata& metadata, const types::FileEntry& entry) {
  return EntryFacts{entry, metadata, handler::ReplacePathIdentifier(entry.Path)};
}

bool matches(const types::SectionFilter& section, const EntryFacts& facts) {
  if (facts.dump()) return section.match == types::SectionMatch::DbFile;
  switch (section.match) {
    case types::SectionMatch::Tag:
      return facts.tag(section.tag);
    case types::SectionMatch::DbFile:
      return false;
    case types::SectionMatch::DropIn:
      return facts.dropIn();
  }
  return false;
}

bool anyText(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(), [](const auto& text) { return !text.empty(); });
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
  return anyText(o.*types::kNameFilter.only);
}

std::string DescribeFilters(const types::Options& o) {
  std::vector<std::string> flags;
  auto texts = [&](const std::string& flag, const std::vector<std::string>& values) {
    for (const auto& value : values) {
      if (!value.empty()) flags.emplace_back(flag).append("=").append(value);
    }
  };
  for (const auto& section : types::kSectionFilters) {
    if (o.*section.only) flags.push_back(std::string("--only-") + section.flag);
  }
  texts(std::string("--only-") + types::kNameFilter.flag, o.*types::kNameFilter.only);
  for (const auto& section : types::kSectionFilters) {
    if (o.*section.skip) flags.push_back(std::string("--skip-") + section.flag);
  }
  texts(std::string("--skip-") + types::kNameFilter.flag, o.*types::kNameFilter.skip);
  std::string out;
  for (const auto& flag : flags) out.append(out.empty() ? "" : " ").append(flag);
  return out;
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
  return !f.dump() && f.containsAny(o.*types::kNameFilter.skip);
}

bool isFilterOnlyParts(const types::Options& o, const types::Metadata& metadata,
                       const types::FileEntry& entry) {
  const EntryFacts f = factsOf(metadata, entry);
  bool anySection = false;
  bool inSection = false;
  for (const auto& section : types::kSectionFilters) {
    if (!(o.*section.only)) continue;
    anySection = true;
    inSection = inSection || matches(section, f);
  }
  const std::vector<std::string>& names = o.*types::kNameFilter.only;
  // The name texts select files, never the dump: without --only-dbfile a
  // name filter leaves the dump out, as a restore then leaves the database.
  if (f.dump()) return anySection ? inSection : !anyText(names);
  if (anySection && !inSection) return false;
  return !anyText(names) || f.containsAny(names);
}

}  // namespace coralvane::cmd
