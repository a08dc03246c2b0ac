/*
 * Checks SearchReplace and its setup. Pairs of search and replace texts are applied to plain text
 * and to PHP-serialized values, which are decoded, rewritten and re-encoded with fresh byte
 * lengths, or kept byte for byte when nothing matches or an object or limit is met. They are also
 * applied to base64 raw-HTML blocks and to single-row INSERT statements, where leftover spellings
 * of the old host are counted. Several tests compare against independent references: RE2 patterns
 * for literals, row shape and blocks, and replaceOnePass for the longest-match mode that url forms
 * turn on.
 */
#include "handler/search_replace.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "serialize/marshal.h"
#include "serialize/unmarshal.h"
#include "util/sql_escape.h"

namespace coralvane::handler {
namespace {

using serialize::PhpList;
using serialize::PhpMap;
using serialize::PhpValue;

// kOld is 18 bytes and kNew 23, which are the lengths the escaped serialized cases spell out as
// s:18 and s:23.
const std::string kOld = "http://old.example";
const std::string kNew = "https://new.example.org";

// A serialized string holding text.
std::string S(const std::string& text) {
  // The length is the byte count of text, as the serialized format counts bytes, so a UTF-8 é
  // counts two.
  return "s:" + std::to_string(text.size()) + ":\"" + text + "\";";
}

std::string base64(const std::string& in) {
  // This is standard base64 with = padding. Every 3 input bytes become 4 characters.
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The loop runs while a full group of three remains. Writing i + 2 < size instead of subtracting
  // avoids unsigned underflow on short input.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out += alphabet[(v >> s) & 63];
  }
  if (i < in.size()) {
    // A tail of one byte gives two characters and "==", and a tail of two bytes gives three
    // characters and "=". For example, "a" encodes as "YQ==".
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// This wraps the base64 of html in the shortcode that ReplaceExtended decodes when the pair was
// set up with the flag on.
std::string block(const std::string& html) {
  return "[vc_raw_html]" + base64(html) + "[/vc_raw_html]";
}

// The text padded with blanks to a length of 3n + rest, so that its base64
// form ends in 2 - rest padding characters (none for rest 0).
std::string lengthMod3(std::string text, size_t rest) {
  while (text.size() % 3 != rest) text += ' ';
  // For example, a 10-byte text with rest 2 gets one blank: 11 is 3·3 + 2, and 11 bytes encode to
  // 16 characters ending in one "=".
  return text;
}

// Site and home both search for kOld, so setup makes a single pair from kOld to kNew.
SearchReplace urlPair(bool wpBakery = false) {
  return setupSearchReplaceUrl(kOld, kOld, wpBakery, kNew, kNew);
}

// The values list a row rewrite gives for the list as the reference
// patterns see it: its literals joined by ", " when the list is one row of
// literals separated by commas, otherwise empty (the row stays as it is).
// Byte-wise, as values need not be valid UTF-8.
std::string expectedValues(const std::string& list) {
  // A literal is a quote, then bytes other than quote and backslash or a backslash with any byte,
  // then a quote. A doubled quote is not part of it, so 'it''s' is two adjacent literals and fails
  // oneRow.
  static const std::string value = R"('([^'\\]+|\\.)*')";
  static const re2::RE2 literal(value, re2::RE2::Latin1);
  static const re2::RE2 oneRow(R"(\s*)" + value + R"((\s*,\s*)" + value + R"()*\s*)",
                               re2::RE2::Latin1);
  std::string joined;
  if (!re2::RE2::FullMatch(list, oneRow)) return joined;
  // Matches are joined exactly as written, escapes included, because with no pairs a rewrite
  // reproduces each literal. The blanks around commas become ", ".
  for (auto match : FindAllMatches(literal, list)) {
    joined += joined.empty() ? "" : ", ";
    joined += match;
  }
  return joined;
}

TEST(SetupSearchReplaceUrl, BuildsPairsForValidNewUrls) {
  types::Metadata metadata;
  metadata.SiteUrl = "http://old.example/wp";
  metadata.HomeUrl = "http://old.example";
  metadata.IsWpBakeryActive = true;

  // Both new URLs are valid, so the site and home pairs come out in that order, and the metadata's
  // flag is carried over.
  auto both = setupSearchReplaceUrl(metadata, "https://a.test/wp", "https://a.test");
  EXPECT_EQ(both.search, (std::vector<std::string>{"http://old.example/wp", "http://old.example"}));
  EXPECT_EQ(both.replace, (std::vector<std::string>{"https://a.test/wp", "https://a.test"}));
  EXPECT_TRUE(both.isWpBakeryActive);

  auto none = setupSearchReplaceUrl(metadata, "", "a.test");  // a bare host is not a URL
  EXPECT_TRUE(none.search.empty());
  EXPECT_TRUE(none.replace.empty());
  // With no pairs, Replace returns the text unchanged.
  EXPECT_EQ(none.Replace("see http://old.example"), "see http://old.example");

  // An invalid new site URL drops only the site pair.
  auto homeOnly = setupSearchReplaceUrl(metadata, "not a url", "https://a.test");
  EXPECT_EQ(homeOnly.search, (std::vector<std::string>{"http://old.example"}));
}

TEST(SetupSearchReplaceUrl, SameOldUrlGivesOnePairSoANewUrlHoldingItIsNotReplacedTwice) {
  // Both old URLs are kOld, so only one pair is made. With two identical pairs, the second would
  // find kOld again inside kOld/staging and give kOld/staging/staging.
  auto sr = setupSearchReplaceUrl(kOld, kOld, false, kOld + "/staging", kOld + "/staging");
  EXPECT_EQ(sr.search.size(), 1u);
  EXPECT_EQ(sr.Replace(kOld + "/page"), kOld + "/staging/page");
}

TEST(IsValidURL, NeedsSchemeAndHost) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"https://example.com", true},
      {"http://example.com:8080/path?q=1#f", true},
      {"http://user:pw@example.com/", true},
      {"http://[::1]:80/", true},
      {"http://localhost", true},
      {"example.com", false},
      {"localhost:8080", false},
      {"//example.com", false},
      {"http://", false},
      {"http:///path", false},
      {"mailto:someone@example.com", false},
      {"http://exa mple.com", false},
      {"http://example.com:80x", false},
      {"http://example.com/\n", false},
      {"1http://example.com", false},
      {"", false},
  };
  // As the cases expect, a valid URL needs a scheme that starts with a letter, then "://" and a
  // non-empty host. It may not contain spaces or control characters, and any port must be numeric.
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidURL(c.text), c.valid) << c.text;
  }
}

TEST(SearchReplace, ReplacesPlainTextExactly) {
  auto sr = urlPair();
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"nothing here", "nothing here"},
      {"a " + kOld + " b " + kOld + "/x", "a " + kNew + " b " + kNew + "/x"},
      {"HTTP://OLD.EXAMPLE", "HTTP://OLD.EXAMPLE"},  // case-sensitive
      {kOld + kOld, kNew + kNew},
      {"http://old.exampl", "http://old.exampl"},
  };
  // Matching is exact and case-sensitive. Adjacent occurrences are each replaced, and a truncated
  // URL is left alone.
  for (const auto& c : cases) EXPECT_EQ(sr.Replace(c.in), c.out) << c.in;
}

