// Replacement of the site's URLs in dump rows, keeping PHP-serialized values
// valid and reaching into base64-encoded raw-HTML blocks of the page builder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/reporter.h"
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
  bool isWpBakeryActive = false;     // look inside [vc_raw_html] blocks
  // Where the notice about unequal lists goes (the notice names its source
  // itself, so the prefix is not used); silent by default.
  Reporter reporter;

  // Applies every pair to the text. Serialized text is decoded, replaced and
  // encoded with fresh lengths only where a search text occurs in it;
  // otherwise, and when it holds an object, cannot be decoded or nests too
  // deep, it comes back byte for byte. Decoding is limited per value to a
  // multiple of its length (kDecodeBudgetPerPair for each pair, and once
  // more for the raw-HTML blocks, plus kDecodeBudgetFloor), so time and
  // memory stay linear in its size however deep serialized strings nest in
  // each other; a value that would need more comes back unchanged (debug
  // line). Empty or unequal lists change nothing (the latter is a notice).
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
  // reads back unchanged. The values must be one row of quoted literals
  // separated by commas (white space around them allowed), so the rewritten
  // row has the same values in the same places; each value has the decode
  // limit of Replace. Returns the statement and true, or the statement
  // unchanged and false when it does not have that shape (an unquoted
  // value, several rows, no quoted value: debug line).
  std::pair<std::string, bool> ReplaceInsertQuery(std::string_view query);
  // ReplaceInsertQuery writing into a caller's buffer (cleared first), so a
  // loop over many rows reuses its memory. Returns false, with out empty,
  // when the statement stays as it is.
  bool ReplaceInsertQueryInto(std::string_view query, std::string& out);

  // Bytes of serialized text that one value may decode, per pair, for each
  // byte of the value, and the allowance every value gets on top.
  static constexpr size_t kDecodeBudgetPerPair = 8;
  static constexpr size_t kDecodeBudgetFloor = 1 << 20;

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
  // Bytes the current value may still decode, and whether a decode
  // was refused for lack of it, which leaves the value unchanged.
  size_t decodeBudget_ = 0;
  bool overBudget_ = false;

  // False when there is nothing to apply (and says why for unequal lists).
  bool preparePairs();
  // Sets the decode budget for a value of size bytes.
  void startBudget(size_t size);
  // Takes bytes from the budget before a decode; false, for good, when they
  // are not there.
  bool chargeDecode(size_t bytes);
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
