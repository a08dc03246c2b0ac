/*
 * Checks the path-tag helpers that turn the crlvn_ markers in a backup's file names back into site
 * paths. ReplacePathTag only undoes the brace escapes for colon and pipe. ReplacePathIdentifier
 * expands every tag to its directory wherever it occurs, and PathTagDirectory looks up one whole
 * tag, with SectionTags holding tags of one fixed width.
 */
#include "handler/identifier.h"

#include <gtest/gtest.h>

namespace coralvane::handler {
namespace {

TEST(ReplacePathTag, UndoesBothEscapesEverywhere) {
  EXPECT_EQ(ReplacePathTag("crlvn_u_2024/a{CRLVN_COLON}b.jpg"), "crlvn_u_2024/a:b.jpg");
  EXPECT_EQ(ReplacePathTag("crlvn_p_x/{CRLVN_PIPE}{CRLVN_PIPE}y{CRLVN_COLON}"), "crlvn_p_x/||y:");
  EXPECT_EQ(ReplacePathTag("crlvn_a_index.php"), "crlvn_a_index.php");
  // Near misses stay as they are.
  EXPECT_EQ(ReplacePathTag("{CRLVN_COLON"), "{CRLVN_COLON");
  // Matching is case-sensitive, so the lower-case spelling is left as it is.
  EXPECT_EQ(ReplacePathTag("{crlvn_pipe}"), "{crlvn_pipe}");
}

TEST(ReplacePathIdentifier, MapsEveryTagToItsDirectory) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"crlvn_a_wp-config.php", "/wp-config.php"},
      {"crlvn_c_index.php", "wp-content/index.php"},
      {"crlvn_p_akismet/akismet.php", "wp-content/plugins/akismet/akismet.php"},
      {"crlvn_t_twentytwo/style.css", "wp-content/themes/twentytwo/style.css"},
      {"crlvn_m_loader.php", "wp-content/mu-plugins/loader.php"},
      {"crlvn_u_2024/01/a.jpg", "wp-content/uploads/2024/01/a.jpg"},
      {"crlvn_l_de_DE.mo", "wp-content/languages/de_DE.mo"},
      // Paths already joined with an output folder, and tags in the middle.
      {"/out/crlvn_p_x.php", "/out/wp-content/plugins/x.php"},
      {"out/crlvn_a_crlvndb.sql", "out//crlvndb.sql"},
      {"crlvn_u_a/crlvn_u_b", "wp-content/uploads/a/wp-content/uploads/b"},
      {"crlvn_x_file", "crlvn_x_file"},
      {"", ""},
  };
  // Expansion is a plain substring rewrite. The root tag maps to "/", so after "out/" it leaves a
  // double slash. A second tag in one path is expanded again, and a tag with an unknown letter
  // stays.
  for (const auto& c : cases) EXPECT_EQ(ReplacePathIdentifier(c.in), c.out) << c.in;
}

TEST(PathTagDirectory, KnowsOnlyTheSevenTags) {
  EXPECT_EQ(PathTagDirectory("crlvn_p_"), "wp-content/plugins/");
  EXPECT_EQ(PathTagDirectory("crlvn_a_"), "/");
  EXPECT_EQ(PathTagDirectory("crlvn_x_"), "");
  // Without its trailing underscore the tag is unknown and gives an empty string.
  EXPECT_EQ(PathTagDirectory("crlvn_p"), "");
  for (const auto& section : SectionTags) EXPECT_EQ(section.Tag.size(), PathTagLength);
}

}  // namespace
}  // namespace coralvane::handler
