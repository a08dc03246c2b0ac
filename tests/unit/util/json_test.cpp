/*
 * These tests cover PrettyJson, which turns an nlohmann::json value into text with keys sorted,
 * two-space indentation and a final newline, returning either the text or an error with a message.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace coralvane::util {
namespace {

TEST(PrettyJson, SortsKeysIndentsAndEndsWithNewline) {
  nlohmann::json value = {
      {"zeta", 1}, {"alpha", {{"b", true}, {"a", nullptr}}}, {"list", {1, "x"}}};
  auto text = PrettyJson(value);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            "{\n"
            "  \"alpha\": {\n"
            "    \"a\": null,\n"
            "    \"b\": true\n"
            "  },\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"zeta\": 1\n"
            "}\n");
}

TEST(PrettyJson, EscapesHtmlCharactersInKeysAndValues) {
  nlohmann::json value = {{"<k&>", "a<b>&c \"q\" é"}};
  auto text = PrettyJson(value);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"\\u003ck\\u0026\\u003e\": \"a\\u003cb\\u003e\\u0026c \\\"q\\\" é\"\n}\n");
}

TEST(PrettyJson, ScalarsAndInvalidUtf8) {
  EXPECT_EQ(*PrettyJson(nlohmann::json("plain")), "\"plain\"\n");
  EXPECT_EQ(*PrettyJson(nlohmann::json::object()), "{}\n");
  // The invalid byte 0xff is not an error; it is replaced by U+FFFD (EF BF BD).
  auto text =
      PrettyJson(nlohmann::json(std::string("a\xff"
                                            "b")));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "\"a\xEF\xBF\xBD"
            "b\"\n");
}

}  // namespace
}  // namespace coralvane::util
