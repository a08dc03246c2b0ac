/*
 * Checks TextFinder, which is built from one needle and finds it in any text from an optional
 * start offset, returning the position or npos. The first test compares it with std::string::find
 * on many random cases; the second walks through every match in a fixed text.
 */
#include "handler/text_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace coralvane::handler {
namespace {

TEST(TextFinder, AgreesWithTheStandardSearchOnRandomTexts) {
  // Small alphabets make near misses and overlapping matches common; the
  // high byte is rarer than anything listed, so it leads the search.
  const std::string alphabets[] = {"ab", "ax.", "o\xE9", "/:\\%"};
  // A fixed seed makes the 20000 rounds the same on every run, so a failing case can be
  // reproduced.
  std::mt19937 rng(17);
  for (int round = 0; round < 20000; ++round) {
    const std::string& letters = alphabets[rng() % std::size(alphabets)];
    auto random = [&](size_t max) {
      std::string s;
      for (size_t n = rng() % (max + 1); n > 0; --n) s += letters[rng() % letters.size()];
      return s;
    };
    const std::string needle = random(5);
    const std::string text = random(24);
    const TextFinder finder(needle);
    // The start may be up to two past the last index, so starts at and beyond the end of the text
    // are covered too.
    const size_t from = rng() % (text.size() + 2);
    // An empty needle finds nothing, unlike std::string::find, which would return the start
    // offset.
    const size_t expected = needle.empty() ? std::string::npos : text.find(needle, from);
    ASSERT_EQ(finder.Find(text, from), expected)
        << "needle \"" << needle << "\" in \"" << text << "\" from " << from;
  }
}

TEST(TextFinder, FindsEveryOccurrenceInTurn) {
  const TextFinder finder("old.example");
  const std::string text = "old.example://old.exampleold.exampl old.example";
  std::vector<size_t> found;
  // Restarting one past each match finds overlapping matches too. Here the matches are at 0, 14
  // and 36, while the 10-character "old.exampl" at 25 falls one character short.
  for (size_t at = finder.Find(text); at != std::string::npos; at = finder.Find(text, at + 1)) {
    found.push_back(at);
  }
  EXPECT_EQ(found, (std::vector<size_t>{0, 14, 36}));
  EXPECT_EQ(TextFinder("").Find(text), std::string::npos);
  EXPECT_EQ(finder.Find("old.exampl"), std::string::npos);
}

}  // namespace
}  // namespace coralvane::handler
