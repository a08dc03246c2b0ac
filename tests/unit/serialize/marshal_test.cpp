/*
 * Tests Marshal, which encodes a PhpValue tree as PHP serialize text or returns an error, and
 * NumericalToString, which formats the numbers. The cases cover each value kind, a round trip
 * through UnMarshal, the shared nesting cap and the positional digit rules.
 */
#include "serialize/marshal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "serialize/number_text.h"
#include "serialize/unmarshal.h"

namespace coralvane::serialize {
namespace {

TEST(Marshal, EncodesEveryKind) {
  PhpMap map;
  map.Set("zeta", PhpValue(int64_t{1}));
  map.Set("5", PhpValue("five"));
  map.Set("alpha", PhpValue(PhpList{PhpValue(true), PhpValue()}));
  map.Set("zeta", PhpValue(int64_t{2}));  // overwrites where it stands

  // Map entries come out in insertion order with string keys, so "5" is written as s:1:"5", while
  // lists get keys 0, 1 and so on. String lengths count bytes (5 for café), and inner quotes are
  // not escaped.
  struct Case {
    PhpValue value;
    std::string expected;
  } cases[] = {
      {PhpValue(), "N;"},
      {PhpValue(false), "b:0;"},
      {PhpValue(int64_t{-3}), "i:-3;"},
      {PhpValue(std::numeric_limits<uint64_t>::max()), "i:18446744073709551615;"},
      {PhpValue(0.1f), "d:0.1;"},
      {PhpValue(1e21), "d:1000000000000000000000;"},
      {PhpValue(std::numeric_limits<double>::infinity()), "d:INF;"},
      {PhpValue("caf\xC3\xA9"), "s:5:\"caf\xC3\xA9\";"},
      {PhpValue("a\"b"), "s:3:\"a\"b\";"},
      {PhpValue(PhpList{}), "a:0:{}"},
      {PhpValue(PhpMap{}), "a:0:{}"},
      {PhpValue(map),
       "a:3:{s:4:\"zeta\";i:2;s:1:\"5\";s:4:\"five\";s:5:\"alpha\";a:2:{i:0;b:1;i:1;N;}}"},
  };
  for (const auto& c : cases) {
    auto encoded = Marshal(c.value);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, c.expected);
  }
}

TEST(Marshal, RoundTripsWhatItWrites) {
  PhpMap inner;
  inner.Set("url", PhpValue("http://example.com/?a=1;b=\"2\""));
  // Negative zero must keep its sign through the round trip, which signbit checks below.
  inner.Set("n", PhpValue(-0.0));
  PhpValue value(PhpList{PhpValue(inner), PhpValue(int64_t{7}), PhpValue(3.25), PhpValue("")});
  auto encoded = Marshal(value);
  ASSERT_TRUE(encoded);
  auto decoded = UnMarshal(*encoded);
  ASSERT_TRUE(decoded) << decoded.error().message;
  // Re-encoding the decoded tree must give the same bytes as the first encoding.
  EXPECT_EQ(Marshal(*decoded).value(), *encoded);
  EXPECT_TRUE(std::signbit(decoded->As<PhpList>()[0].As<PhpMap>().Find("n")->As<double>()));
}

TEST(Marshal, RefusesTreesDeeperThanTheCap) {
  // Wraps a null in the given number of levels of one-element lists or one-key maps; 2 list levels
  // give a:1:{i:0;a:1:{i:0;N;}}.
  auto nested = [](int levels, bool maps) {
    PhpValue value;
    for (int i = 0; i < levels; ++i) {
      if (maps) {
        PhpMap map;
        map.Set("k", std::move(value));
        value = PhpValue(std::move(map));
      } else {
        PhpList list;
        list.push_back(std::move(value));
        value = PhpValue(std::move(list));
      }
    }
    return value;
  };
  for (bool maps : {false, true}) {
    const char* kind = maps ? "maps" : "lists";
    // Exactly kMaxDepth levels must encode and decode, while one or five levels more must fail
    // with the depth message.
    auto deepest = Marshal(nested(kMaxDepth, maps));
    ASSERT_TRUE(deepest) << kind << ": " << deepest.error().message;
    EXPECT_TRUE(UnMarshal(*deepest)) << kind;
    for (int levels : {kMaxDepth + 1, kMaxDepth + 5}) {
      auto encoded = Marshal(nested(levels, maps));
      ASSERT_FALSE(encoded) << kind << " " << levels;
      EXPECT_EQ(encoded.error().message, "Marshal: Nesting deeper than 512 levels");
    }
  }
}

// Doubles get the shortest digits that read back to the same value, in positional form with no
// exponent. NaN and the infinities use these spellings, unlike Marshal's INF.
TEST(NumericalToString, ShortestPositionalText) {
  struct Case {
    double value;
    std::string expected;
  } cases[] = {
      {1.0, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {1.0E+25, "10000000000000000000000000"},
      {1.0E+23, "100000000000000000000000"},
      {9007199254740993.0, "9007199254740992"},
      {-0.0, "-0"},
      {0.0, "0"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumericalToString(c.value), c.expected) << c.value;
  }
  EXPECT_EQ(NumericalToString(0.1f), "0.1");
  // The float overload gives 0.1, but the same float widened to double needs 17 digits.
  EXPECT_EQ(NumericalToString(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(NumericalToString(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(NumericalToString(std::numeric_limits<uint64_t>::max()), "18446744073709551615");

  std::string tiny = NumericalToString(5e-324);
  // 5e-324 is written as "0.", then 323 zeros and a 5, 326 characters in all, and strtod reads it
  // back exactly.
  EXPECT_EQ(tiny.size(), 2u + 323u + 1u);
  EXPECT_EQ(tiny.substr(0, 5), "0.000");
  EXPECT_EQ(tiny.back(), '5');
  EXPECT_EQ(std::strtod(tiny.c_str(), nullptr), 5e-324);
}

}  // namespace
}  // namespace coralvane::serialize