TEST(SearchReplace, SearchTextsMatchOnlyThemselvesWhateverByteDiffers) {
  // Every length the search takes a different way for, each byte changed.
  const std::string letters = "abcdefghij";
  // For each length m, the exact text in angle brackets must become <#>. Every variant with one
  // byte changed to X must match nowhere, neither in brackets nor at the end of the input.
  for (size_t m = 1; m <= letters.size(); ++m) {
    SearchReplace sr;
    sr.search = {letters.substr(0, m)};
    sr.replace = {"#"};
    EXPECT_EQ(sr.Replace("<" + sr.search[0] + ">"), "<#>") << sr.search[0];
    for (size_t k = 0; k < m; ++k) {
      std::string near = sr.search[0];
      near[k] = 'X';
      EXPECT_EQ(sr.Replace("<" + near + ">" + near), "<" + near + ">" + near)
          << sr.search[0] << " against " << near;
    }
  }
}

TEST(SearchReplace, AppliesPairsInOrderEachSeeingTheEarlierResult) {
  SearchReplace sr;
  sr.search = {"alpha", "", "beta"};
  sr.replace = {"beta", "ignored", "gamma"};
  // Trace: alpha→beta gives "beta beta", the empty search text is skipped, and beta→gamma turns
  // both into gamma. The serialized case keeps length 5.
  EXPECT_EQ(sr.Replace("alpha beta"), "gamma gamma");
  EXPECT_EQ(sr.Replace(S("alpha")), S("gamma"));
}

TEST(SearchReplace, UnequalListsChangeNothingAndSaySo) {
  SearchReplace sr;
  sr.search = {"a", "b"};
  sr.replace = {"c"};
  std::string notices;
  // Only write is set on the reporter, and the notice must arrive through it.
  sr.reporter = {.prefix = "Extract", .write = [&](std::string_view t) { notices += t; }};
  testing::internal::CaptureStdout();
  EXPECT_EQ(sr.Replace("ab"), "ab");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // library code does not print
  // The text is returned unchanged, and the notice names both list sizes.
  EXPECT_EQ(notices,
            "searchReplace: Replace: Cannot search and replace. There are 2 items to search and 1 "
            "items to replace\n");
}

TEST(SearchReplace, RewritesSerializedValuesWithFreshLengths) {
  auto sr = urlPair();
  // An inner serialized map sits inside a serialized string, so a replacement changes its own
  // length and the outer string's length too.
  const std::string innerOld = "a:2:{s:3:\"url\";" + S(kOld + "/a") + "s:1:\"n\";i:3;}";
  const std::string innerNew = "a:2:{s:3:\"url\";" + S(kNew + "/a") + "s:1:\"n\";i:3;}";
  struct Case {
    std::string name;
    std::string in;
    std::string out;
  } cases[] = {
      {"string", S(kOld + "/x"), S(kNew + "/x")},
      {"utf8 length in bytes", S("\xC3\xA9 " + kOld), S("\xC3\xA9 " + kNew)},
      {"list", "a:2:{i:0;" + S(kOld) + "i:1;b:1;}", "a:2:{i:0;" + S(kNew) + "i:1;b:1;}"},
      {"map keeps its order", "a:2:{s:1:\"b\";" + S(kOld) + "s:1:\"a\";i:1;}",
       "a:2:{s:1:\"b\";" + S(kNew) + "s:1:\"a\";i:1;}"},
      {"serialized in serialized", "a:1:{i:0;" + S(innerOld) + "}",
       "a:1:{i:0;" + S(innerNew) + "}"},
      {"serialized string of serialized", S(S(kOld)), S(S(kNew))},
      {"keys never change", "a:1:{" + S(kOld) + "i:1;}", "a:1:{" + S(kOld) + "i:1;}"},
      {"surrounding blanks", "  " + S(kOld) + "\n", "  " + S(kOld) + "\n"},
  };
  // Keys are never rewritten, even when they hold the old URL. Map entries keep their order when
  // re-encoded.
  for (const auto& c : cases) EXPECT_EQ(sr.Replace(c.in), c.out) << c.name;
  // The blank-wrapped case passes detection but does not decode, so it stays.
}

TEST(SearchReplace, LeavesSerializedValuesByteForByteWhenNothingIsReplaced) {
  auto sr = urlPair();
  const std::string cases[] = {
      // no search text: not even decoded, so key order, number spelling and
      // trailing bytes all stay
      "a:3:{s:1:\"b\";d:1.0E+25;s:1:\"a\";i:1;i:7;b:2;}",
      "a:1:{i:0;s:5:\"short\";}trailing}",
      // an object anywhere keeps the whole value as it is
      "a:2:{i:0;" + S(kOld) + "i:1;O:8:\"stdClass\":1:{s:1:\"u\";" + S(kOld) + "}}",
      "a:1:{i:0;" + S("O:3:\"Foo\":0:{} " + kOld) + "}",
      // undecodable: wrong length, never replaced as plain text
      "s:99:\"" + kOld + "\";",
      "a:2:{i:0;" + S(kOld) + "}",
      "a:1:{i:0;" + S(kOld) + "N;}",
  };
  // Without a search hit the original bytes are returned, so spellings like 1.0E+25, trailing
  // bytes and odd key orders survive. A wrong length, a wrong count or an extra entry makes the
  // value undecodable, and then it is not rewritten as plain text either.
  for (const auto& text : cases) EXPECT_EQ(sr.Replace(text), text) << text;
}

TEST(SearchReplace, DeepNestingStaysUnchangedWithoutOverflow) {
  auto sr = urlPair();
  std::string arrays;
  // The value is 100000 arrays deep. It must come back unchanged, and the nesting must not exhaust
  // the stack.
  for (int i = 0; i < 100000; ++i) arrays += "a:1:{i:0;";
  arrays += S(kOld);
  arrays.append(100000, '}');
  EXPECT_EQ(sr.Replace(arrays), arrays);

  // Serialized strings nested inside each other, beyond the depth limit.
  std::string strings = S(kOld);
  for (int i = 0; i < 2000; ++i) strings = S(strings);
  // At 2000 levels the whole value stays as it is, with no level partly rewritten.
  EXPECT_EQ(sr.Replace(strings), strings);

  // Within the limit every level gets its length fixed.
  std::string expected = S(kNew);
  strings = S(kOld);
  // There are 51 levels in all: S(kOld) plus 50 wraps, each with its length recomputed from the
  // inside out.
  for (int i = 0; i < 50; ++i) {
    strings = S(strings);
    expected = S(expected);
  }
  EXPECT_EQ(sr.Replace(strings), expected);
}

