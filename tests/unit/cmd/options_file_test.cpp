/*
 * Tests for the two command-file helpers. getConfigFilePath takes the config path out of an
 * argument vector, and parseFlagsFromFile appends options read from a file to that vector. The
 * ParseFlagsFromFile fixture writes each test's text to opts.conf in a temporary directory and
 * passes that path in. Each test compares the whole vector, so it fixes both which options are
 * taken and the order they are appended in.
 */
#include "cmd/options_file.h"

#include <gtest/gtest.h>

#include "support/testutil.h"

namespace coralvane::cmd {
namespace {

using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;
using Args = std::vector<std::string>;

// Both the two-token "--config a.conf" form and the single-dash "=" form are recognised. Every
// config entry is removed from args together with its value, and the path of the last one is
// returned.
TEST(GetConfigFilePath, LastConfigWinsAndEntriesAreDropped) {
  Args args = {"prog", "--config", "a.conf", "extract", "-config=b.conf", "x.crlvn"};
  EXPECT_EQ(getConfigFilePath(args, "default.conf"), "b.conf");
  EXPECT_EQ(args, (Args{"prog", "extract", "x.crlvn"}));
}

// When --config is the final argument with nothing after it, it stays as an ordinary argument and
// the default path is returned.
TEST(GetConfigFilePath, TrailingConfigWithoutValueStays) {
  Args args = {"prog", "extract", "--config"};
  EXPECT_EQ(getConfigFilePath(args, "default.conf"), "default.conf");
  EXPECT_EQ(args, (Args{"prog", "extract", "--config"}));
}

class ParseFlagsFromFile : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    std::string path = (dir_ / "opts.conf").string();
    WriteFile(path, text);
    return path;
  }
  TempDir dir_;
};

// As the expected vector shows, comments, blank lines, a lone "-" or "--" and lines without a
// leading dash are skipped. A value is the rest of the line, trimmed, with each inner run of
// spaces reduced to one ("/tmp/my   dir" becomes "/tmp/my dir"). A tab also separates name from
// value, and an "=" option stays a single element.
TEST_F(ParseFlagsFromFile, AppendsOptionsWithTheirValues) {
  std::string path = write(
      "# a comment\n"
      "\n"
      "   --outputdir   /tmp/my   dir  \n"
      "-\n"
      "--\n"
      "plain words\n"
      "--verify=true\n"
      "--site-url\thttps://x.test\n");
  Args args = {"prog", "extract", "x.crlvn"};
  ASSERT_TRUE(parseFlagsFromFile(path, args, true));
  EXPECT_EQ(args, (Args{"prog", "extract", "x.crlvn", "--outputdir", "/tmp/my dir", "--verify=true",
                        "--site-url", "https://x.test"}));
}

TEST_F(ParseFlagsFromFile, NeverTakesConfirmationHelpOrDump) {
  std::string path =
      write("--yes\n--yes true\n--yes=true\n-h\n--help\n--version\n--about\n--options=true\n");
  Args args = {"prog", "clean", "cache"};
  ASSERT_TRUE(parseFlagsFromFile(path, args, true));
  EXPECT_EQ(args, (Args{"prog", "clean", "cache"}));
}

// The file's --outputdir is dropped because the command line already has it in the "=" form. Of
// the two --debug lines only the first is appended.
TEST_F(ParseFlagsFromFile, CommandLineAndEarlierLinesWin) {
  std::string path = write("--outputdir file-dir\n--debug=true\n--debug=false\n");
  Args args = {"prog", "extract", "--outputdir=cli", "x.crlvn"};
  ASSERT_TRUE(parseFlagsFromFile(path, args, true));
  EXPECT_EQ(args, (Args{"prog", "extract", "--outputdir=cli", "x.crlvn", "--debug=true"}));
}

// Running with no arguments after the program name, with a help command or flag, or with -v leaves
// args untouched even though the file holds an option.
TEST_F(ParseFlagsFromFile, SkipsRunsWithoutArgumentsOrAskingForHelp) {
  std::string path = write("--outputdir x\n");
  for (const Args& start : {Args{"prog"}, Args{"prog", "help", "extract"},
                            Args{"prog", "extract", "--help"}, Args{"prog", "-v"}}) {
    Args args = start;
    ASSERT_TRUE(parseFlagsFromFile(path, args, true));
    EXPECT_EQ(args, start);
  }
}

TEST_F(ParseFlagsFromFile, MissingFileAndOverlongLine) {
  Args args = {"prog", "extract"};
  auto missing = parseFlagsFromFile((dir_ / "none.conf").string(), args, true);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("failed to open command file \""), std::string::npos);

  // The 70000-character value makes reading fail at that line, so the line after it is never
  // reached.
  std::string path =
      write("--outputdir kept\n--site-url " + std::string(70000, 'a') + "\n--db-prefix lost\n");
  auto overlong = parseFlagsFromFile(path, args, true);
  ASSERT_FALSE(overlong);
  EXPECT_EQ(overlong.error().message.rfind("failed to read command file \"", 0), 0u);
  // What was read before the failure stays appended.
  EXPECT_EQ(args, (Args{"prog", "extract", "--outputdir", "kept"}));
}

}  // namespace
}  // namespace coralvane::cmd
