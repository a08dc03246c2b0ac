// The Windows program end to end, under wine: archives and folders with
// non-ASCII names, the dump normaliser and the run lock.
#include <gtest/gtest.h>

#include <filesystem>

#include "cache/cache.h"
#include "platform/elevated_handover.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "support/testutil.h"
#include "util/strings.h"

namespace coralvane::testing {
namespace {

using platform::FsPath;

class WindowsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with the example archive copied into the work folder under a non-ASCII
    // name.
    fs::copy_file(FsPath(BuildPath(CORALVANE_SOURCE_DIR "/examples/sample.crlvn")),
                  sandbox_.workDir() / FsPath(kArchive));
  }
  // Builds paths through FsPath, as SetUp does, so names like "Ausgabe ü 😀" match the strings
  // passed to the program.
  fs::path work(const std::string& relative) const { return sandbox_.workDir() / FsPath(relative); }

  static constexpr const char* kArchive = "Sicherung ü 日本.crlvn";
  CliSandbox sandbox_;
};

TEST_F(WindowsCli, ExtractsAndVerifiesAnArchiveWithNonAsciiNames) {
  auto r = sandbox_.Run({"extract", "--yes", "--verify", "--outputdir", "Ausgabe ü 😀", kArchive});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Extraction completed successfully"), std::string::npos) << r.out;
  // The progress line gives the file relative to the work folder, with forward slashes.
  EXPECT_NE(r.out.find("Extracted: Ausgabe ü 😀/crlvndb.sql"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_regular_file(work("Ausgabe ü 😀/crlvndb.sql")));
  EXPECT_TRUE(fs::is_regular_file(work("Ausgabe ü 😀/wp-content/uploads/2024/05/reef.png")));
}

TEST_F(WindowsCli, NormalizesTheDump) {
  auto r = sandbox_.Run({"extract", "--yes", "--only-dbfile", "--normalizedb", "--db-prefix",
                         "site_", "--outputdir", "normalisiert", kArchive});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Normalizing database file"), std::string::npos) << r.out;
  const std::string dump = ReadFile(work("normalisiert/crlvndb.sql"));
  EXPECT_NE(dump.find("DROP TABLE IF EXISTS `site_options`;\n"), std::string::npos)
      << dump.substr(0, 400);
  EXPECT_EQ(dump.find('\r'), std::string::npos) << "line ends stay as the archive has them";
  // No prefix placeholder may be left, and the table name site_options shows the --db-prefix value
  // in its place.
  EXPECT_EQ(dump.find("{CRLVN_TMP_PREFIX}"), std::string::npos);
}

TEST_F(WindowsCli, TheLockRefusesASecondIdenticalRun) {
  const std::vector<std::string> args = {"extract", "--yes", "--outputdir", "out", kArchive};
  std::vector<std::string> argv = {CoralvaneBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The lock path comes from the archive name followed by the whole command line joined with
  // spaces, in the "flock" group; the test depends on this matching the file the program locks.
  cache::Options lockOptions;
  lockOptions.Group = "flock";
  std::string lockPath;
  {
    // Set only for this block, so GetOptions places the lock under the app folder.
    ScopedEnv working("CRLVNCLI_WORKING_PATH", platform::PathString(sandbox_.appDir()));
    auto lockFile = cache::GetOptions(std::string(kArchive) + util::Join(argv, " "), lockOptions);
    ASSERT_TRUE(lockFile) << lockFile.error().message;
    lockPath = lockFile->CacheFile;
  }
  {
    // While this lock is held, an identical run must fail before it creates its output folder.
    platform::FileLock held;
    ASSERT_TRUE(held.Acquire(lockPath));
    auto r = sandbox_.Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("error: Lock: another instance is already running"), std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(work("out")));
  }
  // Leaving the block released the lock, so the same run now succeeds.
  auto r = sandbox_.Run(args);
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

// The elevated copy's side of the hand-over, as the runas re-run starts it:
// its environment names the file, and (wine's processes being elevated)
// it takes the settings from there, removing the file first thing. A file
// with a name it does not expect ends the run before anything else.
TEST_F(WindowsCli, TheElevatedCopyTakesItsSettingsFromTheHandOverFile) {
  // A non-ASCII cache path, to check that it survives the hand-over file.
  const fs::path cache = work("Zwischenspeicher ü");
  auto handover = platform::WriteHandoverFile(
      {{"CRLVNCLI_ELEVATED_CACHE_PATH", platform::GenericPathString(cache)}},
      platform::PathString(sandbox_.workDir()));
  ASSERT_TRUE(handover) << handover.error().message;
  auto r = sandbox_.Run({"extract", "--yes", "--outputdir", "out", kArchive}, std::nullopt,
                        {{platform::kElevatedHandoverVar, *handover}, {"CRLVNCLI_DEBUG", "1"}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The run deletes the hand-over file.
  EXPECT_FALSE(fs::exists(FsPath(*handover)));
  // Turns CR LF into LF, since a Windows program ends its lines with both.
  const std::string all = util::ReplaceAll(r.out + r.err, "\r\n", "\n");
  EXPECT_NE(all.find("cmd.initWorkingDir: Cache folder: \"" + platform::GenericPathString(cache) +
                     "\"\n"),
            std::string::npos)
      << all;

  // This file names PATH, a variable the elevated side does not accept, so the run must stop,
  // remove the file and never create "forged".
  auto forged =
      platform::WriteHandoverFile({{"CRLVNCLI_ELEVATED_DB_PASS", "pw"}, {"PATH", "C:\\elsewhere"}},
                                  platform::PathString(sandbox_.workDir()));
  ASSERT_TRUE(forged) << forged.error().message;
  r = sandbox_.Run({"extract", "--yes", "--outputdir", "forged", kArchive}, std::nullopt,
                   {{platform::kElevatedHandoverVar, *forged}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(
      r.out.find("error: read the settings handed over: " + *forged + ": unexpected variable PATH"),
      std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(FsPath(*forged)));
  EXPECT_FALSE(fs::exists(work("forged")));
}

}  // namespace
}  // namespace coralvane::testing