TEST(SearchReplace, WalksDecodedValues) {
  auto sr = urlPair();
  PhpMap map;
  // Entries are read back by index below, so Set must keep insertion order.
  map.Set(kOld, PhpValue(kOld + "/1"));
  map.Set("nested", PhpValue(S(kOld)));
  map.Set("n", PhpValue(int64_t{4}));
  PhpValue result = sr.Replace(PhpValue(PhpList{PhpValue(map), PhpValue(kOld)}));
  const auto& list = result.As<PhpList>();
  const auto& out = list[0].As<PhpMap>();
  // The key kOld is left as it is while the values are rewritten. A string that holds serialized
  // data is decoded and fixed, and the integer passes through.
  EXPECT_EQ(out.entries[0].first, kOld);
  EXPECT_EQ(out.entries[0].second, PhpValue(kNew + "/1"));
  EXPECT_EQ(out.entries[1].second, PhpValue(S(kNew)));
  EXPECT_EQ(out.entries[2].second, PhpValue(int64_t{4}));
  EXPECT_EQ(list[1], PhpValue(kNew));
}

TEST(SearchReplace, RawHtmlBlocks) {
  const std::string html = "<a href=\"" + kOld + "/p\">link</a>";
  const std::string htmlNew = "<a href=\"" + kNew + "/p\">link</a>";
  const std::string untouched = block("<b>no url</b>");
  const std::string invalid = "[vc_raw_html]" + kOld + "%%[/vc_raw_html]";
  const std::string onePadded = lengthMod3(html, 2);  // base64 ends in "="
  const std::string twoPadded = lengthMod3(html, 1);  // base64 ends in "=="
  // Dropping the "==" from a two-padded encoding leaves a length two short of a multiple of four.
  std::string unpadded = base64(twoPadded);
  unpadded.resize(unpadded.size() - 2);
  // The final group YQ=a has data after its padding character.
  const std::string dataAfterPadding = base64(lengthMod3(html, 0)) + "YQ=a";
  struct Case {
    std::string name;
    bool flag;
    std::string in;
    std::string out;
  } cases[] = {
      {"decoded, replaced, encoded", true, "x " + block(html) + " " + kOld,
       "x " + block(htmlNew) + " " + kNew},
      {"flag off", false, "x " + block(html) + " " + kOld, "x " + block(html) + " " + kNew},
      {"several blocks", true, block(html) + untouched + block(html),
       block(htmlNew) + untouched + block(htmlNew)},
      {"invalid base64 stays", true, invalid, "[vc_raw_html]" + kNew + "%%[/vc_raw_html]"},
      {"not padded stays", true,
       "[vc_raw_html]YWJj"
       "ZA[/vc_raw_html]",
       "[vc_raw_html]YWJjZA[/vc_raw_html]"},
      {"length not a multiple of four stays, url and all", true,
       "[vc_raw_html]" + unpadded + "[/vc_raw_html]",
       "[vc_raw_html]" + unpadded + "[/vc_raw_html]"},
      {"data after the padding stays, url and all", true,
       "[vc_raw_html]" + dataAfterPadding + "[/vc_raw_html]",
       "[vc_raw_html]" + dataAfterPadding + "[/vc_raw_html]"},
      {"one padding character decodes to the bytes alone", true, block(onePadded),
       block(htmlNew + onePadded.substr(html.size()))},
      {"two padding characters decode to the bytes alone", true, block(twoPadded),
       block(htmlNew + twoPadded.substr(html.size()))},
      {"shortest content needs one character", true,
       "[vc_raw_html][/vc_raw_html]" + base64(html) + "[/vc_raw_html]",
       "[vc_raw_html][/vc_raw_html]" + base64(html) + "[/vc_raw_html]"},
      {"inside a serialized value", true, "a:1:{s:7:\"content\";" + S("t " + block(html)) + "}",
       "a:1:{s:7:\"content\";" + S("t " + block(htmlNew)) + "}"},
      {"serialized inside the block", true, block(S(kOld)), block(S(kNew))},
      {"a line feed ends the blocks opened before it, not those after", true,
       "[vc_raw_html]a[vc_raw_html]b\n" + block(html) + "\n[vc_raw_html]c[/vc_raw_html]",
       "[vc_raw_html]a[vc_raw_html]b\n" + block(htmlNew) + "\n[vc_raw_html]c[/vc_raw_html]"},
  };
  // In these cases a block is decoded only when the flag is on and its content is padded base64
  // whose length is a multiple of four. The decoded bytes get the same replacements and are
  // encoded again. Text outside blocks is replaced whatever the flag. Content that is not base64
  // stays encoded while its plain URL is replaced, and content that fails the padding rules is
  // kept whole. Empty content does not close a block, and a line feed ends an open block.
  for (const auto& c : cases) {
    auto sr = urlPair(c.flag);
    EXPECT_EQ(sr.ReplaceExtended(c.in), c.out) << c.name;
  }
}

TEST(ReplaceInsertQuery, RewritesRows) {
  // This is the serialized value as written inside an SQL literal, with backslash-escaped quotes.
  // The rewrite must unescape it, turn s:18 into s:23, and escape it again.
  const std::string ser = "a:1:{s:3:\\\"url\\\";s:18:\\\"" + kOld + "\\\";}";
  const std::string serNew = "a:1:{s:3:\\\"url\\\";s:23:\\\"" + kNew + "\\\";}";
  struct Case {
    std::string name;
    std::string in;
    std::string out;
  } cases[] = {
      {"tokens and plain text",
       "INSERT INTO `wp_t` VALUES ('1','{CRLVN_NULL}','{CRLVN_BINARY}ff','see " + kOld + "');",
       "INSERT INTO `wp_t` VALUES ('1', NULL, UNHEX('ff'), 'see " + kNew + "');"},
      {"escaped text", "INSERT INTO `t` VALUES ('it\\'s\\n" + kOld + "\\\\x');",
       "INSERT INTO `t` VALUES ('it\\'s\\n" + kNew + "\\\\x');"},
      {"serialized value", "INSERT INTO `t` VALUES ('" + ser + "');",
       "INSERT INTO `t` VALUES ('" + serNew + "');"},
      {"serialized without the url keeps its bytes",
       "INSERT INTO `t` VALUES ('a:2:{s:1:\\\"b\\\";s:2:\\\"\\%x\\\";s:1:\\\"a\\\";i:1;}');",
       "INSERT INTO `t` VALUES ('a:2:{s:1:\\\"b\\\";s:2:\\\"\\%x\\\";s:1:\\\"a\\\";i:1;}');"},
      {"object kept",
       "INSERT INTO `t` VALUES ('O:8:\\\"stdClass\\\":1:{s:1:\\\"u\\\";s:18:\\\"" + kOld +
           "\\\";}');",
       "INSERT INTO `t` VALUES ('O:8:\\\"stdClass\\\":1:{s:1:\\\"u\\\";s:18:\\\"" + kOld +
           "\\\";}');"},
      {"one escaped backslash at the end stays one", "INSERT INTO `t` VALUES ('C:\\\\dir\\\\');",
       "INSERT INTO `t` VALUES ('C:\\\\dir\\\\');"},
      {"two escaped backslashes stay", "INSERT INTO `t` VALUES ('x\\\\\\\\');",
       "INSERT INTO `t` VALUES ('x\\\\\\\\');"},
      {"empty value", "INSERT INTO `t` VALUES ('');", "INSERT INTO `t` VALUES ('');"},
      {"white space of any kind", "INSERT\tINTO  `t`\r VALUES\f('a');",
       "INSERT INTO `t` VALUES ('a');"},
      {"shortest table name that fits", "INSERT INTO `a`b` VALUES ('x');",
       "INSERT INTO `a`b` VALUES ('x');"},
      {"white space around the commas", "INSERT INTO `t` VALUES ( 'a' ,\t'b' );",
       "INSERT INTO `t` VALUES ('a', 'b');"},
      {"prefix placeholder left for the caller",
       "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES ('{CRLVN_FINAL_PREFIX}user_roles');",
       "INSERT INTO `{CRLVN_TMP_PREFIX}options` VALUES ('{CRLVN_FINAL_PREFIX}user_roles');"},
  };
  auto sr = urlPair();
  // A rewrite normalises the statement: single spaces between keywords, ", " between values,
  // {CRLVN_NULL} as NULL and {CRLVN_BINARY}ff as UNHEX('ff'). In `a`b` the name a`b is kept whole,
  // and prefix placeholders stay for the caller.
  for (const auto& c : cases) {
    auto [query, rewritten] = sr.ReplaceInsertQuery(c.in);
    EXPECT_TRUE(rewritten) << c.name;
    EXPECT_EQ(query, c.out) << c.name;
  }
}

