/*
 * Tests DescribeDbFailure and ParseDbErrNo. DescribeDbFailure builds one message from the failed
 * step, the config file the settings came from, the settings that bear on the error with their
 * source, and the flags that can override them. ParseDbErrNo reads the number after a leading
 * Error.
 */
#include "util/db_failure.h"

#include <gtest/gtest.h>

namespace coralvane::util {
namespace {

// The four settings in fixed order, each with its config key, its flag, its value and whether the
// flag set it. hostFlag and userFlag choose the source of the host and user.
DbSettingSources sources(bool hostFlag, bool userFlag) {
  return {{
      {"DB_HOST", "--db-host", "127.0.0.1:33999", hostFlag},
      {"DB_NAME", "--db-name", "wp", false},
      {"DB_USER", "--db-user", "wpuser", userFlag},
      {"DB_PASSWORD", "--db-password", "", false},
  }};
}

TEST(DescribeDbFailure, SaysWhatTheErrorMeansAndWhichSettingsMendIt) {
  const std::string step = "cannot connect to the database";
  const std::string config = "/site/wp-config.php";
  struct Case {
    const char* name;
    Error error;
    bool hostFlag;
    bool userFlag;
    std::string origin;
    std::string want;
  } cases[] = {
      {"access denied",
       Error{"Error 1045 (28000): Access denied for user 'wpuser'@'localhost'", ErrorKind::Database,
             1045},
       false, false, config,
       "cannot connect to the database of /site/wp-config.php (DB_HOST 127.0.0.1:33999, DB_USER "
       "wpuser): access denied; override with --db-host / --db-user / --db-password"},
      {"a setting from the command line shows its flag",
       Error{"Error 1045 (28000): Access denied", ErrorKind::Database, 1045}, false, true, config,
       "cannot connect to the database of /site/wp-config.php (DB_HOST 127.0.0.1:33999, "
       "--db-user wpuser): access denied; override with --db-host / --db-user / --db-password"},
      {"every setting from the command line",
       Error{"Error 1045 (28000): Access denied", ErrorKind::Database, 1045}, true, true, "",
       "cannot connect to the database (--db-host 127.0.0.1:33999, --db-user wpuser): access "
       "denied; override with --db-host / --db-user / --db-password"},
      {"the number only in the text", Error{"Error 1045 (28000): Access denied"}, false, false,
       config,
       "cannot connect to the database of /site/wp-config.php (DB_HOST 127.0.0.1:33999, DB_USER "
       "wpuser): access denied; override with --db-host / --db-user / --db-password"},
      {"unknown database",
       Error{"Error 1049 (42000): Unknown database 'wp'", ErrorKind::Database, 1049}, false, false,
       config,
       "cannot connect to the database of /site/wp-config.php (DB_HOST 127.0.0.1:33999, DB_NAME "
       "wp): there is no database wp on that server; override with --db-host / --db-name"},
      {"no server", Error{"Error 2003 (HY000): Can't connect", ErrorKind::Database, 2003}, true,
       false, config,
       "cannot connect to the database of /site/wp-config.php (--db-host 127.0.0.1:33999): no "
       "database server answers at 127.0.0.1:33999; override with --db-host"},
      {"refused without a number", Error{"dial tcp 127.0.0.1:33999: connect: connection refused"},
       false, false, config,
       "cannot connect to the database of /site/wp-config.php (DB_HOST 127.0.0.1:33999): no "
       "database server answers at 127.0.0.1:33999; override with --db-host"},
      {"anything else keeps its words",
       Error{"cannot create a table: Error 1142 (42000): CREATE command denied",
             ErrorKind::Database, 1142},
       false, false, config,
       "cannot connect to the database of /site/wp-config.php (DB_HOST 127.0.0.1:33999, DB_NAME "
       "wp, DB_USER wpuser): cannot create a table: Error 1142 (42000): CREATE command denied; "
       "override with --db-host / --db-name / --db-user / --db-password"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeDbFailure(step, c.origin, sources(c.hostFlag, c.userFlag), c.error), c.want)
        << c.name;
  }
}

// Only a message that starts with Error, in exact case, followed by spaces or tabs and digits
// yields a number. Anything else, or a number that overflows, gives 0.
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
}  // namespace coralvane::util
