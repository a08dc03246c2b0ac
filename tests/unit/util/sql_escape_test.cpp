#include "util/sql_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace coralvane::util {
namespace {

using namespace std::string_literals;

TEST(EscapeSQL, WritesEachTableCharacterAsItsPair) {
  struct Case {
    std::string raw;
    std::string escaped;
  } cases[] = {
      {""s, ""s},
      {"plain text"s, "plain text"s},
      {"\0"s, "\\0"s},
      {"\n"s, "\\n"s},
      {"\r"s, "\\r"s},
      {"\t"s, "\\t"s},
      {"\x1A"s, "\\Z"s},
      {"\b"s, "\\b"s},
      {"\""s, "\\\""s},
      {"'"s, "\\'"s},
      {"\\"s, "\\\\"s},
      {"a\tb'c\\d"s, "a\\tb\\'c\\\\d"s},
      {"line1\r\nline2\0end"s, "line1\\r\\nline2\\0end"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeSQL(c.raw), c.escaped) << c.raw;
    EXPECT_EQ(UndoEscapeSQL(c.escaped), c.raw) << c.escaped;
  }
}

TEST(EscapeSQL, LeavesUtf8AndOtherBytesAlone) {
  const std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\x01";
  EXPECT_EQ(EscapeSQL(utf8), utf8);
  const std::string invalid = "\xC3\x28\xFF\xFE";
  EXPECT_EQ(EscapeSQL(invalid), invalid);
}

TEST(EscapeSQL, EveryByteRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  all += "\\n\\\\'";
  EXPECT_EQ(UndoEscapeSQL(EscapeSQL(all)), all);
}

TEST(UndoEscapeSQL, ScansPairsOnceFromTheLeft) {
  struct Case {
    std::string escaped;
    std::string raw;
  } cases[] = {
      {"\\\\n"s, "\\n"s},  // escaped backslash, then the letter n
      {"\\x"s, "\\x"s},
      {"\\%\\_"s, "\\%\\_"s},
      {"end\\"s, "end\\"s},
      {"\\"s, "\\"s},
      {"\\\\\\"s, "\\\\"s},
      {"a\\Zb\\0c"s,
       "a\x1A"
       "b\0c"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UndoEscapeSQL(c.escaped), c.raw) << c.escaped;
  }
}

TEST(EscapeSQL, AppendFormsAddToTheBuffer) {
  std::string out = "x=";
  AppendEscapeSQL(out, "a'b");
  EXPECT_EQ(out, "x=a\\'b");
  AppendUndoEscapeSQL(out, "\\n");
  EXPECT_EQ(out, "x=a\\'b\n");
}

}  // namespace
}  // namespace coralvane::util