TEST(ReplaceInsertQuery, LeavesOtherShapesUnchanged) {
  // Each of these fails the shape: bytes missing or trailing after ");", lower-case keywords, an
  // unquoted or empty table name, a line feed anywhere, a missing VALUES, unquoted or no values,
  // an unterminated literal, or bytes before INSERT.
  const std::string cases[] = {
      "INSERT INTO `t` VALUES ('a')",
      "INSERT INTO `t` VALUES ('a');\r",
      "INSERT INTO `t` VALUES ('a');  ",
      "insert into `t` VALUES ('a');",
      "INSERT INTO t VALUES ('a');",
      "INSERT INTO `t` VALUES ('a\n');",
      "INSERT INTO `t\n` VALUES ('a');",
      "INSERT INTO `` VALUES ('a');",
      "INSERT INTO `t` ('a');",
      "INSERT INTO `t` VALUES (1, 2);",
      "INSERT INTO `t` VALUES ('unterminated);",
      "INSERT INTO `t` VALUES ();",
      "INSERTINTO `t` VALUES ('a');",
      "CREATE TABLE `t` (`a` int);",
      "",
      std::string("\0\xFF\x01INSERT", 7),
  };
  auto sr = urlPair();
  // The buffer starts with stale text, and each false return from ReplaceInsertQueryInto must
  // leave it empty.
  std::string buffer = "stale";
  for (const auto& query : cases) {
    auto [out, rewritten] = sr.ReplaceInsertQuery(query);
    EXPECT_FALSE(rewritten) << query;
    // When the row is not rewritten, the query is returned byte for byte.
    EXPECT_EQ(out, query);
    EXPECT_FALSE(sr.ReplaceInsertQueryInto(query, buffer));
    EXPECT_TRUE(buffer.empty());
  }
}

TEST(ReplaceInsertQuery, ReportsRowsWithoutQuotedValuesWhenDebugging) {
  ::setenv("CRLVNCLI_DEBUG", "1", 1);
  auto sr = urlPair();
  testing::internal::CaptureStderr();
  // An unquoted value fails the row shape. With CRLVNCLI_DEBUG set, the reason goes to stderr
  // after a [DEBUG] tag.
  EXPECT_FALSE(sr.ReplaceInsertQuery("INSERT INTO `t` VALUES (1);").second);
  std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("CRLVNCLI_DEBUG");
  EXPECT_NE(err.find("[DEBUG] "), std::string::npos);
  EXPECT_NE(err.find("The value match in the query does not match"), std::string::npos);
}

TEST(ReplaceInsertQuery, FindsASearchTextThatEscapingChangesInsideSerializedValues) {
  // An old URL as JSON writes it: its backslashes are doubled in the row.
  auto sr = setupSearchReplaceUrl(R"(http:\/\/old.test)", "", false, "https://new.test", "");
  struct Case {
    std::string name;
    std::string value;  // as written between the quotes of the row
    std::string replaced;
  } cases[] = {
      {"serialized", R"(a:1:{i:0;s:22:\"http:\\/\\/old.test/page\";})",
       R"(a:1:{i:0;s:21:\"https://new.test/page\";})"},
      {"serialized in serialized", R"(a:1:{i:0;s:35:\"a:1:{i:0;s:17:\"http:\\/\\/old.test\";}\";})",
       R"(a:1:{i:0;s:34:\"a:1:{i:0;s:16:\"https://new.test\";}\";})"},
      {"plain", R"(see http:\\/\\/old.test/page)", R"(see https://new.test/page)"},
  };
  for (const auto& c : cases) {
    auto [query, rewritten] = sr.ReplaceInsertQuery("INSERT INTO `t` VALUES ('" + c.value + "');");
    // Each value, serialized at any depth or plain, must be rewritten in place.
    ASSERT_TRUE(rewritten) << c.name;
    EXPECT_EQ(query, "INSERT INTO `t` VALUES ('" + c.replaced + "');") << c.name;
  }
}

TEST(ReplaceInsertQuery, RowsOfAnotherShapeStayAsTheyAre) {
  // A rewrite keeps only the quoted literals, so anything else between them
  // would drop values or merge rows: such a row is left to the caller.
  const std::string cases[] = {
      "INSERT INTO `t` VALUES (1,'siteurl','" + kOld + "','yes');",
      "INSERT INTO `t` VALUES ('1','" + kOld + "',NULL);",
      "INSERT INTO `t` VALUES ('1','" + kOld + "'),('2','" + kOld + "');",
      "INSERT INTO `t` VALUES ('1','" + kOld + "') , ('2','b');",
      "INSERT INTO `t` VALUES ('" + kOld + "' 'b');",  // adjacent literals are one value
      "INSERT INTO `t` VALUES ('it''s " + kOld + "');",
      "INSERT INTO `t` VALUES ('a',,'" + kOld + "');",
      "INSERT INTO `t` VALUES (,'" + kOld + "');",
      "INSERT INTO `t` VALUES ('" + kOld + "',);",
      "INSERT INTO `t` VALUES ('" + kOld + "', 'unterminated);",
  };
  ::setenv("CRLVNCLI_DEBUG", "1", 1);
  auto sr = urlPair();
  // Every case contains the URL, yet none is rewritten. Unquoted values, NULL, several rows,
  // adjacent or doubled-quote literals, empty places between commas and unterminated literals all
  // fail the one-row shape.
  for (const auto& query : cases) {
    // The capture restarts for each case, so err holds only that call's message.
    testing::internal::CaptureStderr();
    auto [out, rewritten] = sr.ReplaceInsertQuery(query);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rewritten) << query;
    EXPECT_EQ(out, query);
    EXPECT_NE(err.find("[DEBUG] ReplaceInsertQuery: the values are not one row of quoted literals"),
              std::string::npos)
        << query << err;
  }
  ::unsetenv("CRLVNCLI_DEBUG");
}

