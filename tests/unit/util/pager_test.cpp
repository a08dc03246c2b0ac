#include "util/pager.h"

#include <gtest/gtest.h>

#include <sstream>

namespace coralvane::util {
namespace {

constexpr const char* prompt = "-- Press Enter for more, 'q' to quit --";

std::string page(const std::string& text, int rows, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  builtInPagination(text, rows, in, out);
  return out.str();
}

TEST(BuiltInPagination, PagesAndQuits) {
  std::string p = prompt;
  struct Case {
    const char* name;
    std::string text;
    int rows;
    std::string input;
    std::string out;
  } cases[] = {
      {"fits one page", "a\nb", 5, "", "a\nb\n"},
      {"enter shows the next page", "1\n2\n3\n4\n5", 3, "\n\n",
       "1\n2\n" + p + "3\n4\n" + p + "5\n"},
      {"q quits", "1\n2\n3\n4\n5", 3, "q\n", "1\n2\n" + p},
      {"Q with blanks quits", "1\n2\n3", 2, "  Q \n", "1\n" + p},
      {"other text goes on", "1\n2\n3", 3, "quit\n", "1\n2\n" + p + "3\n"},
      {"one-row console shows one line per page", "1\n2\n3", 1, "\n\n",
       "1\n" + p + "2\n" + p + "3\n"},
      {"end of input shows every page", "1\n2\n3", 2, "", "1\n" + p + "2\n" + p + "3\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(page(c.text, c.rows, c.input), c.out) << c.name;
}

TEST(BuiltInPagination, DefaultHeightIsTwentyRows) {
  std::string text;
  for (int i = 0; i < 25; ++i) text += std::to_string(i) + (i < 24 ? "\n" : "");
  std::string out = page(text, 0, "q\n");
  EXPECT_NE(out.find("18\n"), std::string::npos);
  EXPECT_EQ(out.find("19\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with(prompt));
}

TEST(TryExternalPager, MissingProgramIsNotUsed) {
  EXPECT_FALSE(tryExternalPager("coralvane-no-such-pager", "text"));
}

}  // namespace
}  // namespace coralvane::util
