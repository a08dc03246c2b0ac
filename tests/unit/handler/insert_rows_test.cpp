/*
 * Checks InsertRows, which parses the values list of one INSERT row into typed values kept in one
 * shared byte buffer. Append accepts only quoted text, NULL and UNHEX literals, and reads their
 * escapes the way the server does; for every other shape it returns false. The first row fixes the
 * column count and each column's kind, and later rows must agree. valuesOf reads a row back
 * through Columns, At and Bytes.
 */
#include "handler/insert_rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace coralvane::handler {
namespace {

using Kind = InsertRows::Kind;

// The values of one row as "T:<bytes>", "B:<bytes>" or "NULL".
std::vector<std::string> valuesOf(const InsertRows& rows, size_t row) {
  std::vector<std::string> out;
  for (size_t c = 0; c < rows.Columns(); ++c) {
    const InsertRows::Value& v = rows.At(row, c);
    // A Value holds no bytes itself, only an offset and a length into Bytes(), so the bytes are
    // copied out here.
    const std::string bytes(rows.Bytes() + v.offset, v.length);
    out.push_back(v.kind == Kind::Null ? "NULL" : (v.kind == Kind::Text ? "T:" : "B:") + bytes);
  }
  return out;
}

TEST(InsertRows, ReadsLiteralsAsTheServerDoes) {
  struct Case {
    std::string row;
    std::vector<std::string> values;
  };
  // Embedded NUL bytes need the std::string length constructor, because a plain C string would
  // stop at the first one: 8 bytes for "T:" and six escapes, 5 for "B:" and three decoded bytes.
  const Case cases[] = {
      {"('1', 'two', NULL)", {"T:1", "T:two", "NULL"}},
      {"('','')", {"T:", "T:"}},
      {"( 'a' ,\t'b' )", {"T:a", "T:b"}},
      {R"(('it\'s', 'it''s', '''', 'say \"hi\"'))", {"T:it's", "T:it's", "T:'", "T:say \"hi\""}},
      {R"(('\0\b\n\r\t\Z'))", {std::string("T:\0\b\n\r\t\x1a", 8)}},
      // The server keeps the backslash of \% and \_ (LIKE patterns) and
      // drops it before any other byte.
      {R"(('100\%', 'a\_b', '\\', '\q\é'))", {"T:100\\%", "T:a\\_b", "T:\\", "T:qé"}},
      {"('ünïcödé 😀', 'a\xff\xfe')", {"T:ünïcödé 😀", "T:a\xff\xfe"}},
      {"(UNHEX('00ff7F'), UNHEX(''))", {std::string("B:\0\xff\x7f", 5), "B:"}},
      {"('a;b),(c', 'x')", {"T:a;b),(c", "T:x"}},
  };
  for (const Case& c : cases) {
    InsertRows rows;
    // ASSERT stops this case before Rows and valuesOf read a row that failed to parse.
    ASSERT_TRUE(rows.Append(c.row)) << c.row;
    ASSERT_EQ(rows.Rows(), 1u);
    EXPECT_EQ(valuesOf(rows, 0), c.values) << c.row;
  }
}

TEST(InsertRows, LeavesEveryOtherShapeToTheServer) {
  const char* cases[] = {
      "",
      "'1'",
      "('1'",
      "('1',)",
      "('1' '2')",    // adjacent literals are one value to the server
      "('1'),('2')",  // two rows in one
      "(1, '2')",     // unquoted numbers
      "(null)",       // only the dump's own spelling
      "(NULLX)",
      "(\"1\")",
      "(_binary 'a')",
      "(X'00')",
      "(UNHEX('abc'))",  // odd digit count
      "(UNHEX('zz'))",
      "(UNHEX('00') )x",
      "('unclosed)",
      "('ends in a backslash\\",
      "('1') x",
  };
  for (const char* row : cases) {
    InsertRows rows;
    EXPECT_FALSE(rows.Append(row)) << row;
  }
}

TEST(InsertRows, EveryRowHasTheFirstRowsShapeAndEachColumnOneKind) {
  InsertRows rows;
  ASSERT_TRUE(rows.Append("('1', NULL, UNHEX('01'))"));
  ASSERT_TRUE(rows.Append("('2', 'x', NULL)"));
  EXPECT_EQ(rows.Rows(), 2u);
  EXPECT_EQ(rows.ColumnKind(0), Kind::Text);
  // A NULL fits either kind. Column 1 becomes Text from the later 'x', and column 2 stays Binary
  // although the second row has NULL there.
  EXPECT_EQ(rows.ColumnKind(1), Kind::Text);
  EXPECT_EQ(rows.ColumnKind(2), Kind::Binary);
  EXPECT_EQ(valuesOf(rows, 1), (std::vector<std::string>{"T:2", "T:x", "NULL"}));

  // Each refused append runs on a copy, so rows keeps its two rows for the next check. A
  // column-count mismatch and a kind mismatch both fail.
  EXPECT_FALSE(InsertRows(rows).Append("('3', 'x')"));
  EXPECT_FALSE(InsertRows(rows).Append("('3', 'x', NULL, NULL)"));
  EXPECT_FALSE(InsertRows(rows).Append("('3', UNHEX('02'), NULL)"));
  EXPECT_FALSE(InsertRows(rows).Append("('3', 'x', '02')"));

  // Clear drops the shape as well as the rows, so a one-column row is accepted.
  rows.Clear();
  ASSERT_TRUE(rows.Append("(NULL)"));
  EXPECT_EQ(rows.ColumnKind(0), Kind::Text);  // a column of NULLs only
  ASSERT_TRUE(rows.Append("('7')"));
  EXPECT_EQ(valuesOf(rows, 1), std::vector<std::string>{"T:7"});
}

}  // namespace
}  // namespace coralvane::handler
