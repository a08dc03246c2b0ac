// End-to-end tests of the options file, the global options and the option
// dump, observed through `extract --options`, which prints the settings and
// ends before touching any archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testutil.h"

namespace coralvane::testing {
namespace {

// The value printed for `field` in the option dump; fails when absent.
std::string Field(const std::string& dump, const std::string& field) {
  // The leading newline makes the key match only at the start of a line, so a field name that ends
  // a longer one, such as "Dir" inside "OutputDir", is not taken; the dump needs a line before
  // every field, which the header provides.
  std::string key = "\n" + field + ": ";
  size_t at = dump.find(key);
  // A missing field marks the test failed but lets it go on, and the empty string returned usually
  // makes the caller's comparison fail as well.
  if (at == std::string::npos) {
    ADD_FAILURE() << field << " not in\n" << dump;
    return "";
  }
  at += key.size();
  // When the value is on the last line with no newline, find gives npos, and substr clamps the
  // too-large count to the rest of the dump.
  return dump.substr(at, dump.find('\n', at) - at);
}

class CliOptionsFile : public ::testing::Test {
 protected:
  // Writes coralvane.conf in the app folder, the file read when neither --config nor --skip-config
  // is given.
  void WriteOptions(const std::string& text) {
    WriteFile(sandbox_.appDir() / "coralvane.conf", text);
  }
  RunResult Dump(std::vector<std::string> args) {
    // The command and --options come first and any flags after them, with the archive name last;
    // site.crlvn is never created because the run stops after printing.
    args.insert(args.begin(), {"extract", "--options"});
    args.push_back("site.crlvn");
    RunResult r = sandbox_.Run(args);
    // EXPECT rather than ASSERT, so a failing exit is reported and the output is still returned
    // for the field checks.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r;
  }
  CliSandbox sandbox_;
};

TEST_F(CliOptionsFile, WithoutAFileNothingIsSaid) {
  RunResult r = Dump({});
  // rfind at position 0 is a prefix test: the dump must start with the header, so no report line
  // comes before it.
  EXPECT_EQ(r.out.rfind("=== Options ===\n", 0), 0u);
  EXPECT_EQ(r.out.find("> Loaded"), std::string::npos);
  EXPECT_EQ(Field(r.out, "BackupFile"), "site.crlvn");
  EXPECT_EQ(Field(r.out, "OutputDir"), "coralvane-output");
  // With no file and no --workingdir the working folder is the app folder itself, with no
  // "coralvane" added as in WorkingDirFromFlagOrFile.
  EXPECT_EQ(Field(r.out, "WorkingDir"), sandbox_.appDir().string());
  EXPECT_EQ(Field(r.out, "IsExtraction"), "true");
  EXPECT_EQ(Field(r.out, "IsOverwrite"), "true");
  EXPECT_EQ(Field(r.out, "PromptTimeout"), "180");
}

TEST_F(CliOptionsFile, FileValuesApplyWhereTheCommandLineIsSilent) {
  WriteOptions(
      "# kept for every run\n"
      "--outputdir   /tmp/my   out dir\n"
      "--yes true\n"
      "--options=true\n"
      // A short name is never found.
      "-n true\n"
      "--verify\n"
      "--normalizedb=true\n"
      "--only-file akismet\n"
      "--prompt-timeout 30\n");
  RunResult r = Dump({});
  const std::string path = (sandbox_.appDir() / "coralvane.conf").string();
  // Only what is applied counts as loaded; every other line is named with
  // the reason.
  EXPECT_EQ(r.out.rfind("> Loaded 5 options from " + path + "\n> " + path +
                            " line 3: --yes true: not applied: --yes is taken from the command "
                            "line only\n> " +
                            path +
                            " line 4: --options=true: not applied: --options is taken from the "
                            "command line only\n> " +
                            path +
                            " line 5: -n true: not applied: short option names are not read from "
                            "the options file; write the long name\n=== Options ===\n",
                        0),
            0u)
      << r.out;
  // Runs of spaces inside the value shrink to one, and the spaces after the name are dropped:
  // "/tmp/my   out dir" comes back as "/tmp/my out dir".
  EXPECT_EQ(Field(r.out, "OutputDir"), "/tmp/my out dir");
  EXPECT_EQ(Field(r.out, "IsConfirmYes"), "false");
  // A yes/no option alone on its line means yes.
  EXPECT_EQ(Field(r.out, "IsVerifyExtractedFile"), "true");
  EXPECT_EQ(Field(r.out, "IsNormalizeDb"), "true");
  EXPECT_EQ(Field(r.out, "OnlyFile"), "akismet");
  // A non-empty --only-file also turns on IsHasOnly.
  EXPECT_EQ(Field(r.out, "IsHasOnly"), "true");
  EXPECT_EQ(Field(r.out, "PromptTimeout"), "30");

  WriteOptions("--verify true\n--outputdir from-file\n--yes=true\n");
  RunResult cli = Dump({"--outputdir=from-cli"});
  EXPECT_EQ(Field(cli.out, "IsVerifyExtractedFile"), "true");
  EXPECT_EQ(Field(cli.out, "OutputDir"), "from-cli");
  EXPECT_EQ(Field(cli.out, "IsConfirmYes"), "false");
  EXPECT_NE(cli.out.find("> Loaded 1 options from"), std::string::npos);
  EXPECT_NE(cli.out.find(" line 2: --outputdir from-file: not applied: the command line gives "
                         "--outputdir\n"),
            std::string::npos)
      << cli.out;
  // The short form on the command line wins over the long one in the file.
  for (const auto& flag :
       {std::vector<std::string>{"-o", "from-cli"}, std::vector<std::string>{"-o=from-cli"}}) {
    // "-o value" and "-o=value" both count as the command line giving --outputdir.
    EXPECT_EQ(Field(Dump(flag).out, "OutputDir"), "from-cli") << flag[0];
  }
}

TEST_F(CliOptionsFile, UrlFormsIsOffUnlessTheFileOrTheCommandLineTurnsItOn) {
  // Off by default, on with the bare flag, on from the file, and an explicit false on the command
  // line beats the file's true.
  EXPECT_EQ(Field(Dump({}).out, "IsUrlForms"), "false");
  EXPECT_EQ(Field(Dump({"--url-forms"}).out, "IsUrlForms"), "true");
  WriteOptions("--url-forms true\n");
  EXPECT_EQ(Field(Dump({}).out, "IsUrlForms"), "true");
  EXPECT_EQ(Field(Dump({"--url-forms=false"}).out, "IsUrlForms"), "false");
}

TEST_F(CliOptionsFile, ShortFormsInTheFileAreNotApplied) {
  WriteOptions("-o short-dir\n");
  // The short name in the file is ignored, so the default output folder stays.
  EXPECT_EQ(Field(Dump({}).out, "OutputDir"), "coralvane-output");
}

TEST_F(CliOptionsFile, OverlongLineEndsTheFileAndKeepsEarlierLines) {
  WriteOptions("--db-prefix kept_\n--site-url " + std::string(70000, 'a') +
               "\n--prompt-timeout 30\n");
  RunResult r = Dump({});
  const std::string path = (sandbox_.appDir() / "coralvane.conf").string();
  // Only the first 400 characters are shown on failure, which keeps the long line out of the
  // message.
  EXPECT_EQ(r.out.rfind("> Loaded 1 options from " + path + "\n> " + path +
                            " line 2: not applied: the line is longer than 64 KiB; it and the "
                            "lines after it are not read\n=== Options ===\n",
                        0),
            0u)
      << r.out.substr(0, 400);
  EXPECT_EQ(Field(r.out, "DbPrefix"), "kept_");
  EXPECT_EQ(Field(r.out, "SiteUrl"), "");
  EXPECT_EQ(Field(r.out, "PromptTimeout"), "180");
}

TEST_F(CliOptionsFile, ConfigChoosesTheFileAndSkipConfigReadsNone) {
  // Both files go in the sandbox's work folder and are named below by relative paths.
  WriteFile(sandbox_.workDir() / "a.conf", "--site-url https://a.test\n");
  WriteFile(sandbox_.workDir() / "b.conf", "--site-url https://b.test\n");
  WriteOptions("--site-url https://default.test\n");
  EXPECT_EQ(Field(Dump({}).out, "SiteUrl"), "https://default.test");
  // Of the two --config flags, the later one (b.conf) is read.
  EXPECT_EQ(Field(Dump({"--config", "a.conf", "--config=b.conf"}).out, "SiteUrl"),
            "https://b.test");
  // --skip-config wins over a --config that names an existing file: no site URL and no load
  // report.
  RunResult skipped = Dump({"--skip-config", "--config", "a.conf"});
  EXPECT_EQ(Field(skipped.out, "SiteUrl"), "");
  EXPECT_EQ(skipped.out.find("> Loaded"), std::string::npos);
  // A path that does not exist is simply no options.
  EXPECT_EQ(Field(Dump({"--config", "none.conf"}).out, "SiteUrl"), "");
}

TEST_F(CliOptionsFile, HelpVersionAndBareRunsNeverReadTheFile) {
  WriteOptions("--prompt-timeout not-a-number\n--site-url https://x.test\n");
  for (const auto& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--help"},
        std::vector<std::string>{"help", "extract"}, std::vector<std::string>{"--version"}}) {
    // Run directly rather than through Dump, since these runs have no extract --options.
    RunResult r = sandbox_.Run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("> Loaded"), std::string::npos);
  }
}

