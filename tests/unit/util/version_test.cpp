#include "util/version.h"

#include <gtest/gtest.h>

namespace coralvane::util {
namespace {

TEST(VersionCompare, ComparesPartByPartAsIntegers) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"8.0.35", "8.0.35", 0}, {"10.6.12", "5.7", 1},  // numeric, not text order
      {"5.10", "5.9", 1},      {"5.6", "5.6.0", 0},    // missing part counts as 0
      {"5.6", "5.6.1", -1},    {"5.5.3", "5.5.2.9", 1},
      {"", "0.0", 0},          {"", "4.1", -1},
      {"5.x.9", "5.0.9", 0},  // non-numeric part counts as 0
      {"5.1a", "5.0", 0},     // a part must be wholly a number
      {"5..1", "5.0.1", 0},    {"99999999999999999999999.1", "0.1", 0},  // overflow counts as 0
      {"008.1", "8.1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionCompare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(VersionCompare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace coralvane::util
