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
#include "handler/text_finder.h"
#include "serialize/php_value.h"
#include "types/metadata.h"

namespace re2 {
class RE2;
}

namespace coralvane::handler {

// The forms in which the backup's host name can still stand in a value
// after the replacement, for the summary of a run.
enum class UrlForm {
  OtherScheme,       // http:// where the old URL is https://, or the reverse
  SchemeLess,        // //old.example
  JsonEscaped,       // https:\/\/old.example, with or without a scheme
  UrlEncoded,        // https%3A%2F%2Fold.example or %2F%2Fold.example
  SerializedObject,  // anywhere in a serialized value that holds an object
  Other,             // anything else: a bare host, an e-mail address, another path
};
inline constexpr size_t kUrlFormCount = 6;

// Whether the old URLs are also replaced in their other forms.
enum class UrlForms { no, yes };

// What the rewritten rows of a run still hold of the old host names after
// the replacement. A value is one quoted value of a rewritten INSERT row
// (rows that keep their shape are not looked at); it counts once for each
// form in which it holds an old host, a row once for each form that any of
// its values holds. Occurrences inside a new host name (old example.com,
// new example.com.local) do not count.
struct LeftoverUrls {
  std::array<int64_t, kUrlFormCount> values{};
  std::array<int64_t, kUrlFormCount> rows{};
  // The old site URL in each form, for the summary ("" for objects).
  std::array<std::string, kUrlFormCount> examples;
  // Whether the run replaced the other forms too.
  bool formsReplaced = false;

  bool Any() const;
};

// The search/replace pairs of one normalization or import run, applied
// exactly and case-sensitively: in list order, each pair to the whole
// value before the next, or with onePass all in one pass. Not for use by
// two threads.
class SearchReplace {
 public:
  std::vector<std::string> search;   // texts to look for; may be extended between calls
  std::vector<std::string> replace;  // replacement for the search text at the same index
  bool isWpBakeryActive = false;     // look inside [vc_raw_html] blocks
  // All pairs in one pass over the text: at each place the longest search
  // text that matches wins, and what a pair wrote is never searched again,
  // so a new URL that holds an old one is not replaced twice.
  bool onePass = false;
  // Where the notice about unequal lists goes (the notice names its source
  // itself, so the prefix is not used); silent by default.
  Reporter reporter;

  // A host name the replacement moves away from: the host of an old URL
  // with that URL's scheme, and the host of the new URL. Searching starts
  // from the old host, and every row rewrite counts what is left of it in
  // leftovers. setupSearchReplaceUrl sets one for each pair whose host
  // changes.
  struct HostChange {
    std::string oldHost;
    std::string oldScheme;
    std::string newHost;
    bool operator==(const HostChange&) const = default;
  };
  std::vector<HostChange> hosts;
  // What the row rewrites so far left of the old hosts.
  LeftoverUrls leftovers;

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
  // value, several rows, no quoted value: debug line). A rewritten row is
  // counted in leftovers.
  std::pair<std::string, bool> ReplaceInsertQuery(std::string_view query);
  // ReplaceInsertQuery writing into a caller's buffer (cleared first), so a
  // loop over many rows reuses its memory. Returns false, with out empty,
  // when the statement stays as it is.
  bool ReplaceInsertQueryInto(std::string_view query, std::string& out);

  // Bytes of serialized text that one value may decode, per pair, for each
  // byte of the value, and the allowance every value gets on top.
  static constexpr size_t kDecodeBudgetPerPair = 8;
  static constexpr size_t kDecodeBudgetFloor = 1 << 20;

  // Search texts prepared for searching (internal): one pair, or in
  // one-pass mode all of them.
  struct Pair {
    struct Text {
      std::string search;
      std::string replace;
      size_t anchor = 0;  // index of the anchor it is found through
      size_t offset = 0;  // where that anchor starts in search
    };
    std::vector<Text> texts;  // longest search text first
    std::vector<TextFinder> anchors;
    size_t maxOffset = 0;

