/*
 * Tests UnMarshal, which parses PHP serialize text into a PhpValue or returns an error message.
 * Most cases re-encode through Marshal and compare the text. They cover value decoding, when an
 * array becomes a PhpList or an ordered PhpMap, duplicate keys, exact error messages, oversized
 * counts and lengths, and the nesting cap. FormatRune, which those messages use to show
 * characters, is tested last.
 */
#include "serialize/unmarshal.h"

#include <gtest/gtest.h>

#include <string>

#include "serialize/marshal.h"

namespace coralvane::serialize {
namespace {

// Decodes, then re-encodes, turning either failure into "error: " plus its message, so one string
// comparison checks both paths.
std::string reencode(std::string_view text) {
  auto value = UnMarshal(text);
  if (!value) return "error: " + value.error().message;
  auto encoded = Marshal(*value);
  if (!encoded) return "error: " + encoded.error().message;
  return *encoded;
}

// A serialized string holding text.
std::string S(const std::string& text) {
  return "s:" + std::to_string(text.size()) + ":\"" + text + "\";";
}

// Nests the given number of one-entry arrays around N;, so nested(2) is a:1:{i:0;a:1:{i:0;N;}}.
std::string nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "a:1:{i:0;";
  text += "N;";
  text.append(static_cast<size_t>(levels), '}');
  return text;
}

// Only the first complete value is read, so trailing text is dropped. Integers lose a + sign, and
// doubles come back in Marshal's positional form.
TEST(UnMarshal, DecodesAndReencodes) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"N;", "N;"},
      {"b:1;", "b:1;"},
      {"b:2;", "b:0;"},  // only the character 1 means true
      {"i:-42;", "i:-42;"},
      {"i:+7;", "i:7;"},
      {"i:9223372036854775807;", "i:9223372036854775807;"},
      {"i:5;and more", "i:5;"},
      {"d:0.1;", "d:0.1;"},
      {"d:1.0E+25;", "d:10000000000000000000000000;"},  // shortest digits, then zeros
      {"d:1.5e-7;", "d:0.00000015;"},
      {"d:-0;", "d:-0;"},
      {"d:INF;", "d:INF;"},
      {"d:-INF;", "d:-INF;"},
      {"d:NAN;", "d:NAN;"},
      {"s:0:\"\";", "s:0:\"\";"},
      {"s:5:\"a\";bc\";", "s:5:\"a\";bc\";"},  // the length alone delimits the bytes
      {"s:2:\"\xC3\xA9\";", "s:2:\"\xC3\xA9\";"},
      {"a:0:{}", "a:0:{}"},
      {"a:2:{i:0;s:1:\"a\";i:1;a:1:{i:0;b:1;}}", "a:2:{i:0;s:1:\"a\";i:1;a:1:{i:0;b:1;}}"},
      // Keys not 0, 1, ... in order make a map; its keys are written as strings,
      // in the order they were read.
      {"a:2:{i:1;s:1:\"x\";i:0;s:1:\"y\";}", "a:2:{s:1:\"1\";s:1:\"x\";s:1:\"0\";s:1:\"y\";}"},
      {"a:2:{s:1:\"b\";i:1;s:1:\"a\";i:2;}", "a:2:{s:1:\"b\";i:1;s:1:\"a\";i:2;}"},
      {"a:3:{s:2:\"10\";i:1;s:1:\"9\";i:2;s:1:\"B\";i:3;}",
       "a:3:{s:2:\"10\";i:1;s:1:\"9\";i:2;s:1:\"B\";i:3;}"},
      {"a:1:{s:1:\"0\";N;}", "a:1:{s:1:\"0\";N;}"},
      {"a:1:{d:1.5;i:1;}", "a:1:{s:3:\"1.5\";i:1;}"},
      // A later duplicate overwrites the earlier value where it stands.
      {"a:3:{s:1:\"k\";i:1;s:1:\"j\";i:2;s:1:\"k\";i:3;}", "a:2:{s:1:\"k\";i:3;s:1:\"j\";i:2;}"},
      {"a:2:{i:0;s:1:\"a\";i:0;s:1:\"b\";}", "a:1:{s:1:\"0\";s:1:\"b\";}"},
      // A negative count reads no entries and gives an empty map.
      {"a:-1:{}", "a:0:{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reencode(c.input), c.expected) << c.input;
  }
}

