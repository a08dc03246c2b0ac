// End-to-end tests of strict values: a flag's value that is not one it
// takes is an error on the command line and in the options file, and every
// line of the options file that is not applied is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testutil.h"
#include "util/strings.h"

namespace coralvane::testing {
namespace {

class CliValues : public ::testing::Test {
 protected:
  // The default options file, read when no --config is given.
  std::string OptionsPath() const { return (sandbox_.appDir() / "coralvane.conf").string(); }
  void WriteOptions(const std::string& text) const { WriteFile(OptionsPath(), text); }
  CliSandbox sandbox_;
};

TEST_F(CliValues, ValuesAFlagDoesNotTakeAreErrorsOnTheCommandLineAndInTheFile) {
  // Expected message ending shared by both PHP flags.
  const std::string php = "supported PHP versions are 7.4, 8.1, 8.2, 8.3, 8.4";
  struct Case {
    std::vector<std::string> command;  // the command and its argument
    std::string flag;
    std::string value;
    std::string error;  // without the "invalid argument" part
  } cases[] = {
      {{"extract", "a.crlvn"}, "overwrite", "ye", "use yes, no or all"},
      {{"extract", "a.crlvn"}, "overwrite", "on", "use yes, no or all"},
      {{"restore", "a.crlvn"}, "overwrite", "yess", "use yes, no or all"},
      {{"restore", "a.crlvn"}, "overwrite-db", "maybe", "use yes or no"},
      {{"restore", "a.crlvn"}, "overwrite-wproot", "all", "use yes or no"},
      {{"add", "x.local"}, "php", "9.9", php},
      {{"add", "x.local"}, "php-version", "5.6", php},
      {{"extract", "a.crlvn"}, "verify", "ye", ""},
      {{"extract", "a.crlvn"}, "prompt-timeout", "soon", ""},
  };
  for (const Case& c : cases) {
    const std::string label = c.command[0] + " --" + c.flag + " " + c.value;
    // For example, overwrite/ye gives: invalid argument "ye" for "--overwrite" flag: use yes, no
    // or all; the verify and prompt-timeout cases stop after "flag".
    const std::string refused = "invalid argument \"" + c.value + "\" for \"--" + c.flag +
                                "\" flag" + (c.error.empty() ? "" : ": " + c.error);
    std::vector<std::string> args = c.command;
    args.push_back("--" + c.flag + "=" + c.value);
    RunResult cli = sandbox_.Run(args);
    EXPECT_EQ(cli.exitCode, 1) << label;
    // The command-line error goes to standard error and is matched by its ending; the file error
    // below is on standard output and must be the whole of it.
    EXPECT_TRUE(cli.err.ends_with(refused + "\n")) << label << "\n" << cli.err;

    // The same line in the options file names the file and the line.
    WriteOptions("# settings\n--" + c.flag + " " + c.value + "\n");
    // The file is rewritten for each case, so no earlier case's line carries over.
    RunResult file = sandbox_.Run(c.command);
    EXPECT_EQ(file.exitCode, 1) << label;
    EXPECT_EQ(file.out, "error: " + OptionsPath() + " line 2: " + refused + "\n") << label;
  }
}

TEST_F(CliValues, YesNoWordsInAnyCaseAndAllAreTaken) {
  struct Case {
    std::vector<std::string> flags;
    std::string overwrite;
  } cases[] = {
      {{"--overwrite", "NO"}, "false"}, {{"--overwrite=False"}, "false"},
      {{"--overwrite", "0"}, "false"},  {{"--overwrite", "Yes"}, "true"},
      {{"--overwrite=all"}, "true"},    {{}, "true"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"extract", "--options", "a.crlvn"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = sandbox_.Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Newlines on both sides make this match the whole line.
    EXPECT_NE(r.out.find("\nIsOverwrite: " + c.overwrite + "\n"), std::string::npos)
        << (c.flags.empty() ? "default" : c.flags.back()) << "\n"
        << r.out;
  }
}

TEST_F(CliValues, OptionsFileLinesThatAreNotAppliedAreReported) {
  struct Case {
    const char* name;
    std::string file;
    std::string report;  // what follows "=== Options ===" being the rest
    std::vector<std::string> fields;
  } cases[] = {
      {"comments and blank lines say nothing", "# all of it\n\n   \n", "", {}},
      {"a bare yes/no option means yes",
       "--verify\n--url-forms=false\n",
       "> Loaded 2 options from PATH\n",
       {"IsVerifyExtractedFile: true", "IsUrlForms: false"}},
      {"an option of another command",
       "--path /var/www\n--prompt-timeout 30\n",
       "> Loaded 1 options from PATH\n> PATH line 1: --path /var/www: not applied: coralvane "
       "extract has no option --path\n",
       {"PromptTimeout: 30"}},
      {"a line without dashes",
       "outputdir /tmp/x\n",
       "> PATH line 1: outputdir /tmp/x: not applied: not an option (an option line begins "
       "with --)\n",
       {"OutputDir: coralvane-output"}},
      {"a later line for the same option",
       "--prompt-timeout 30\n\n--prompt-timeout 40\n",
       "> Loaded 1 options from PATH\n> PATH line 3: --prompt-timeout 40: not applied: line 1 "
       "gives --prompt-timeout already\n",
       {"PromptTimeout: 30"}},
      {"a password of another command stays hidden",
       "--db-password s3cret\n",
       "> PATH line 1: --db-password ********: not applied: coralvane extract has no option "
       "--db-password\n",
       {}},
  };
  for (const Case& c : cases) {
    WriteOptions(c.file);
    RunResult r = sandbox_.Run({"extract", "--options", "a.crlvn"});
    EXPECT_EQ(r.exitCode, 0) << c.name << r.out;
    // Puts the real options path in place of the PATH placeholder.
    const std::string report = util::ReplaceAll(c.report, "PATH", OptionsPath());
    // The report must be exactly the text before the header, so an extra or a missing report line
    // fails.
    EXPECT_EQ(r.out.rfind(report + "=== Options ===\n", 0), 0u) << c.name << "\n" << r.out;
    for (const std::string& field : c.fields) {
      EXPECT_NE(r.out.find("\n" + field + "\n"), std::string::npos) << c.name << ": " << field;
    }
    // Checked in every case; only the last case's file holds it, and its value is printed as
    // asterisks.
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace coralvane::testing
