/*
 * Feeds a fixed list of tagged archive entries through isFilterSkipParts, isFilterOnlyParts and
 * IsHasOnly, in the order the extraction loop uses them, and compares the kept entries for each
 * combination of only and skip flags. One test places the database dump in several sections and
 * under two names, to show that only the database flags decide on it. Smaller tests cover the text
 * DescribeFilters builds from the set flags, which flags make IsHasOnly true, and the exact
 * drop-in name check.
 */
#include "cmd/extract_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace coralvane::cmd {
namespace {

// The section tag is the first 8 characters, e.g. "crlvn_p_akismet/akismet.php" gives "crlvn_p_".
// Every tag used here is 8 characters long. Path keeps the whole text, tag included.
types::FileEntry entryAt(const std::string& path) {
  types::FileEntry e;
  e.Path = path;
  e.PathTag = path.substr(0, 8);
  return e;
}

// The dump sits under the crlvn_c_ tag. Filters for that section, or file texts like "crlvndb",
// could match it if the dump were not treated apart.
const std::string kDbFile = "crlvn_c_crlvn-backups/db/crlvndb.sql";

// A small site with one entry of every kind the filters tell apart.
const std::vector<std::string> kSite = {
    "crlvn_a_wp-config.php",
    "crlvn_a_index.php",
    "crlvn_c_object-cache.php",
    "crlvn_c_index.php",
    kDbFile,
    "crlvn_c_old/crlvndb.sql",
    "crlvn_p_akismet/akismet.php",
    "crlvn_p_hello/install.php",
    "crlvn_p_hello/hello.php",
    "crlvn_t_twentytwenty/style.css",
    "crlvn_m_loader.php",
    "crlvn_u_2024/01/akismet-logo.png",
    "crlvn_u_2024/01/photo.jpg",
    "crlvn_l_de_DE.mo",
};

// The entries of kSite that the extraction loop keeps: skip test first,
// then the only test when any "only" filter is set.
std::vector<std::string> selected(const types::Options& options) {
  types::Metadata metadata;
  // Only the entry named here counts as the dump. "crlvn_c_old/crlvndb.sql" has the same file name
  // but is an ordinary wp-content file for every filter.
  metadata.DbFile = kDbFile;
  std::vector<std::string> out;
  for (const auto& path : kSite) {
    const auto entry = entryAt(path);
    if (isFilterSkipParts(options, metadata, entry)) continue;
    if (IsHasOnly(options) && !isFilterOnlyParts(options, metadata, entry)) continue;
    out.push_back(path);
  }
  return out;
}

// Keeps kSite order, so each result can be compared as an ordered vector against what selected
// returns.
std::vector<std::string> allBut(const std::vector<std::string>& removed) {
  std::vector<std::string> out;
  for (const auto& p : kSite) {
    if (std::find(removed.begin(), removed.end(), p) == removed.end()) out.push_back(p);
  }
  return out;
}

// name labels a failure, set changes a default Options, and expected lists the kept entries in
// kSite order.
struct FilterCase {
  std::string name;
  std::function<void(types::Options&)> set;
  std::vector<std::string> expected;
};

TEST(ExtractFilters, SelectsEntriesAsTheFlagsSay) {
  const std::vector<FilterCase> cases = {
      {"none", [](auto&) {}, kSite},
      {"only-wproot",
       [](auto& o) { o.IsOnlyWpRootFile = true; },
       {"crlvn_a_wp-config.php", "crlvn_a_index.php"}},
      {"only-wpcontent leaves out the dump that sits in wp-content",
       [](auto& o) { o.IsOnlyWpContent = true; },
       {"crlvn_c_object-cache.php", "crlvn_c_index.php", "crlvn_c_old/crlvndb.sql"}},
      {"only-plugins",
       [](auto& o) { o.IsOnlyPlugins = true; },
       {"crlvn_p_akismet/akismet.php", "crlvn_p_hello/install.php", "crlvn_p_hello/hello.php"}},
      {"only-themes", [](auto& o) { o.IsOnlyThemes = true; }, {"crlvn_t_twentytwenty/style.css"}},
      {"only-muplugins", [](auto& o) { o.IsOnlyMuPlugins = true; }, {"crlvn_m_loader.php"}},
      {"only-uploads",
       [](auto& o) { o.IsOnlyUploads = true; },
       {"crlvn_u_2024/01/akismet-logo.png", "crlvn_u_2024/01/photo.jpg"}},
      {"only-languages", [](auto& o) { o.IsOnlyLanguages = true; }, {"crlvn_l_de_DE.mo"}},
      {"only-dbfile matches the metadata path only",
       [](auto& o) { o.IsOnlyDbFile = true; },
       {kDbFile}},
      {"only-dropins compares the last element in any section",
       [](auto& o) { o.IsOnlyDropInFile = true; },
       {"crlvn_c_object-cache.php", "crlvn_p_hello/install.php"}},
      {"only-file in any section and directory names",
       [](auto& o) { o.OnlyFile = {"akismet"}; },
       {"crlvn_p_akismet/akismet.php", "crlvn_u_2024/01/akismet-logo.png"}},
      {"only-file is case-sensitive", [](auto& o) { o.OnlyFile = {"Akismet"}; }, {}},
      {"only-file sees the mapped path",
       [](auto& o) { o.OnlyFile = {"wp-content/plugins/hello"}; },
       {"crlvn_p_hello/install.php", "crlvn_p_hello/hello.php"}},
      {"only-file sees the root slash",
       [](auto& o) { o.OnlyFile = {"/wp-config"}; },
       {"crlvn_a_wp-config.php"}},
      {"two sections select both",
       [](auto& o) {
         // Section flags add up: every plugin entry plus the theme entry.
         o.IsOnlyPlugins = true;
         o.IsOnlyThemes = true;
       },
       {"crlvn_p_akismet/akismet.php", "crlvn_p_hello/install.php", "crlvn_p_hello/hello.php",
        "crlvn_t_twentytwenty/style.css"}},
      {"a section and the drop-ins add up",
       [](auto& o) {
         // Drop-ins are matched by the last path element in any section: object-cache.php under
         // crlvn_c_ and install.php under crlvn_p_hello join the mu-plugin loader.
         o.IsOnlyMuPlugins = true;
         o.IsOnlyDropInFile = true;
       },
       {"crlvn_c_object-cache.php", "crlvn_p_hello/install.php", "crlvn_m_loader.php"}},
      {"section and file narrow each other",
       [](auto& o) {
         // A file text narrows a section rather than adding to it: uploads and "akismet" leave
         // only akismet-logo.png, while photo.jpg and akismet.php drop out.
         o.IsOnlyUploads = true;
         o.OnlyFile = {"akismet"};
       },
       {"crlvn_u_2024/01/akismet-logo.png"}},
      {"two sections narrowed by one file text",
       [](auto& o) {
         // Sections are joined first and the file text then applies to the union: (plugins or
         // uploads) and "akismet" keeps one entry from each section.
         o.IsOnlyPlugins = true;
         o.IsOnlyUploads = true;
         o.OnlyFile = {"akismet"};
       },
       {"crlvn_p_akismet/akismet.php", "crlvn_u_2024/01/akismet-logo.png"}},
      {"several only-file texts select either",
       [](auto& o) {
         // File texts add up among themselves: either text selects an entry.
         o.OnlyFile = {"hello.php", "de_DE"};
       },
       {"crlvn_p_hello/hello.php", "crlvn_l_de_DE.mo"}},
      {"several only-file texts within a section",
       [](auto& o) {
         // de_DE matches only the languages entry, which lies outside plugins, so it adds nothing
         // here.
         o.IsOnlyPlugins = true;
         o.OnlyFile = {"hello.php", "de_DE", "akismet"};
       },
       {"crlvn_p_akismet/akismet.php", "crlvn_p_hello/hello.php"}},
      {"an empty only-file text beside another restricts by the other",
       [](auto& o) {
         // The empty text is ignored, while "style.css" still restricts on its own.
         o.OnlyFile = {"", "style.css"};
       },
       {"crlvn_t_twentytwenty/style.css"}},
      {"only and skip of one section select nothing",
       [](auto& o) {
         // Skip is tested before only, so only and skip on the same section leave nothing.
         o.IsOnlyUploads = true;
         o.IsSkipUploads = true;
       },
       {}},
      {"skip-wproot", [](auto& o) { o.IsSkipWpRootFile = true; },
       allBut({"crlvn_a_wp-config.php", "crlvn_a_index.php"})},
      {"skip-wpcontent keeps the dump that sits in wp-content",
       [](auto& o) { o.IsSkipWpContent = true; },
       allBut({"crlvn_c_object-cache.php", "crlvn_c_index.php", "crlvn_c_old/crlvndb.sql"})},
      {"skip-plugins", [](auto& o) { o.IsSkipPlugins = true; },
       allBut({"crlvn_p_akismet/akismet.php", "crlvn_p_hello/install.php",
               "crlvn_p_hello/hello.php"})},
      {"skip-themes", [](auto& o) { o.IsSkipThemes = true; },
       allBut({"crlvn_t_twentytwenty/style.css"})},
      {"skip-muplugins", [](auto& o) { o.IsSkipMuPlugins = true; }, allBut({"crlvn_m_loader.php"})},
      {"skip-uploads", [](auto& o) { o.IsSkipUploads = true; },
       allBut({"crlvn_u_2024/01/akismet-logo.png", "crlvn_u_2024/01/photo.jpg"})},
      {"skip-languages", [](auto& o) { o.IsSkipLanguages = true; }, allBut({"crlvn_l_de_DE.mo"})},
      {"skip-dbfile", [](auto& o) { o.IsSkipDbFile = true; }, allBut({kDbFile})},
      {"skip-dropins", [](auto& o) { o.IsSkipDropInFile = true; },
       allBut({"crlvn_c_object-cache.php", "crlvn_p_hello/install.php"})},
      {"skip-file", [](auto& o) { o.SkipFile = {"akismet"}; },
       allBut({"crlvn_p_akismet/akismet.php", "crlvn_u_2024/01/akismet-logo.png"})},
      {"several skip-file texts skip either",
       [](auto& o) {
         // "index.php" matches both the root and the wp-content index files; each skip text
         // removes entries on its own.
         o.SkipFile = {"akismet", "index.php"};
       },
       allBut({"crlvn_a_index.php", "crlvn_c_index.php", "crlvn_p_akismet/akismet.php",
               "crlvn_u_2024/01/akismet-logo.png"})},
      {"skip wins over only",
       [](auto& o) {
         // Skipping "hello" removes both hello entries, although plugins are selected.
         o.IsOnlyPlugins = true;
         o.SkipFile = {"hello"};
       },
       {"crlvn_p_akismet/akismet.php"}},
      {"skip of one section wins over the union",
       [](auto& o) {
         // The union is plugins and themes. Skipping themes removes style.css, and skipping
         // drop-ins removes install.php, leaving akismet.php and hello.php.
         o.IsOnlyPlugins = true;
         o.IsOnlyThemes = true;
         o.IsSkipThemes = true;
         o.IsSkipDropInFile = true;
       },
       {"crlvn_p_akismet/akismet.php", "crlvn_p_hello/hello.php"}},
      {"empty only-file restricts nothing", [](auto& o) { o.OnlyFile = {""}; }, kSite},
      {"empty skip-file skips nothing", [](auto& o) { o.SkipFile = {""}; }, kSite},
  };
  for (const auto& c : cases) {
    // A fresh Options for each case keeps flags from one case out of the next.
    types::Options options;
    c.set(options);
    EXPECT_EQ(selected(options), c.expected) << c.name;
  }
}

// The dump sits in a section folder and has a name the other filters could
// match; only the database pair decides on it, so it is extracted exactly
// when a restore with the same flags imports the database.
TEST(ExtractFilters, OnlyTheDatabaseFiltersDecideOnTheDump) {
  // The dump is tried under the root, wp-content and uploads tags, so each section's only and skip
  // flags meet it.
  const std::vector<std::string> tags = {"crlvn_a_", "crlvn_c_", "crlvn_u_"};
  struct Case {
    std::string name;
    std::function<void(types::Options&)> set;
  };
  const std::vector<Case> cases = {
      {"none", [](auto&) {}},
      {"only-wproot", [](auto& o) { o.IsOnlyWpRootFile = true; }},
      {"only-wpcontent", [](auto& o) { o.IsOnlyWpContent = true; }},
      {"only-uploads", [](auto& o) { o.IsOnlyUploads = true; }},
      {"only-dropins", [](auto& o) { o.IsOnlyDropInFile = true; }},
      {"only-file with the dump's name", [](auto& o) { o.OnlyFile = {"crlvndb"}; }},
      {"only-dbfile", [](auto& o) { o.IsOnlyDbFile = true; }},
      {"only-dbfile with another section",
       [](auto& o) {
         o.IsOnlyDbFile = true;
         o.IsOnlyPlugins = true;
       }},
      {"only-dbfile with a file text the dump lacks",
       [](auto& o) {
         o.IsOnlyDbFile = true;
         o.OnlyFile = {"akismet"};
       }},
      {"skip-wproot", [](auto& o) { o.IsSkipWpRootFile = true; }},
      {"skip-wpcontent", [](auto& o) { o.IsSkipWpContent = true; }},
      {"skip-uploads", [](auto& o) { o.IsSkipUploads = true; }},
      {"skip-dropins", [](auto& o) { o.IsSkipDropInFile = true; }},
      {"skip-file with the dump's name", [](auto& o) { o.SkipFile = {"crlvndb.sql"}; }},
      {"skip-dbfile", [](auto& o) { o.IsSkipDbFile = true; }},
      {"skip-dbfile wins over only-dbfile",
       [](auto& o) {
         o.IsOnlyDbFile = true;
         o.IsSkipDbFile = true;
       }},
  };
  for (const auto& tag : tags) {
    // db.php is also a drop-in name (see DropInNamesAreExact), and "crlvndb" matches the only-file
    // and skip-file cases, so both names would be claimed by other filters if they were asked.
    for (const char* name : {"crlvndb.sql", "db.php"}) {
      types::Metadata metadata;
      metadata.DbFile = tag + name;
      const auto dump = entryAt(metadata.DbFile);
      for (const auto& c : cases) {
        types::Options o;
        c.set(o);
        const bool extracted = !isFilterSkipParts(o, metadata, dump) &&
                               (!IsHasOnly(o) || isFilterOnlyParts(o, metadata, dump));
        // What restore reads as "the database is skipped".
        const bool databaseSkipped = (IsHasOnly(o) && !o.IsOnlyDbFile) || o.IsSkipDbFile;
        // Example: with only-uploads and dump "crlvn_u_db.php", IsHasOnly is true and IsOnlyDbFile
        // is false. The database counts as skipped, so the dump must not be extracted even though
        // it lies in uploads.
        EXPECT_EQ(extracted, !databaseSkipped) << c.name << ", dump " << metadata.DbFile;
      }
    }
  }
}

TEST(ExtractFilters, DescribeFiltersNamesTheSetFlags) {
  types::Options o;
  EXPECT_EQ(DescribeFilters(o), "");
  o.IsOnlyThemes = true;
  // The empty text is left out of the description, and "b c" is written without quotes.
  o.OnlyFile = {"a", "", "b c"};
  o.IsSkipDbFile = true;
  o.SkipFile = {"x"};
  // Here the order is: only flags, then only-file texts, then skip flags, then skip-file texts.
  EXPECT_EQ(DescribeFilters(o),
            "--only-themes --only-file=a --only-file=b c --skip-dbfile "
            "--skip-file=x");
}

TEST(ExtractFilters, IsHasOnlyFollowsEveryOnlyFilter) {
  // Each setter turns on exactly one only filter, so IsHasOnly must react to every one on its own.
  const std::vector<std::function<void(types::FilterIsOnlyOptions&)>> setters = {
      [](auto& o) { o.IsOnlyWpRootFile = true; }, [](auto& o) { o.IsOnlyWpContent = true; },
      [](auto& o) { o.IsOnlyPlugins = true; },    [](auto& o) { o.IsOnlyThemes = true; },
      [](auto& o) { o.IsOnlyMuPlugins = true; },  [](auto& o) { o.IsOnlyUploads = true; },
      [](auto& o) { o.IsOnlyLanguages = true; },  [](auto& o) { o.IsOnlyDbFile = true; },
      [](auto& o) { o.IsOnlyDropInFile = true; }, [](auto& o) { o.OnlyFile = {"", "x"}; },
  };
  EXPECT_FALSE(IsHasOnly(types::FilterIsOnlyOptions{}));
  types::FilterIsOnlyOptions emptyText;
  // An only-file list that holds just an empty text does not count as a filter.
  emptyText.OnlyFile = {""};
  EXPECT_FALSE(IsHasOnly(emptyText));
  for (size_t i = 0; i < setters.size(); ++i) {
    types::FilterIsOnlyOptions only;
    setters[i](only);
    EXPECT_TRUE(IsHasOnly(only)) << "setter " << i;
  }
}

TEST(ExtractFilters, DropInNamesAreExact) {
  // Names are compared exactly and with case: any suffix, other capital letters or an empty name
  // fail.
  EXPECT_TRUE(IsDropInFileName("db.php"));
  EXPECT_TRUE(IsDropInFileName("fatal-error-handler.php"));
  EXPECT_FALSE(IsDropInFileName("DB.php"));
  EXPECT_FALSE(IsDropInFileName("db.php.bak"));
  EXPECT_FALSE(IsDropInFileName(""));
}

}  // namespace
}  // namespace coralvane::cmd