// An array whose keys are 0, 1 and so on, in order, becomes a PhpList, including the empty array.
// Any other keys give a PhpMap.
TEST(UnMarshal, BuildsListsAndOrderedMaps) {
  auto list = UnMarshal("a:2:{i:0;s:1:\"a\";i:1;i:5;}");
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->Is<PhpList>());
  EXPECT_EQ(list->As<PhpList>(), (PhpList{PhpValue("a"), PhpValue(int64_t{5})}));

  auto empty = UnMarshal("a:0:{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Is<PhpList>());

  auto map = UnMarshal("a:2:{s:1:\"z\";d:2.5;i:3;N;}");
  ASSERT_TRUE(map);
  ASSERT_TRUE(map->Is<PhpMap>());
  const auto& entries = map->As<PhpMap>().entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "z");
  EXPECT_EQ(entries[0].second, PhpValue(2.5));
  // The integer key 3 is stored as the string "3", and its null value stays null.
  EXPECT_EQ(entries[1].first, "3");
  EXPECT_TRUE(entries[1].second.IsNull());
}

TEST(UnMarshal, DuplicateKeysInLargeMapsKeepFirstPosition) {
  // Maps of k0, k1, ... and then one key again; the larger ones look keys
  // up through an index, the smaller ones by walking the entries.
  struct Case {
    int keys;
    int repeated;
  } cases[] = {{8, 7}, {9, 8}, {10, 9}, {10, 0}, {20, 2}, {20, 19}, {40, 9}};
  for (const auto& c : cases) {
    // The header claims keys + 1 entries, and the last one repeats key(repeated) with the string
    // new. For 8 and 7 that is a:9:{ with k0 to k7, then k7 again.
    std::string text = "a:" + std::to_string(c.keys + 1) + ":{";
    auto key = [](int i) { return "k" + std::to_string(i); };
    for (int i = 0; i < c.keys; ++i) text += S(key(i)) + "i:" + std::to_string(i) + ";";
    text += S(key(c.repeated)) + S("new") + "}";
    auto value = UnMarshal(text);
    ASSERT_TRUE(value) << value.error().message;
    const auto& map = value->As<PhpMap>();
    // The repeat adds no entry, keeps its key at the first index with the new value, and leaves
    // the last key last.
    ASSERT_EQ(map.size(), static_cast<size_t>(c.keys)) << text;
    EXPECT_EQ(map.entries[c.repeated].first, key(c.repeated)) << text;
    EXPECT_EQ(map.entries[c.repeated].second, PhpValue("new")) << text;
    EXPECT_EQ(map.entries.back().first, key(c.keys - 1)) << text;
  }
}

