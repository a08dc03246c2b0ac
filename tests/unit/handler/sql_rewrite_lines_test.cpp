/*
 * Table-driven checks that ClassifyDumpLine sorts dump lines into empty, comment,
 * transaction-control, row and statement kinds, and that IsExecutableQuery accepts only statements
 * and rows. Each case pairs a raw line with its expected result. A failing case prints the line in
 * quotes, so trailing white space or a carriage return is visible.
 */
#include <gtest/gtest.h>

#include "handler/dump_line.h"

namespace coralvane::handler {
namespace {

TEST(DumpLine, ClassifiesEveryKind) {
  struct Case {
    const char* line;
    DumpLineKind kind;
  };
  // Transaction keywords must match in any case and ignore a trailing "\r", while COMMITTED_AT
  // must not match COMMIT. A row needs the upper-case INSERT INTO prefix, and comment markers
  // count only at the start of the line.
  const Case cases[] = {
      {"", DumpLineKind::Empty},
      {"   \t ", DumpLineKind::Empty},
      {"\r", DumpLineKind::Empty},
      {"-- MySQL dump", DumpLineKind::Comment},
      {"/*!40101 SET NAMES utf8 */;", DumpLineKind::Comment},
      {"# note", DumpLineKind::Comment},
      {"START TRANSACTION;", DumpLineKind::TransactionControl},
      {"Start Transaction;", DumpLineKind::TransactionControl},
      {"COMMIT;", DumpLineKind::TransactionControl},
      {"commit;\r", DumpLineKind::TransactionControl},
      {"INSERT INTO `wp_posts` VALUES ('1');", DumpLineKind::Row},
      {"insert into `wp_posts` VALUES ('1');", DumpLineKind::Statement},  // rows are upper case
      {"DROP TABLE IF EXISTS `wp_posts`;", DumpLineKind::Statement},
      {"CREATE TABLE `wp_posts` (`ID` int);", DumpLineKind::Statement},
      {"COMMITTED_AT = 1;", DumpLineKind::Statement},
      {"  -- indented", DumpLineKind::Statement},  // only a comment when it begins the line
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyDumpLine(c.line), c.kind) << '"' << c.line << '"';
  }
}

TEST(IsExecutableQuery, RunsStatementsAndRowsOnly) {
  struct Case {
    const char* line;
    bool want;
  };
  // Blank lines, comments and transaction control in any case must all be skipped, while INSERT,
  // CREATE and SET lines run.
  const Case cases[] = {
      {"", false},
      {"    ", false},  // white space only: the server would reject an empty statement
      {" \t\r", false},
      {"-- comment", false},
      {"/* comment */", false},
      {"#comment", false},
      {"commit;", false},
      {"CoMmIt;", false},
      {"start transaction;", false},
      {"INSERT INTO `t` VALUES ('1');", true},
      {"CREATE TABLE `t` (`a` int);", true},
      {"SET foreign_key_checks = 0;", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsExecutableQuery(c.line), c.want) << '"' << c.line << '"';
  }
}

}  // namespace
}  // namespace coralvane::handler