TEST_F(CliOptionsFile, WorkingDirFromFlagOrFile) {
  std::string base = (sandbox_.workDir() / "wd").string();
  // A plain folder gets "/coralvane" added, while one ending in ".coralvane/" is kept as given,
  // without the trailing slash.
  EXPECT_EQ(Field(Dump({"--workingdir", base}).out, "WorkingDir"), base + "/coralvane");
  EXPECT_EQ(Field(Dump({"--workingdir", base + "/.coralvane/"}).out, "WorkingDir"),
            base + "/.coralvane");
  WriteOptions("--workingdir " + base + "\n");
  EXPECT_EQ(Field(Dump({}).out, "WorkingDir"), base + "/coralvane");

  // With APPDATA empty and no file read, the working folder falls back to .config/coralvane under
  // the sandbox home.
  RunResult noAppData = sandbox_.Run({"extract", "--options", "x.crlvn", "--skip-config"},
                                     std::nullopt, {{"APPDATA", std::string()}});
  EXPECT_EQ(Field(noAppData.out, "WorkingDir"),
            (sandbox_.home() / ".config" / "coralvane").string());
}

TEST_F(CliOptionsFile, PromptTimeoutZeroKeepsTheDefault) {
  // Zero leaves the default of 180, but a negative value is kept as given.
  EXPECT_EQ(Field(Dump({"--prompt-timeout", "0"}).out, "PromptTimeout"), "180");
  EXPECT_EQ(Field(Dump({"--prompt-timeout=-5"}).out, "PromptTimeout"), "-5");
}