// A serialized string holding itself serialized again, levels deep.
std::string nestedStrings(std::string text, int levels) {
  for (int i = 0; i < levels; ++i) text = S(text);
  return text;
}

TEST(SearchReplace, DecodingIsLimitedPerValueSoDeepNestingStaysLinear) {
  auto sr = urlPair();
  // 100 KiB of filler makes every decoded copy of a level large.
  const std::string filler(100 << 10, 'x');

  // A few levels of a large value: every level gets its length fixed.
  const std::string legit = nestedStrings(kOld + filler, 4);
  EXPECT_EQ(sr.Replace(legit), nestedStrings(kNew + filler, 4));

  // Nesting that would decode the value over and over: the value stays
  // whole, not replaced at some levels and not at others.
  const std::string deep = "a:2:{i:0;" + S(kOld) + "i:1;" + nestedStrings(filler + kOld, 60) + "}";
  // Past the per-value limit nothing in the value is rewritten, not even the S(kOld) at its top
  // level, and Replace and ReplaceExtended agree.
  EXPECT_EQ(sr.Replace(deep), deep);
  EXPECT_EQ(sr.ReplaceExtended(deep), deep);
  // In a decoded tree the result also equals the input, so the bare kOld beside the deep string is
  // not replaced either.
  PhpValue tree(PhpList{PhpValue(deep), PhpValue(kOld)});
  EXPECT_EQ(sr.Replace(tree), tree);

  // In a row each value has its own limit.
  const std::string row = "INSERT INTO `t` VALUES ('" + kOld + "','" + util::EscapeSQL(deep) +
                          "','" + util::EscapeSQL(legit) + "');";
  auto [query, rewritten] = sr.ReplaceInsertQuery(row);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(query, "INSERT INTO `t` VALUES ('" + kNew + "', '" + util::EscapeSQL(deep) + "', '" +
                       util::EscapeSQL(nestedStrings(kNew + filler, 4)) + "');");
}

size_t addressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmSize is given in kB, hence the shift by 10 to bytes. If the line is missing the result is
    // 0 and the limit becomes extra alone.
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) << 10;
  }
  return 0;
}

// Ends the process with 0 when the row comes back as it was, rewritten with
// at most extra bytes of address space more than in use now.
[[noreturn]] void rewriteWithin(size_t extra, const std::string& row) {
  struct rlimit limit;
  // The soft and hard limits are both current use plus extra, so any allocation beyond that fails
  // in this child.
  limit.rlim_cur = limit.rlim_max = addressSpaceInUse() + extra;
  ::setrlimit(RLIMIT_AS, &limit);
  auto sr = urlPair();
  std::string out;
  bool rewritten = sr.ReplaceInsertQueryInto(row, out);
  // The child exits with 0 only when the row was rewritten and came back byte for byte. An
  // allocation that fails under the limit ends the child some other way, which fails the test too.
  std::_Exit(rewritten && out == row ? 0 : 1);
}

TEST(SearchReplaceDeathTest, NestedSerializedStringsNeedMemoryLinearInTheRow) {
  // 500 levels around 2 MB: decoding every level would keep about 1 GB of
  // copies alive at once.
  const std::string value = nestedStrings(kOld + std::string(2 << 20, 'x'), 500);
  const std::string row = "INSERT INTO `t` VALUES ('" + util::EscapeSQL(value) + "');";
  EXPECT_EXIT(rewriteWithin(256u << 20, row), ::testing::ExitedWithCode(0), "");
}

TEST(ReplaceInsertQuery, NewUrlIsEscapedInsideTheLiteral) {
  // The new URL holds a quote. In plain text it becomes \' in the literal, while the serialized
  // length 19 counts the unescaped quote as one byte.
  auto sr = setupSearchReplaceUrl(kOld, kOld, false, "https://x.test/it's", "");
  auto [query, rewritten] =
      sr.ReplaceInsertQuery("INSERT INTO `t` VALUES ('" + kOld + "','" + S(kOld) + "');");
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(
      query,
      "INSERT INTO `t` VALUES ('https://x.test/it\\'s', 's:19:\\\"https://x.test/it\\'s\\\";');");
}

TEST(ReplaceInsertQuery, RawHtmlBlockInsideARow) {
  const std::string html = "<img src=\"" + kOld + "/i.png\">";
  // With the flag on, blocks inside the row's literals are decoded, rewritten and encoded again.
  auto sr = urlPair(true);
  auto [query, rewritten] =
      sr.ReplaceInsertQuery("INSERT INTO `wp_posts` VALUES ('7','" + block(html) + "');");
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(query, "INSERT INTO `wp_posts` VALUES ('7', '" +
                       block("<img src=\"" + kNew + "/i.png\">") + "');");
}

TEST(ReplaceInsertQuery, FindsTheSameLiteralsAsTheValuePattern) {
  // With no pairs every literal comes back as it was, so the rewritten row
  // lists exactly the matches of the pattern.
  const std::string values[] = {
      "'a','b'",
      "'it''s'",
      "'a\\'b','c'",
      "'x\\\\y','z'",
      "x'y'z",
      "'a','b",
      "'a\\",
      "'a\\\nb','c'",
      "'a\n','b'",
      "'a'),('b','c'",
      "'\\'','\\\\\\''",
      "',' , ','",
      "'caf\xC3\xA9','\xFF\xFE'",
  };
  SearchReplace sr;
  for (const auto& v : values) {
    const std::string expected = expectedValues(v);
    auto [query, rewritten] = sr.ReplaceInsertQuery("INSERT INTO `t` VALUES (" + v + ");");
    // A line feed anywhere makes the statement fail its shape, even where the values pattern alone
    // would accept the list.
    if (v.find('\n') != std::string::npos) {
      EXPECT_FALSE(rewritten) << v;  // a row never spans lines
      continue;
    }
    // An empty expected list means the pattern rejects the values, so the row must not be
    // rewritten.
    EXPECT_EQ(rewritten, !expected.empty()) << v;
    if (rewritten) {
      EXPECT_EQ(query, "INSERT INTO `t` VALUES (" + expected + ");") << v;
    }
  }
}

TEST(ReplaceInsertQuery, LiteralScanAgreesWithThePatternOnRandomRows) {
  std::mt19937 rng(7);
  // Quote, backslash, comma and blank steer the literal scan, and a letter is added as ordinary
  // content. Rows hold up to 15 of these bytes, drawn from a fixed seed so a failure repeats.
  const char alphabet[] = {'\'', '\\', 'a', ',', ' '};
  SearchReplace sr;
  for (int round = 0; round < 3000; ++round) {
    std::string values;
    for (size_t n = rng() % 16; n > 0; --n) values += alphabet[rng() % 5];
    const std::string expected = expectedValues(values);
    auto [query, rewritten] = sr.ReplaceInsertQuery("INSERT INTO `t` VALUES (" + values + ");");
    ASSERT_EQ(rewritten, !expected.empty()) << values;
    if (rewritten) {
      // A rewritten row must list exactly the literals the pattern matched.
      ASSERT_EQ(query, "INSERT INTO `t` VALUES (" + expected + ");") << values;
    }
  }
}

