#include <gtest/gtest.h>

#include "handler/db_error.h"
#include "handler/dump_line.h"

namespace coralvane::handler {
namespace {

TEST(DumpLine, ClassifiesEveryKind) {
  struct Case {
    const char* line;
    DumpLineKind kind;
  };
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

TEST(ParseDbErrNo, ReadsTheLeadingErrorNumber) {
  struct Case {
    const char* message;
    int want;
  };
  const Case cases[] = {
      {"Error 1071 (42000): Specified key was too long", 1071},
      {"Error 1030: Got error", 1030},
      {"Error\t1214", 1214},
      {"Error  1059 (42000)", 1059},
      {"error 1071: lower case", 0},
      {"Got Error 1071 in the middle", 0},
      {"Specified key was too long", 0},
      {"Error: no number", 0},
      {"", 0},
      {"Error 99999999999999999999 overflow", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDbErrNo(c.message), c.want) << c.message;
  }
}

}  // namespace
}  // namespace coralvane::handler
