/*
 * Turns section tags and path escapes in archive paths back into real text, all through one
 * literal find-and-append helper.
 */
#include "handler/identifier.h"

namespace coralvane::handler {

namespace {

// Replaces non-overlapping matches from left to right: "aa" in "aaa" replaced by "b" gives "ba".
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

}  // namespace

std::string_view PathTagDirectory(std::string_view tag) {
  for (const auto& section : SectionTags) {
    if (section.Tag == tag) return section.Directory;
  }
  return {};
}

std::string ReplacePathTag(std::string_view path) {
  // Each escape becomes a single character that appears in neither escape, so the order of the two
  // passes cannot create new escapes.
  return replaceAll(replaceAll(path, PipeEscape, "|"), ColonEscape, ":");
}

std::string ReplacePathIdentifier(std::string_view path) {
  std::string out(path);
  for (const auto& section : SectionTags) {
    if (out.find(section.Tag) != std::string::npos) {
      out = replaceAll(out, section.Tag, section.Directory);
    }
  }
  return out;
}

}  // namespace coralvane::handler