TEST(SearchReplace, RawHtmlScanAgreesWithThePatternOnRandomTexts) {
  // The reference takes the shortest text of at least one byte between an opener and a closer, and
  // it cannot cross a line feed because RE2's dot does not match one by default.
  static const re2::RE2 blockPattern(R"(\[vc_raw_html\](.+?)\[\/vc_raw_html\])");
  const std::string tokens[] = {"[vc_raw_html]", "[/vc_raw_html]", base64("zz"), "x", "\n"};
  std::mt19937 rng(11);
  auto sr = setupSearchReplaceUrl("zz", "zz", true, "http://yy", "");
  sr.replace = {"yy"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t n = rng() % 10; n > 0; --n) text += tokens[rng() % 5];
    std::string expected;
    size_t last = 0;
    for (auto match : FindAllMatches(blockPattern, text)) {
      size_t at = static_cast<size_t>(match.data() - text.data());
      expected.append(text, last, at - last);
      // The opener is 13 bytes and the closer 14, 27 together, so this is the content between
      // them.
      std::string_view content = match.substr(13, match.size() - 27);
      // Only content that is exactly the encoding of zz changes. The tokens never hold zz in plain
      // text, so everything else stays.
      expected += content == base64("zz") ? block("yy") : std::string(match);
      last = at + match.size();
    }
    expected.append(text, last);
    ASSERT_EQ(sr.ReplaceExtended(text), expected) << text;
  }
}

TEST(ReplaceInsertQuery, RowShapeAgreesWithThePattern) {
  // The reference matches a lazy table name, ending at the first backquote that lets the rest
  // match, and a greedy values list, ending at the last ");" of the statement.
  static const re2::RE2 shape(R"(INSERT\s+INTO\s+`(.+?)`\s+VALUES\s+\((.*)\);)");
  // The pieces are chosen to break the shape: missing or odd spacing, backquotes and VALUES inside
  // names, line feeds, parentheses and ");" inside literals, and wrong endings.
  const std::vector<std::string> spaces = {" ", "", "\t\n ", "\r", "x"};
  const std::vector<std::string> names = {"t", "", "a`b", "a` VALUES (`b", "`", "t\n", "a b"};
  const std::vector<std::string> values = {"'a'", "'a'),('b'", "",     "'a\n'",
                                           "')'", "1,'x'",     "'a');"};
  const std::vector<std::string> ends = {");", ")", ");\r", "); ", "));", ";"};
  std::mt19937 rng(5);
  auto pick = [&](const std::vector<std::string>& options) {
    return options[rng() % options.size()];
  };
  SearchReplace sr;
  for (int round = 0; round < 3000; ++round) {
    std::string query = "INSERT" + pick(spaces) + "INTO" + pick(spaces) + "`" + pick(names) + "`" +
                        pick(spaces) + "VALUES" + pick(spaces) + "(" + pick(values) + pick(ends);
    std::string table;
    std::string list;
    std::string expected;
    if (re2::RE2::FullMatch(query, shape, &table, &list)) expected = expectedValues(list);
    auto [out, rewritten] = sr.ReplaceInsertQuery(query);
    ASSERT_EQ(rewritten, !expected.empty()) << query;
    if (rewritten) {
      // A rewritten row uses single spaces and the table name as the pattern captured it.
      ASSERT_EQ(out, "INSERT INTO `" + table + "` VALUES (" + expected + ");") << query;
    }
  }
}

// The old URL of the url-forms cases, and a new one with another scheme and
// a port, so that every form of it differs from the old one.
const std::string kSite = "https://old.example";
const std::string kLocal = "http://127.0.0.1:8080";

// Site and home are both kSite. UrlForms::yes adds a pair for each spelling and switches on
// one-pass mode.
SearchReplace urlForms(const std::string& newUrl = kLocal) {
  return setupSearchReplaceUrl(kSite, kSite, false, newUrl, newUrl, UrlForms::yes);
}

TEST(SetupSearchReplaceUrl, UrlFormsPairEveryFormWithTheSameFormOfTheNewUrl) {
  auto sr = urlForms();
  EXPECT_TRUE(sr.onePass);
  // Each spelling of the old URL is paired with the same spelling of the new one. Both schemes,
  // the scheme-less form, the JSON-escaped forms and the percent-encoded forms in upper and lower
  // case are listed, and the new port's colon is encoded too.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {kSite, kLocal},
      {"http://old.example", kLocal},  // either scheme leads to the new site as it is served
      {"//old.example", "//127.0.0.1:8080"},
      {R"(https:\/\/old.example)", R"(http:\/\/127.0.0.1:8080)"},
      {R"(http:\/\/old.example)", R"(http:\/\/127.0.0.1:8080)"},
      {R"(\/\/old.example)", R"(\/\/127.0.0.1:8080)"},
      {"https%3A%2F%2Fold.example", "http%3A%2F%2F127.0.0.1%3A8080"},
      {"http%3A%2F%2Fold.example", "http%3A%2F%2F127.0.0.1%3A8080"},
      {"%2F%2Fold.example", "%2F%2F127.0.0.1%3A8080"},
      {"https%3a%2f%2fold.example", "http%3a%2f%2f127.0.0.1%3a8080"},
      {"http%3a%2f%2fold.example", "http%3a%2f%2f127.0.0.1%3a8080"},
      {"%2f%2fold.example", "%2f%2f127.0.0.1%3a8080"},
  };
  ASSERT_EQ(sr.search.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sr.search[i], expected[i].first) << i;
    EXPECT_EQ(sr.replace[i], expected[i].second) << i;
  }
  // hosts holds the old host, its scheme and the new host, which leftover counting uses.
  EXPECT_EQ(sr.hosts,
            (std::vector<SearchReplace::HostChange>{{"old.example", "https", "127.0.0.1"}}));

  // Without the flag the exact pairs alone, applied one after the other.
  auto exact = setupSearchReplaceUrl(kSite, kSite, false, kLocal, kLocal);
  EXPECT_EQ(exact.search, std::vector<std::string>{kSite});
  EXPECT_FALSE(exact.onePass);
  EXPECT_EQ(exact.hosts, sr.hosts);  // counted all the same

  // A form the move leaves as it is needs no pair, and a host that stays
  // is not watched.
  auto sameHost = setupSearchReplaceUrl("http://a.test", "http://a.test", false, "https://a.test",
                                        "https://a.test", UrlForms::yes);
  // From http to https on the same host the scheme-less form reads the same on both sides, so it
  // gets no pair, yet the JSON spelling still changes scheme.
  EXPECT_EQ(std::find(sameHost.search.begin(), sameHost.search.end(), "//a.test"),
            sameHost.search.end());
  EXPECT_TRUE(sameHost.hosts.empty());
  EXPECT_EQ(sameHost.Replace(R"({"u":"http:\/\/a.test\/x"})"), R"({"u":"https:\/\/a.test\/x"})");
}

