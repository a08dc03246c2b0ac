#include <gtest/gtest.h>

#include "util/hash.h"
#include "util/parse_bool.h"
#include "util/strings.h"

namespace coralvane::util {
namespace {

TEST(ParseBool, Table) {
  struct Case {
    const char* in;
    bool fallback;
    std::optional<bool> want;
  } cases[] = {
      {"", true, true},
      {"", false, false},
      {"  ", true, true},
      {"1", false, true},
      {"yes", false, true},
      {"YES", false, true},
      {"True", false, true},
      {" true ", false, true},
      {"0", true, false},
      {"no", true, false},
      {"No", true, false},
      {"false", true, false},
      // Not a yes/no word: nothing, whatever the fallback.
      {"y", true, std::nullopt},
      {"ye", true, std::nullopt},
      {"on", false, std::nullopt},
      {"2", true, std::nullopt},
      {"yes please", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseBool(c.in, c.fallback), c.want) << '"' << c.in << "\" fallback " << c.fallback;
  }
}

TEST(Hash, KnownDigests) {
  EXPECT_EQ(MD5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5Hash("flock"), MD5Hash(std::string("flock")));
  EXPECT_EQ(MD5Hash("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32("56789", Crc32("1234")), 0xCBF43926u);
}

TEST(Strings, TrimSplitJoinReplace) {
  EXPECT_EQ(TrimSpace(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(ToLower("AbC-É"), "abc-É");
  EXPECT_EQ(Split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(ReplaceAll("////", "//", "/"), "//");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

}  // namespace
}  // namespace coralvane::util
