// Section tags and path escapes of archive entry paths.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace coralvane::handler {

// A section tag and the directory it stands for under the WordPress root.
struct SectionTag {
  std::string_view Tag;
  std::string_view Directory;
};

inline constexpr std::string_view TagWpRoot = "crlvn_a_";
inline constexpr std::string_view TagWpContent = "crlvn_c_";
inline constexpr std::string_view TagPlugins = "crlvn_p_";
inline constexpr std::string_view TagThemes = "crlvn_t_";
inline constexpr std::string_view TagMuPlugins = "crlvn_m_";
inline constexpr std::string_view TagUploads = "crlvn_u_";
inline constexpr std::string_view TagLanguages = "crlvn_l_";

// Every tag is exactly this long.
inline constexpr size_t PathTagLength = 8;

// The seven section tags with their directories.
inline constexpr std::array<SectionTag, 7> SectionTags{{
    {TagWpRoot, "/"},
    {TagWpContent, "wp-content/"},
    {TagPlugins, "wp-content/plugins/"},
    {TagThemes, "wp-content/themes/"},
    {TagMuPlugins, "wp-content/mu-plugins/"},
    {TagUploads, "wp-content/uploads/"},
    {TagLanguages, "wp-content/languages/"},
}};

// Escapes of the two index separator characters inside paths.
inline constexpr std::string_view PipeEscape = "{CRLVN_PIPE}";    // stands for "|"
inline constexpr std::string_view ColonEscape = "{CRLVN_COLON}";  // stands for ":"

// The directory of a section tag; empty when the text is not a tag.
std::string_view PathTagDirectory(std::string_view tag);

// Undoes both path escapes everywhere in the text.
std::string ReplacePathTag(std::string_view path);

// Replaces every occurrence of every section tag in the text by its
// directory; applies to whole paths, also ones already joined to a folder.
std::string ReplacePathIdentifier(std::string_view path);

}  // namespace coralvane::handler
