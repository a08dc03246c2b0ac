/*
 * Checks IsSerialized against strings that do and do not look like PHP-serialized values.
 */
#include "serialize/is_serialized.h"

#include <gtest/gtest.h>

#include <string>

namespace coralvane::serialize {
namespace {

// The cases show that surrounding whitespace is ignored and only the start is checked. Strings
// need a closing quote and ;. The O and E forms pass alongside N, b, i, d, s and a.
TEST(IsSerialized, FollowsTheHeuristic) {
  struct Case {
    std::string text;
    bool expected;
  } cases[] = {
      {"", false},
      {"N;", true},
      {"  N;\n", true},
      {"b:1;", true},
      {"i:42;", true},
      {"d:1.5E+25;", true},
      {"i:5;trailing;", true},  // anchored at the start only
      {"i:abc;", false},
      {"i:;", false},
      {"s:3:\"abc\";", true},
      {"s:3:\"abc\"", false},  // no final ";"
      {"s:3:\"abc;", false},   // no quote before the ";"
      {"s::\"\";", false},
      {"a:1:{i:0;i:1;}", true},
      {"a:x:{}", false},
      {"O:8:\"stdClass\":0:{}", true},
      {"E:3:\"a:b\";", true},
      {"x:1:{}", false},
      {"a:1", false},
      {"hello world;", false},
      {"http://example.com/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSerialized(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace coralvane::serialize
