/*
 * These tests cover the pager helpers. builtInPagination writes text a page at a time to a stream
 * and reads one input line between pages. tryExternalPager runs a given program. SplitCommandWords
 * splits a command line into words the way a shell would, but expands nothing. PagerCommands
 * builds the pager commands and environment from PAGER and LESS. The helper page runs the built-in
 * pager over string streams and returns what was written.
 */
#include "util/pager.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace coralvane::util {
namespace {

// The prompt ends without a newline, so the next page's text follows it directly.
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
  // The result is false when the program cannot be found by name or by path, and when the argument
  // list is empty.
  EXPECT_FALSE(tryExternalPager({{"coralvane-no-such-pager"}, {}}, "text"));
  EXPECT_FALSE(tryExternalPager({{"/nonexistent/coralvane-pager"}, {}}, "text"));
  EXPECT_FALSE(tryExternalPager({{}, {}}, "text"));
}

TEST(SplitCommandWords, SplitsLikeAShellWithoutExpanding) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* text;
    Words words;
  } cases[] = {
      {"less", {"less"}},
      {"  less   -S\t-R ", {"less", "-S", "-R"}},
      {"", {}},
      {"   ", {}},
      {"'my pager' -x", {"my pager", "-x"}},
      {"pager \"a b\"c", {"pager", "a bc"}},
      {"p \"q\\\"r\\\\s\\n\"", {"p", "q\"r\\s\\n"}},
      {"p a\\ b", {"p", "a b"}},
      {"p ''", {"p", ""}},
      // Nothing a shell would act on is acted on.
      {"less; rm -rf /tmp/x", {"less;", "rm", "-rf", "/tmp/x"}},
      {"less $HOME `id` $(id) ~ *", {"less", "$HOME", "`id`", "$(id)", "~", "*"}},
      {"less | tee log", {"less", "|", "tee", "log"}},
  };
  for (const auto& c : cases) {
    auto words = SplitCommandWords(c.text);
    ASSERT_TRUE(words) << c.text << ": " << words.error().message;
    EXPECT_EQ(*words, c.words) << c.text;
  }
  // An unclosed quote or a trailing backslash is an error.
  for (const char* bad : {"less 'open", "less \"open", "less \\"}) {
    EXPECT_FALSE(SplitCommandWords(bad)) << bad;
  }
}

TEST(PagerCommands, FollowPagerAndLess) {
  using Env = std::map<std::string, std::optional<std::string>>;
  const Env frx = {{"LESS", std::string("FRX")}};
  struct Case {
    const char* name;
    std::optional<std::string> pager;
    std::optional<std::string> less;
    std::vector<std::vector<std::string>> args;
    Env env;
  } cases[] = {
      {"default", std::nullopt, std::nullopt, {{"less"}, {"more"}}, frx},
      {"the user's LESS stays", std::nullopt, std::string("-S"), {{"less"}, {"more"}}, {}},
      {"an empty LESS is the user's too", std::nullopt, std::string(""), {{"less"}, {"more"}}, {}},
      {"PAGER alone", std::string("most -s"), std::nullopt, {{"most", "-s"}}, frx},
      {"PAGER less with options", std::string("less -S"), std::string("R"), {{"less", "-S"}}, {}},
      {"PAGER=cat prints", std::string("cat"), std::nullopt, {}, {}},
      {"PAGER=cat -v prints", std::string("cat -v"), std::nullopt, {}, {}},
      {"blank PAGER prints", std::string("  "), std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    auto pagers = PagerCommands(c.pager, c.less);
    ASSERT_TRUE(pagers) << c.name;
    ASSERT_EQ(pagers->size(), c.args.size()) << c.name;
    for (size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ((*pagers)[i].args, c.args[i]) << c.name;
      EXPECT_EQ((*pagers)[i].env, c.env) << c.name;
    }
  }
  auto broken = PagerCommands(std::string("less 'S"), std::nullopt);
  ASSERT_FALSE(broken);
  // The split error is reported with the PAGER value quoted in front of it.
  EXPECT_EQ(broken.error().message, "PAGER \"less 'S\": a single quote is not closed");
}

}  // namespace
}  // namespace coralvane::util