// Messages name the step that failed and show characters through FormatRune. The O object token,
// which IsSerialized accepts, is unknown here, even when nested. A negative count reads no
// entries, so an i where } is expected fails.
TEST(UnMarshal, ReportsEachFailure) {
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"O:8:\"stdClass\":0:{}", "UnMarshal: Unknown token U+004F 'O'"},
      {"x", "UnMarshal: Unknown token U+0078 'x'"},
      {"\xC3\xA9", "UnMarshal: Unknown token U+00E9 '\xC3\xA9'"},
      {std::string("\x01", 1), "UnMarshal: Unknown token U+0001"},
      {"", "UnMarshal: Error while reading token: EOF"},
      {"N", "UnMarshal: Error while reading expected rune U+003B ';': EOF"},
      {"N:", "UnMarshal: Expected U+003B ';' but got U+003A ':'"},
      {"b", "UnMarshal: Error while reading expected rune U+003A ':': EOF"},
      {"b:", "UnMarshal: Error while reading bool value: EOF"},
      {"b:1", "UnMarshal: Error while reading expected rune U+003B ';': EOF"},
      {"i:5", "UnMarshal: Error while reading number value: EOF"},
      {"d:1.5", "UnMarshal: Error while reading number value: EOF"},
      {"i:1.5;", "UnMarshal: Unable to convert 1.5 to int: invalid syntax"},
      {"i:;", "UnMarshal: Unable to convert  to int: invalid syntax"},
      {"i:99999999999999999999;",
       "UnMarshal: Unable to convert 99999999999999999999 to int: value out of range"},
      {"d:abc;", "UnMarshal: Unable to convert abc to float: invalid syntax"},
      {"d:1e999;", "UnMarshal: Unable to convert 1e999 to float: value out of range"},
      {"s:5", "UnMarshal: Error while reading length: EOF"},
      {"s:x:\"\";", "UnMarshal: Unable to convert x to int: invalid syntax"},
      {"a:1x:{}", "UnMarshal: Unable to convert 1x to int: invalid syntax"},
      {"s:5:\"", "UnMarshal: Error while reading string value: EOF"},
      {"s:5:\"ab", "UnMarshal: Error while reading expected rune U+0022 '\"': EOF"},
      {"s:1:\"ab\";", "UnMarshal: Expected U+0022 '\"' but got U+0062 'b'"},
      {"s:1:\"a\"", "UnMarshal: Error while reading expected rune U+003B ';': EOF"},
      {"s:-1:\"\";", "UnMarshal: Negative string length -1"},
      {"a:1:{N;i:1;}", "UnMarshal: Unexpected key type null"},
      {"a:1:{b:1;i:1;}", "UnMarshal: Unexpected key type bool"},
      {"a:1:{a:0:{}i:1;}", "UnMarshal: Unexpected key type list"},
      {"a:1:{i:0;i:1;", "UnMarshal: Error while reading expected rune U+007D '}': EOF"},
      {"a:1:(", "UnMarshal: Expected U+007B '{' but got U+0028 '('"},
      {"a:-1:{i:0;i:0;}", "UnMarshal: Expected U+007D '}' but got U+0069 'i'"},
      {"a:2:{i:0;O:3:\"Foo\":0:{}}", "UnMarshal: Unknown token U+004F 'O'"},
  };
  for (const auto& c : cases) {
    auto value = UnMarshal(c.input);
    ASSERT_FALSE(value) << c.input;
    EXPECT_EQ(value.error().message, c.message) << c.input;
  }
}

TEST(UnMarshal, CountsAndLengthsBeyondTheInputFailWithoutAllocating) {
  // Reading these must neither reserve memory for the claimed size nor crash.
  const std::string cases[] = {
      "a:9223372036854775807:{}",
      "a:4000000000:{i:0;N;",
      "s:9223372036854775807:\"ab\";",
      "s:4000000000:\"",
  };
  // Only failure is checked; each input ends long before its claimed count or length.
  for (const auto& input : cases) {
    EXPECT_FALSE(UnMarshal(input)) << input;
  }
}

TEST(UnMarshal, CapsNestingDepth) {
  // kMaxDepth nested arrays decode, and they encode back to the same text.
  auto deepest = UnMarshal(nested(kMaxDepth));
  ASSERT_TRUE(deepest) << deepest.error().message;
  EXPECT_EQ(Marshal(*deepest).value(), nested(kMaxDepth));

  // Both one level over and 100000 levels give the depth error, whose message says 512.
  for (int levels : {kMaxDepth + 1, 100000}) {
    auto value = UnMarshal(nested(levels));
    ASSERT_FALSE(value) << levels;
    EXPECT_EQ(value.error().message, "UnMarshal: Nesting deeper than 512 levels");
  }
  // The optional second argument sets a lower cap, so 10 levels fail under a cap of 9 and pass
  // under 10.
  EXPECT_FALSE(UnMarshal(nested(10), 9));
  EXPECT_TRUE(UnMarshal(nested(10), 10));
}

// FormatRune writes U+ and at least four uppercase hex digits, then the character in quotes as
// UTF-8 when it is printable; a newline gets no character.
TEST(FormatRune, PrintsCodePointAndPrintableCharacter) {
  EXPECT_EQ(FormatRune('x'), "U+0078 'x'");
  EXPECT_EQ(FormatRune(0x1F600), "U+1F600 '\xF0\x9F\x98\x80'");
  EXPECT_EQ(FormatRune('\n'), "U+000A");
}

}  // namespace
}  // namespace coralvane::serialize
