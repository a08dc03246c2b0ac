#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace coralvane::util {
namespace {

TEST(DecodeUtf8, DecodesEachLengthAndReadsOnlyTheFirstCharacter) {
  struct Case {
    std::string text;
    size_t length;
    char32_t codePoint;
  } cases[] = {
      {"A", 1, U'A'},
      {std::string("\0", 1), 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xC3\xA9tail", 2, 0xE9},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
  };
  for (const auto& c : cases) {
    Utf8Char decoded = DecodeUtf8(c.text);
    EXPECT_EQ(decoded.length, c.length) << c.text;
    EXPECT_EQ(decoded.codePoint, c.codePoint) << c.text;
  }
}

TEST(DecodeUtf8, RefusesInvalidSequences) {
  const char* cases[] = {
      "",                  // nothing to decode
      "\x80",              // continuation byte first
      "\xFF",              // no such lead byte
      "\xF8\x88\x80\x80",  // five-byte lead
      "\xC3",              // cut short
      "\xE2\x82",          // cut short
      "\xC3(",             // bad continuation
      "\xE2\x28\xA1",      // bad continuation in the middle
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xF0\x80\x80\xAF",  // overlong
      "\xED\xA0\x80",      // surrogate
      "\xED\xBF\xBF",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
  };
  for (const char* text : cases) {
    EXPECT_EQ(DecodeUtf8(text).length, 0u) << testing::PrintToString(std::string(text));
  }
}

}  // namespace
}  // namespace coralvane::util
