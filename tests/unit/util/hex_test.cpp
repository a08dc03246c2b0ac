/*
 * These tests cover the hex decoders. HexToInt reads a little-endian hex string into an integer of
 * a given byte width. HexToIntArray splits one hex string into as many as nine little-endian
 * fields, with each field's byte width taken from one digit of a format string.
 * ReplaceNonPrintableToHex escapes bytes and characters that would not print. Failures are checked
 * by their exact message text, so changing a message breaks these tables.
 */
#include "util/hex.h"

#include <gtest/gtest.h>

namespace coralvane::util {
namespace {

TEST(HexToInt, ReadsLittleEndianRightAligned) {
  // The bytes e8 03 00 00 are read least significant first: 0x000003e8 = 1000.
  EXPECT_EQ(HexToInt("e8030000", 4).value(), 1000u);
  EXPECT_EQ(HexToInt("FFFFFFFFFFFFFFFF", 8).value(), UINT64_MAX);
  EXPECT_EQ(HexToInt("01", 1).value(), 1u);
  // Fewer bytes than the width fill its high end.
  EXPECT_EQ(HexToInt("01", 2).value(), 0x100u);
  // An empty string is not an error; it decodes to zero for any valid width.
  EXPECT_EQ(HexToInt("", 4).value(), 0u);
}

// Each case breaks exactly one rule: a width outside 1..8, an odd digit count, a non-hex digit, or
// more bytes than the width holds.
TEST(HexToInt, RefusesBadInput) {
  struct Case {
    const char* hex;
    int bytes;
    const char* error;
  } cases[] = {
      {"00", 0, "number of bytes must be between 1 and 8"},
      {"00", 9, "number of bytes must be between 1 and 8"},
      {"000", 2, "hex string must have an even length"},
      {"0g", 1, "hex string contains invalid characters"},
      {"0000", 1, "hex string is longer than the given number of bytes"},
  };
  for (const auto& c : cases) {
    auto result = HexToInt(c.hex, c.bytes);
    ASSERT_FALSE(result) << c.hex;
    EXPECT_EQ(result.error().message, c.error) << c.hex;
  }
}

TEST(HexToIntArray, DecodesTheIndexFieldWidths) {
  // 6,4,4,5,5,2,4,2,4 bytes.
  std::string hex =
      "e80300000000"
      "00f15365"
      "78563412"
      "0a00000000"
      "ff00000000"
      "0300"
      "14000000"
      "0500"
      "00000000";
  // Each format digit is one field's byte width. 6+4+4+5+5+2+4+2+4 = 36 bytes, which is the 72 hex
  // digits above. For example, the second field, 00 f1 53 65, read little-endian is 0x6553f100.
  auto values = HexToIntArray("644552424", hex);
  ASSERT_TRUE(values) << values.error().message;
  std::array<uint64_t, 9> expected{1000, 0x6553f100, 0x12345678, 10, 255, 3, 20, 5, 0};
  EXPECT_EQ(*values, expected);
}

// The ten-field case has enough digits for ten 1-byte fields, so only the field limit rejects it.
// The "44" case needs 8 bytes but gets 4.
TEST(HexToIntArray, RefusesBadInput) {
  struct Case {
    const char* format;
    std::string hex;
    const char* error;
  } cases[] = {
      {"609", "00",
       "format string contains invalid characters; should only contain digits from 1 to 8"},
      {"4a", "00",
       "format string contains invalid characters; should only contain digits from 1 to 8"},
      {"44", "000", "hex string must have an even length"},
      {"44", "0000000z", "hex string contains invalid characters"},
      {"44", "00000000", "hex string is shorter than required by the format"},
      {"1111111111", "00000000000000000000", "format string has more than nine fields"},
  };
  for (const auto& c : cases) {
    auto result = HexToIntArray(c.format, c.hex);
    ASSERT_FALSE(result) << c.format << " " << c.hex;
    EXPECT_EQ(result.error().message, c.error);
  }
}

TEST(HexToIntArray, LeavesUnusedPlacesZeroAndIgnoresExtraDigits) {
  // Format "12" uses 1 + 2 bytes: ff becomes field 0 and 01 00 becomes 1 in field 1. The trailing
  // ee is ignored, and fields 2 to 8 stay zero.
  auto values = HexToIntArray("12", "ff0100ee");
  ASSERT_TRUE(values);
  EXPECT_EQ((*values)[0], 0xffu);
  EXPECT_EQ((*values)[1], 1u);
  EXPECT_EQ((*values)[2], 0u);
}

TEST(ReplaceNonPrintableToHex, EscapesControlAndInvalidBytes) {
  // The explicit length of 12 keeps the embedded NUL bytes; the result escapes each as \x with two
  // uppercase hex digits.
  EXPECT_EQ(ReplaceNonPrintableToHex(std::string("crlvn\0\0\0"
                                                 "1a2B",
                                                 12)),
            "crlvn\\x00\\x00\\x001a2B");
  // Tab and DEL (0x7f) are control bytes, so both are escaped.
  EXPECT_EQ(ReplaceNonPrintableToHex("a\tb\x7f"), "a\\x09b\\x7F");
  EXPECT_EQ(ReplaceNonPrintableToHex("plain text, 100% [ok]~"), "plain text, 100% [ok]~");
  // Letters and symbols beyond ASCII stay; separators and broken bytes do not.
  EXPECT_EQ(ReplaceNonPrintableToHex("Grüße €"), "Grüße €");
  // A no-break space (bytes c2 a0) is escaped as its code point \xA0, not as its two bytes.
  EXPECT_EQ(ReplaceNonPrintableToHex("a\xc2\xa0"
                                     "b"),
            "a\\xA0b");
  // Bytes that do not form valid UTF-8 are escaped one by one, including a lead byte with no
  // continuation.
  EXPECT_EQ(ReplaceNonPrintableToHex("a\xff\xc3"), "a\\xFF\\xC3");
  // The line separator U+2028 is escaped with four hex digits, as \x2028.
  EXPECT_EQ(ReplaceNonPrintableToHex("\xe2\x80\xa8"), "\\x2028");
}

}  // namespace
}  // namespace coralvane::util