TEST(SearchReplace, UrlFormsReplaceEachFormWithItsNewForm) {
  auto sr = urlForms();
  struct Case {
    std::string name;
    std::string in;
    std::string out;
  } cases[] = {
      {"exact, not half-replaced by the scheme-less form", "<a href=\"" + kSite + "/p\">",
       "<a href=\"" + kLocal + "/p\">"},
      {"other scheme", "http://old.example/p", kLocal + "/p"},
      {"scheme-less asset", "<link href=\"//old.example/s.css\">",
       "<link href=\"//127.0.0.1:8080/s.css\">"},
      {"block editor JSON", R"(<!-- wp:image {"url":"https:\/\/old.example\/a.jpg"} -->)",
       R"(<!-- wp:image {"url":"http:\/\/127.0.0.1:8080\/a.jpg"} -->)"},
      {"JSON of the other scheme", R"({"u":"http:\/\/old.example"})",
       R"({"u":"http:\/\/127.0.0.1:8080"})"},
      {"JSON without a scheme", R"({"u":"\/\/old.example\/x"})",
       R"({"u":"\/\/127.0.0.1:8080\/x"})"},
      {"URL-encoded", "share?u=https%3A%2F%2Fold.example%2Fp",
       "share?u=http%3A%2F%2F127.0.0.1%3A8080%2Fp"},
      {"URL-encoded in lower case", "u=https%3a%2f%2fold.example",
       "u=http%3a%2f%2f127.0.0.1%3a8080"},
      {"all in one value", kSite + " //old.example http://old.example",
       kLocal + " //127.0.0.1:8080 " + kLocal},
      {"an e-mail address is not a URL", "me@old.example", "me@old.example"},
      {"serialized, lengths recomputed", S(R"(https:\/\/old.example)"),
       S(R"(http:\/\/127.0.0.1:8080)")},
      {"serialized object untouched", "O:8:\"stdClass\":1:{s:1:\"u\";" + S("//old.example") + "}",
       "O:8:\"stdClass\":1:{s:1:\"u\";" + S("//old.example") + "}"},
  };
  // In one-pass mode each place is replaced once by its longest match, so the exact URL is not
  // first shortened by its scheme-less form. An e-mail address has no // before the host and
  // stays, and a serialized object is left whole.
  for (const auto& c : cases) EXPECT_EQ(sr.Replace(c.in), c.out) << c.name;

  // The forms in a raw-HTML block too.
  auto builder = setupSearchReplaceUrl(kSite, kSite, true, kLocal, kLocal, UrlForms::yes);
  // With the flag on, the forms are replaced inside raw-HTML blocks as well.
  EXPECT_EQ(builder.ReplaceExtended(block("<img src=\"//old.example/i.png\">")),
            block("<img src=\"//127.0.0.1:8080/i.png\">"));
}

TEST(SearchReplace, UrlFormsNeverReplaceWhatTheyWrote) {
  // The new host begins with the old one: a second pass over the result
  // would find the old URL again in every new one.
  const std::string newUrl = "https://example.com.local";
  auto sr = setupSearchReplaceUrl("https://example.com", "https://example.com", false, newUrl,
                                  newUrl, UrlForms::yes);
  // Every URL spelling becomes example.com.local, and http is moved to the new https URL. The bare
  // host without // has no pair, so the last word stays.
  EXPECT_EQ(sr.Replace(R"(https://example.com/a //example.com/b http://example.com/c )"
                       R"(https:\/\/example.com\/d example.com)"),
            R"(https://example.com.local/a //example.com.local/b https://example.com.local/c )"
            R"(https:\/\/example.com.local\/d example.com)");
  const std::string once = sr.Replace(S("//example.com/x"));
  // A second pass would have turned this into //example.com.local.local/x.
  EXPECT_EQ(once, S("//example.com.local/x"));

  // The site and home URLs share a host: the longer one wins where both match.
  auto paths =
      setupSearchReplaceUrl("https://old.example/wp", "https://old.example", false,
                            "https://new.example/site", "https://new.example", UrlForms::yes);
  // //old.example/wp/a matches both the site pair //old.example/wp and the home pair
  // //old.example, and the longer one wins. /b only matches the home pair.
  EXPECT_EQ(paths.Replace("//old.example/wp/a //old.example/b"),
            "//new.example/site/a //new.example/b");
}