    // One pair is searched for as a whole; several each through the first
    // of the anchor texts it holds (an old host name), or else as a whole.
    Pair(std::vector<std::pair<std::string, std::string>> pairs,
         const std::vector<std::string>& anchorTexts);
    // What one search of a text has learnt of where the anchors occur, for
    // the next search of the same text from further on.
    struct Cursor {
      std::vector<size_t> next;
      std::vector<bool> known;
    };
    // Position of the leftmost occurrence of any search text at or after
    // from, or npos; which is set to the longest text found there. Calls
    // over one text with a growing from may share a cursor.
    size_t Find(std::string_view text, size_t from, size_t& which, Cursor* cursor) const;
    bool In(std::string_view text) const;
  };

 private:
  // An old host name as the leftover count looks for it in rows.
  struct HostWatch {
    TextFinder host;          // escaped as in a row
    std::string otherScheme;  // "http" for an old https URL and the reverse
    // New host names that hold the old one, each with every place it
    // starts at in them.
    std::vector<std::pair<std::string, size_t>> within;
  };

  // The lists and settings as they were when the prepared pairs were built.
  std::vector<std::string> preparedSearch_;
  std::vector<std::string> preparedReplace_;
  std::vector<HostChange> preparedHosts_;
  bool preparedOnePass_ = false;
  std::vector<Pair> rawPairs_;      // the pairs as given
  std::vector<Pair> escapedPairs_;  // both sides SQL-escaped, for values in escaped form
  // Every search text of a row holds one of these, so a value without any
  // has nothing to replace; and whether they include every watched host.
  std::vector<TextFinder> gate_;
  bool gateCoversHosts_ = false;
  std::vector<HostWatch> watches_;
  // Bytes the current value may still decode, and whether a decode
  // was refused for lack of it, which leaves the value unchanged.
  size_t decodeBudget_ = 0;
  bool overBudget_ = false;

  // False when there is nothing to apply (and says why for unequal lists).
  bool preparePairs();
  void prepareHosts();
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
  // Appends one value of a row; returns the forms (bits by UrlForm) in
  // which the value as written still holds an old host.
  unsigned appendInsertItem(std::string_view content, std::string& out);
  // The forms in which the escaped value holds an old host.
  unsigned leftoverForms(std::string_view value, bool serialized) const;
};

// Builds the pairs (old site URL -> siteUrl, old home URL -> homeUrl) from the
// backup's metadata, each only when the new URL is valid (IsValidURL); a home
// pair with the same search text as the site pair is left out, since the site
// pair has already replaced every occurrence. Sets hosts and the examples of
// leftovers. With UrlForms::yes, each pair whose old URL is a URL also
// brings the pairs from the old URL's other forms to the same forms of the
// new URL: the other scheme of http and https (to the new URL as it is,
// the scheme the new site is served with), the scheme-less form, the
// JSON-escaped forms of these three and their URL-encoded forms (upper and
// lower case hexadecimal); all are applied in one pass (onePass). Callers
// pass trimmed values.
SearchReplace setupSearchReplaceUrl(const types::Metadata& metadata, std::string_view siteUrl,
                                    std::string_view homeUrl, UrlForms forms = UrlForms::no);

// The same from the individual values.
SearchReplace setupSearchReplaceUrl(std::string_view oldSiteUrl, std::string_view oldHomeUrl,
                                    bool isWpBakeryActive, std::string_view siteUrl,
                                    std::string_view homeUrl, UrlForms forms = UrlForms::no);

// Every non-overlapping match of the expression in the text, left to right.
std::vector<std::string_view> FindAllMatches(const re2::RE2& expression, std::string_view text);

// Whether the text parses as a URL with a non-empty scheme and host.
bool IsValidURL(std::string_view text);

}  // namespace coralvane::handler