TEST_F(CliOptionsFile, DumpMasksPasswords) {
  RunResult r = Dump({});
  // Neither literal may appear anywhere in the dump.
  EXPECT_EQ(r.out.find("480917"), std::string::npos);
  EXPECT_EQ(r.out.find("qwilt"), std::string::npos);
  // The root password field prints some value, while the other two password fields print empty.
  EXPECT_NE(Field(r.out, "DockerizeMysqlRootPass"), "");
  EXPECT_EQ(Field(r.out, "DockerizeWpDbPass"), "");
  EXPECT_EQ(Field(r.out, "DbPassword"), "");
  for (const char* header :
       {"=== RuntimeOptions ===", "=== ExtractOptions ===", "=== RestoreOptions ===",
        "=== RestoreDbOptions ===", "=== FilterIsOnlyOptions ===", "=== FilterIsSkipOptions ===",
        "=== DockerizeOptions ==="}) {
    // Each section header stands on its own line after a blank line.
    EXPECT_NE(r.out.find(std::string("\n\n") + header + "\n"), std::string::npos) << header;
  }
}

TEST_F(CliOptionsFile, FilterFlagsFillTheirRecords) {
  // -u fills IsOnlyUploads and -U fills IsSkipUploads; an only-filter also turns on IsHasOnly.
  RunResult r = Dump({"-u", "-U", "--skip-file", "cache"});
  EXPECT_EQ(Field(r.out, "IsOnlyUploads"), "true");
  EXPECT_EQ(Field(r.out, "IsSkipUploads"), "true");
  EXPECT_EQ(Field(r.out, "SkipFile"), "cache");
  EXPECT_EQ(Field(r.out, "IsHasOnly"), "true");
  // An empty --only-file restricts nothing.
  EXPECT_EQ(Field(Dump({"--only-file="}).out, "IsHasOnly"), "false");
}

}  // namespace
}  // namespace coralvane::testing