// strtr's rule, the reference for one-pass mode: at each place the longest
// search text that matches, then on after it; else the byte as it is.
std::string replaceOnePass(const SearchReplace& sr, const std::string& text) {
  std::vector<size_t> order(sr.search.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // stable_sort keeps list order among texts of equal length, so the earlier-listed one wins
  // between them.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sr.search[a].size() > sr.search[b].size(); });
  std::string out;
  for (size_t at = 0; at < text.size();) {
    bool found = false;
    for (size_t i : order) {
      // Empty search texts are skipped, so each step either consumes a match or falls through to
      // copy one byte.
      if (!sr.search[i].empty() && text.compare(at, sr.search[i].size(), sr.search[i]) == 0) {
        out += sr.replace[i];
        at += sr.search[i].size();
        found = true;
        break;
      }
    }
    if (!found) out += text[at++];
  }
  return out;
}

TEST(SearchReplace, OnePassAgreesWithTheReferenceOnRandomTexts) {
  // Two old hosts (so two anchors), one of them inside the other's new
  // host, and pieces of every form.
  auto sr = setupSearchReplaceUrl("https://a.example", "http://b.test/x", false,
                                  "http://b.test.a.example", "https://c.test", UrlForms::yes);
  // A pair appended after setup must still take part in the longest-match rule.
  sr.search.push_back("a.example");  // the host pair of a network's tables
  sr.replace.push_back("c.test");
  const std::string tokens[] = {"https:",    "http:", "//",     "\\/", "%2F", "%2f", "%3A",
                                "a.example", "a.exa", "b.test", "/x",  "x",   ":"};
  std::mt19937 rng(13);
  for (int round = 0; round < 5000; ++round) {
    std::string text = "<";  // never serialized
    for (size_t n = rng() % 14; n > 0; --n) text += tokens[rng() % std::size(tokens)];
    ASSERT_EQ(sr.Replace(text), replaceOnePass(sr, text)) << text;
  }

  // Texts that overlap each other every way, some found through the host
  // "b" at an offset, others as a whole.
  SearchReplace tight;
  // One-pass mode is set by hand on texts that overlap as prefixes, suffixes and inner parts. The
  // host b occurs at offset 0, 1 or 2 in five of them and not at all in ca and c.
  tight.onePass = true;
  tight.hosts = {{"b", "", "z"}};
  tight.search = {"ab", "abc", "cab", "ca", "bca", "c", "aab"};
  tight.replace = {"1", "2", "3", "4", "5", "6", "7"};
  for (int round = 0; round < 5000; ++round) {
    std::string text = "<";
    for (size_t n = rng() % 12; n > 0; --n) text += "abc"[rng() % 3];
    ASSERT_EQ(tight.Replace(text), replaceOnePass(tight, text)) << text;
  }
}

// A one-row statement of the given values, each already escaped for the row.
std::string row(const std::vector<std::string>& values) {
  std::string list;
  // Values are quoted but not escaped, so callers pass them already escaped.
  for (const auto& value : values) list += (list.empty() ? "'" : ",'") + value + "'";
  return "INSERT INTO `wp_posts` VALUES (" + list + ");";
}

// This gives the index of a form in the leftover arrays.
size_t form(UrlForm f) { return static_cast<size_t>(f); }

TEST(ReplaceInsertQuery, CountsWhatIsLeftOfTheOldHostByForm) {
  using enum UrlForm;
  struct Case {
    std::string name;
    std::string value;  // as written in the row
    std::vector<UrlForm> left;
    std::vector<UrlForm> leftWithForms;  // with --url-forms
  } cases[] = {
      {"the exact URL is replaced", kSite + "/a", {}, {}},
      {"no host at all", "plain text", {}, {}},
      {"other scheme", "<a href=\\\"http://old.example/a\\\">", {OtherScheme}, {}},
      {"scheme-less", "<img src=\\\"//old.example/a.png\\\">", {SchemeLess}, {}},
      {"JSON-escaped", R"({\"u\":\"https:\\/\\/old.example\"})", {JsonEscaped}, {}},
      {"JSON-escaped without a scheme", R"(\\/\\/old.example)", {JsonEscaped}, {}},
      {"URL-encoded", "u=https%3A%2F%2Fold.example%2Fp", {UrlEncoded}, {}},
      {"URL-encoded in lower case", "u=%2f%2fold.example", {UrlEncoded}, {}},
      {"two forms in one value",
       "http://old.example and //old.example",
       {OtherScheme, SchemeLess},
       {}},
      {"serialized, JSON inside",
       util::EscapeSQL(S(R"(https:\/\/old.example)")),
       {JsonEscaped},
       {}},
      {"serialized object, whatever the form",
       util::EscapeSQL("O:8:\"stdClass\":2:{s:1:\"a\";" + S(R"(https:\/\/old.example)") +
                       "s:1:\"b\";" + S(kSite) + "}"),
       {SerializedObject},
       {SerializedObject}},
      {"an e-mail address", "me@old.example", {Other}, {Other}},
      // the scheme-less form is in every URL, whatever its scheme
      {"another scheme", "ftp://old.example", {Other}, {}},
  };
  // leftovers accumulate across calls on one SearchReplace, so each case is measured against the
  // counts taken just before it.
  for (bool withForms : {false, true}) {
    // Without the flag only the exact URL is a pair. With it, every spelling is replaced and only
    // a serialized object or the bare host remains.
    auto sr = withForms ? urlForms("https://new.example")
                        : setupSearchReplaceUrl(kSite, kSite, false, "https://new.example",
                                                "https://new.example");
    for (const auto& c : cases) {
      const LeftoverUrls before = sr.leftovers;
      ASSERT_TRUE(sr.ReplaceInsertQuery(row({"1", c.value})).second) << c.name;
      const auto& left = withForms ? c.leftWithForms : c.left;
      for (size_t f = 0; f < kUrlFormCount; ++f) {
        // The expected count of each form is how often that form appears in the case's list.
        const int64_t expected = std::count(left.begin(), left.end(), UrlForm(f));
        EXPECT_EQ(sr.leftovers.values[f] - before.values[f], expected) << c.name << " form " << f;
        EXPECT_EQ(sr.leftovers.rows[f] - before.rows[f], expected) << c.name << " form " << f;
      }
    }
  }

  // Values count each, the row once; rows that keep their shape not at all.
  auto sr = setupSearchReplaceUrl(kSite, kSite, false, "https://new.example", "");
  // Two scheme-less values in one row count as 2 values and 1 row. The unquoted row that follows
  // keeps its shape and adds nothing.
  ASSERT_TRUE(sr.ReplaceInsertQuery(row({"//old.example/a", "x", "//old.example/b"})).second);
  EXPECT_FALSE(sr.ReplaceInsertQuery("INSERT INTO `t` VALUES (1,'//old.example');").second);
  EXPECT_EQ(sr.leftovers.values[form(SchemeLess)], 2);
  EXPECT_EQ(sr.leftovers.rows[form(SchemeLess)], 1);
  EXPECT_TRUE(sr.leftovers.Any());
  // Examples are set even for forms that no row here contained, so they are spellings of the old
  // URL rather than text taken from the rows.
  EXPECT_EQ(sr.leftovers.examples[form(OtherScheme)], "http://old.example");
  EXPECT_EQ(sr.leftovers.examples[form(SchemeLess)], "//old.example");
  EXPECT_EQ(sr.leftovers.examples[form(JsonEscaped)], R"(https:\/\/old.example)");
  EXPECT_EQ(sr.leftovers.examples[form(UrlEncoded)], "https%3A%2F%2Fold.example");
  EXPECT_EQ(sr.leftovers.examples[form(Other)], "old.example");
}

TEST(ReplaceInsertQuery, TheOldHostInsideTheNewOneIsNotLeftOver) {
  for (bool withForms : {false, true}) {
    auto sr = setupSearchReplaceUrl("https://example.com", "", false, "https://example.com.local",
                                    "", withForms ? UrlForms::yes : UrlForms::no);
    auto [query, rewritten] = sr.ReplaceInsertQuery(
        row({"https://example.com/a", "https://example.com.local/b", "//example.com/c"}));
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(sr.leftovers.values[form(UrlForm::SchemeLess)], withForms ? 0 : 1) << query;
    EXPECT_EQ(sr.leftovers.values[form(UrlForm::Other)], 0) << query;
  }
  // Nothing moves, so nothing is old: no count at all.
  auto same = setupSearchReplaceUrl(kSite, kSite, false, kSite + "/blog", "");
  ASSERT_TRUE(same.ReplaceInsertQuery(row({"//old.example"})).second);
  EXPECT_FALSE(same.leftovers.Any());
}

TEST(FindAllMatches, ReturnsNonOverlappingMatchesLeftToRight) {
  static const re2::RE2 digits("[0-9]+");
  EXPECT_EQ(FindAllMatches(digits, "a1b22c333"), (std::vector<std::string_view>{"1", "22", "333"}));
  EXPECT_TRUE(FindAllMatches(digits, "none").empty());
  static const re2::RE2 maybe("x*");
  // The matches are empty at the start, then xx, then empty at the end. Each empty match is
  // stepped past, so the scan ends.
  EXPECT_EQ(FindAllMatches(maybe, "axx").size(), 3u);  // "", "xx", ""
}

}  // namespace
}  // namespace coralvane::handler
