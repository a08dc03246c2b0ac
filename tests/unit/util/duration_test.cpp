/*
 * Tests ParseDuration, which reads a signed sequence of number-unit pairs into nanoseconds.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

namespace coralvane::util {
namespace {

using std::chrono::nanoseconds;

TEST(ParseDuration, UnitsFractionsAndSigns) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // Units run from ns to h, with µs also in its UTF-8 spelling. Fractions work with or without a
  // leading digit, and so does a sign: 1.5h is 5400 seconds.
  const Case cases[] = {
      {"15s", 15'000'000'000},   {"0", 0},
      {"1m30s", 90'000'000'000}, {"1.5h", 5'400'000'000'000},
      {"250ms", 250'000'000},    {"10us", 10'000},
      {"10\xC2\xB5s", 10'000},   {"7ns", 7},
      {".5s", 500'000'000},      {"-2s", -2'000'000'000},
      {"+3m", 180'000'000'000},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, nanoseconds(c.want)) << c.text;
  }
}

TEST(ParseDuration, RejectsEverythingElse) {
  // A bare number other than 0 has no unit and is refused, as are unknown units, spaces, a lone
  // sign and a value beyond the nanosecond range.
  for (const char* text : {"", "abc", "15", "s", "1x", "1.s5", "1 s", "-", "9999999999999h"}) {
    EXPECT_FALSE(ParseDuration(text)) << text;
  }
}

}  // namespace
}  // namespace coralvane::util
