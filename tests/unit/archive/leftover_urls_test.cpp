/*
 * Checks how leftoverUrlLines turns per-form counts of values and rows that still hold the old
 * host into report lines. A helper fills an example string for five forms, and set records the
 * counts for one form; forms left at zero give no line. Whole lines are compared, with
 * formsReplaced both off and on.
 */
#include "archive/leftover_urls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace coralvane::archive {
namespace {

using handler::UrlForm;

// Every form here except SerializedObject gets an example; the expected line for serialized
// objects quotes none.
handler::LeftoverUrls leftovers(bool formsReplaced) {
  handler::LeftoverUrls left;
  left.formsReplaced = formsReplaced;
  left.examples[static_cast<size_t>(UrlForm::OtherScheme)] = "http://old.example";
  left.examples[static_cast<size_t>(UrlForm::SchemeLess)] = "//old.example";
  left.examples[static_cast<size_t>(UrlForm::JsonEscaped)] = R"(https:\/\/old.example)";
  left.examples[static_cast<size_t>(UrlForm::UrlEncoded)] = "https%3A%2F%2Fold.example";
  left.examples[static_cast<size_t>(UrlForm::Other)] = "old.example";
  return left;
}

// The form's numeric value is the index into both the values and the rows arrays.
void set(handler::LeftoverUrls& left, UrlForm form, int64_t values, int64_t rows) {
  left.values[static_cast<size_t>(form)] = values;
  left.rows[static_cast<size_t>(form)] = rows;
}

TEST(LeftoverUrlLines, OneLinePerFormThatOccurs) {
  EXPECT_TRUE(leftoverUrlLines(leftovers(false)).empty());

  auto left = leftovers(false);
  set(left, UrlForm::JsonEscaped, 12, 9);
  set(left, UrlForm::OtherScheme, 1, 1);
  set(left, UrlForm::SerializedObject, 3, 2);
  set(left, UrlForm::Other, 2, 1);
  // The expected order differs from the order of the set calls, and singular or plural follows
  // each count: 1 value in 1 row, but 12 values in 9 rows.
  const std::vector<std::string> expected = {
      "1 value in 1 row still holds the old host with the other scheme (http://old.example): use "
      "--url-forms to replace it",
      R"(12 values in 9 rows still hold the old host JSON-escaped (https:\/\/old.example): use )"
      "--url-forms to replace them",
      "3 values in 2 rows still hold the old host inside serialized objects, which are never "
      "rewritten",
      "2 values in 1 row still hold the old host in other text (old.example)",
  };
  EXPECT_EQ(leftoverUrlLines(left), expected);

  // With the flag on there is no advice: what is left (under another path
  // than the old URL's) is beyond it.
  auto after = leftovers(true);
  set(after, UrlForm::SchemeLess, 4, 4);
  set(after, UrlForm::UrlEncoded, 2, 2);
  EXPECT_EQ(leftoverUrlLines(after),
            (std::vector<std::string>{
                "4 values in 4 rows still hold the old host without a scheme (//old.example)",
                "2 values in 2 rows still hold the old host URL-encoded "
                "(https%3A%2F%2Fold.example)"}));
}

}  // namespace
}  // namespace coralvane::archive
