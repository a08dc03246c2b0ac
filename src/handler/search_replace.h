// Replacement of the site's URLs in dump rows, keeping PHP-serialized values
// valid and reaching into base64-encoded raw-HTML blocks of the page builder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serialize/php_value.h"
#include "types/metadata.h"

namespace re2 {
class RE2;
}

namespace coralvane::handler {

// The search/replace pairs of one normalization or import run, applied in
// list order, exactly and case-sensitively. Not for use by two threads.
class SearchReplace {
 public:
  std::vector<std::string> search;   // texts to look for; may be extended between calls
  std::vector<std::string> replace;  // replacement for the search text at the same index
  std::vector<std::string> exclude;  // always empty
  bool caseSensitive = true;         // always true: matching is byte for byte
  std::string_view currentSearch;    // the pair being applied, only while a call runs
  std::string_view currentReplace;
  bool isWpBakeryActive = false;  // look inside [vc_raw_html] blocks

  // Applies every pair to the text. Serialized text is decoded, replaced and
  // encoded with fresh lengths only where a search text occurs in it;
  // otherwise, and when it holds an object, cannot be decoded or nests too
  // deep, it comes back byte for byte. Empty or unequal lists change nothing
  // (the latter is reported on standard output).
  std::string Replace(std::string_view text);
  // Applies every pair to each string inside the value; keys never change.
  serialize::PhpValue Replace(serialize::PhpValue value);

  // Replace, preceded when isWpBakeryActive by the replacement inside every
  // base64 raw-HTML block (also inside serialized strings, whose lengths are
  // kept right); a block that is not valid base64 is left as it is.
  std::string ReplaceExtended(std::string_view text);

  // Rewrites one row statement "INSERT INTO `t` VALUES ('..',..);": every
  // quoted value gets its URLs replaced (the replacement escaped for the
  // literal), "{CRLVN_NULL}" becomes NULL, "{CRLVN_BINARY}<hex>" becomes
  // UNHEX('<hex>'); a trailing escaped backslash stays as it is, so the value
  // reads back unchanged. Returns the statement and true, or the statement unchanged and
  // false when it does not have that shape or holds no quoted value.
  std::pair<std::string, bool> ReplaceInsertQuery(std::string_view query);
  // ReplaceInsertQuery writing into a caller's buffer (cleared first), so a
  // loop over many rows reuses its memory. Returns false, with out empty,
  // when the statement stays as it is.
  bool ReplaceInsertQueryInto(std::string_view query, std::string& out);

  // One pair prepared for fast searching (internal).
  struct Pair {
    std::string search;
    std::string replace;
    std::array<uint32_t, 256> skip{};  // shift per byte for the search scan

    Pair(std::string searchText, std::string replaceText);
    // Position of the first occurrence of search at or after from, or npos.
    size_t Find(std::string_view text, size_t from = 0) const;
  };

 private:
  // The lists as they were when the prepared pairs were built.
  std::vector<std::string> preparedSearch_;
  std::vector<std::string> preparedReplace_;
  std::vector<Pair> rawPairs_;      // the pairs as given
  std::vector<Pair> escapedPairs_;  // both sides SQL-escaped, for values in escaped form

  // False when there is nothing to apply (and says why for unequal lists).
  bool preparePairs();
  // The steps below append their result to out and return true when they
  // changed the text; otherwise out is left as it was.
  bool replaceAll(std::string_view text, const std::vector<Pair>& pairs, std::string& out);
  bool replaceExtendedInto(std::string_view text, const std::vector<Pair>& pairs, std::string& out);
  static bool strReplace(std::string_view text, const Pair& pair, std::string& out);
  bool replaceString(std::string_view text, const Pair& pair, std::string& out, int depth);
  bool walker(serialize::PhpValue& value, const Pair& pair, int depth);
  bool rawHtmlBlocks(std::string_view text, std::string& out, int depth);
  bool rawHtmlWalker(serialize::PhpValue& value, int depth);
  void appendInsertItem(std::string_view content, std::string& out);
};

// Builds the pairs (old site URL -> siteUrl, old home URL -> homeUrl) from the
// backup's metadata, each only when the new URL is valid (IsValidURL); a home
// pair with the same search text as the site pair is left out, since the site
// pair has already replaced every occurrence. Callers pass trimmed values.
SearchReplace setupSearchReplaceUrl(const types::Metadata& metadata, std::string_view siteUrl,
                                    std::string_view homeUrl);

// The same from the individual values.
SearchReplace setupSearchReplaceUrl(std::string_view oldSiteUrl, std::string_view oldHomeUrl,
                                    bool isWpBakeryActive, std::string_view siteUrl,
                                    std::string_view homeUrl);

// Every non-overlapping match of the expression in the text, left to right.
std::vector<std::string_view> FindAllMatches(const re2::RE2& expression, std::string_view text);

// Whether the text parses as a URL with a non-empty scheme and host.
bool IsValidURL(std::string_view text);

}  // namespace coralvane::handler
