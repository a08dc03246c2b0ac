// The extraction engine driven in-process, as restore drives it: it returns
// its result, and the lock and the archive are released when it does.
#include "archive/extract_executor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "support/archive_writer.h"
#include "support/testutil.h"

namespace coralvane::archive {
namespace {

namespace fs = std::filesystem;
using coralvane::testing::ArchiveWriter;
using coralvane::testing::ReadFile;
using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;

// Substring test, so engine output and error messages can be checked without matching them in
// full.
bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Each test gets a fresh temporary directory holding the archive site.crlvn and the output folder
// out; the options start as an overwriting, pre-confirmed extraction of that archive into that
// folder.
class ExtractEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's working path is moved into the temporary directory for the test, and the
    // earlier value is kept so TearDown can restore it, or unset the variable if there was none.
    if (const char* old = std::getenv("CRLVNCLI_WORKING_PATH")) savedWorkingPath_ = old;
    ::setenv("CRLVNCLI_WORKING_PATH", (tmp_ / "app").c_str(), 1);
    options_.BackupFile = archive().string();
    options_.OutputDir = out().string();
    // lockFileExists looks the lock up under the archive path followed by this string, so the two
    // must stay in step.
    options_.RunArgs = " extract in-process";
    options_.IsExtraction = true;
    options_.IsOverwrite = true;
    options_.IsConfirmYes = true;
  }
  void TearDown() override {
    if (savedWorkingPath_) {
      ::setenv("CRLVNCLI_WORKING_PATH", savedWorkingPath_->c_str(), 1);
    } else {
      ::unsetenv("CRLVNCLI_WORKING_PATH");
    }
  }

  fs::path archive() const { return tmp_ / "site.crlvn"; }
  fs::path out() const { return tmp_ / "out"; }

  // The site has one root file, a 700 KiB plugin file (AddFile gets true for it) and a dump that
  // uses the table-prefix placeholder.
  void writeSite() const {
    ArchiveWriter writer;
    writer.AddFile("crlvn_a_wp-config.php", "<?php // config\n");
    writer.AddFile("crlvn_p_akismet/akismet.php", std::string(700 * 1024, 'a'), true);
    writer.AddDatabase("DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}posts`;\n");
    writer.WriteTo(archive());
  }

  // Runs the engine as the extract command does, output collected.
  Result<void> execute() {
    // A new executor is made on each call, so a second call in the same test starts from a fresh
    // engine with the same options.
    ExtractExecutor executor;
    executor.options = &options_;
    // Reporter text is appended to output_ so that tests can search it; terminal is still set to
    // true.
    executor.reporter = Reporter{.prefix = "Extract",
                                 .quiet = false,
                                 .write = [&](std::string_view t) { output_ += t; },
                                 .terminal = true};
    auto result = executor.Execute();
    // The executor's parser pointer must be null again after Execute, whether the run succeeded or
    // failed.
    EXPECT_EQ(executor.parser, nullptr) << "the archive of the run is not left borrowed";
    return result;
  }

  bool lockFileExists() const {
    cache::Options lock;
    lock.Group = "flock";
    // Asks the cache module where a flock-group file for this archive and these run arguments
    // would be; a failed lookup counts as no lock.
    auto where = cache::GetOptions(options_.BackupFile + options_.RunArgs, lock);
    return where && fs::exists(where->CacheFile);
  }

  // Whether this process still has the archive open.
  bool archiveOpen() const {
    // Reads each of this process's descriptor links under /proc and compares the target with the
    // archive path; an unreadable link yields an empty path and never matches.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec) == archive()) return true;
    }
    return false;
  }

  TempDir tmp_;
  types::Options options_;
  std::string output_;
  // Empty when the variable was not set before the test.
  std::optional<std::string> savedWorkingPath_;
};

// The expected paths show crlvn_a_ entries landing at the output root and crlvn_p_ entries under
// wp-content/plugins; afterwards there must be no lock file and no open handle on the archive.
TEST_F(ExtractEngine, ReturnsAfterExtractingAndReleasesEverything) {
  writeSite();
  auto r = execute();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(ReadFile(out() / "wp-config.php"), "<?php // config\n");
  EXPECT_EQ(ReadFile(out() / "wp-content/plugins/akismet/akismet.php").size(), 700u * 1024);
  EXPECT_TRUE(contains(output_, "Extracting: crlvn_p_akismet/akismet.php\n")) << output_;
  EXPECT_TRUE(contains(output_, "Extracted: " + (out() / "wp-config.php").string() + "\n"));
  EXPECT_TRUE(contains(output_, "Extract: Extraction completed successfully - Elapsed time: "));
  EXPECT_FALSE(lockFileExists());
  EXPECT_FALSE(archiveOpen());

  // The same process can run it again, as restore does after a dump.
  output_.clear();
  // The second run is quiet, so only the extracted file is checked and not the output.
  options_.IsQuiet = true;
  r = execute();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(ReadFile(out() / "wp-config.php"), "<?php // config\n");
}

// Each case starts from a freshly written site and default filters, then breaks one thing; the
// error must begin with the expected text and leave no lock or open archive behind.
TEST_F(ExtractEngine, FailuresComeBackAsErrorsWithNothingHeld) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string message;
  };
  // Messages are compared as prefixes, so the checksum case need not know the computed CRC and the
  // last case need not match the advice that follows the reason.
  const std::vector<Case> cases = {
      {"missing archive", [&] { fs::remove(archive()); }, "error: Backup file does not exist"},
      {"output directory is a file", [&] { WriteFile(out(), "x"); },
       "The output directoy is exists and is not a directory"},
      {"invalid header", [&] { ArchiveWriter().Header("not an archive\n").WriteTo(archive()); },
       "error: Invalid backup header"},
      {"checksum mismatch",
       [&] {
         coralvane::testing::StoredFile file;
         file.path = "crlvn_a_readme.txt";
         file.content = "hello";
         // The stored CRC does not match the content; the case turns verification on so that the
         // mismatch is checked.
         file.crc = 12345;
         ArchiveWriter().Add(file).WriteTo(archive());
         options_.IsVerifyExtractedFile = true;
       },
       "runExtract: Failed to extract file: crlvn_a_readme.txt: Checksum mismatch: expected "
       "12345, got "},
      {"filters that select nothing",
       [&] {
         // The site has no themes, so asking only for themes selects nothing; the message then
         // lists the active filters.
         options_.IsOnlyThemes = options_.IsHasOnly = true;
         options_.SkipFile = {"x"};
       },
       "runExtract: no file of the archive matches the filters (--only-themes --skip-file=x)"},
      {"output directory holds the archive", [&] { options_.OutputDir = tmp_.str(); },
       "error: refusing to clear the output directory " + tmp_.str() +
           ": it holds the backup archive. "},
  };
  for (const auto& c : cases) {
    writeSite();
    fs::remove_all(out());
    // options_ is shared across the loop, so whatever an earlier case changed is undone here
    // before the next case prepares.
    options_.IsVerifyExtractedFile = false;
    options_.IsOnlyThemes = options_.IsHasOnly = false;
    options_.SkipFile.clear();
    options_.OutputDir = out().string();
    c.prepare();
    auto r = execute();
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.name << ": " << r.error().message;
    EXPECT_FALSE(lockFileExists()) << c.name;
    EXPECT_FALSE(archiveOpen()) << c.name;
  }
}

// A selection that matches nothing is a NotFound error raised before the output folder is cleared,
// so keep.txt survives; selecting only the dump does clear the folder, removing keep.txt while
// writing no wp-config.php.
TEST_F(ExtractEngine, NothingIsRemovedWhenTheFiltersSelectNothing) {
  writeSite();
  WriteFile(out() / "keep.txt", "mine");
  options_.OnlyFile = {"nomatch"};
  options_.IsHasOnly = true;
  auto r = execute();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound)) << r.error().message;
  EXPECT_EQ(ReadFile(out() / "keep.txt"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 1);
  EXPECT_FALSE(contains(output_, "Extracted:")) << output_;

  // The dump alone is a selection like any other.
  options_.OnlyFile.clear();
  options_.IsOnlyDbFile = true;
  r = execute();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(fs::exists(out() / "keep.txt"));
  EXPECT_FALSE(fs::exists(out() / "wp-config.php"));
}

// Hostile archives: each must be refused without touching anything outside
// the output directory.
TEST_F(ExtractEngine, PathsWithControlCharactersAreRefused) {
  using namespace std::string_literals;
  // A parent like /tmp: world-writable and sticky.
  const fs::path parent = tmp_ / "parent";
  fs::create_directories(parent);
  // The parent is made world-writable with the sticky bit, and after each refused archive its
  // permissions must be unchanged.
  fs::permissions(parent, fs::perms::all | fs::perms::sticky_bit);
  options_.OutputDir = (parent / "out").string();
  // The names hold an embedded NUL, a tab, an escape sequence or DEL; each archive first holds a
  // valid entry, which is extracted before the bad one is refused.
  for (const std::string& bad :
       {"crlvn_c_../..\0/x"s, "crlvn_u_pwn.txt\0.jpg"s, "crlvn_a_tab\t.txt"s,
        "crlvn_a_esc\x1b[2J.txt"s, "crlvn_a_del\x7f.txt"s}) {
    fs::remove_all(parent / "out");
    ArchiveWriter writer;
    writer.AddFile("crlvn_a_first.txt", "1");
    writer.AddFile(bad, "evil");
    writer.WriteTo(archive());
    auto r = execute();
    ASSERT_FALSE(r) << "extracted " << bad;
    EXPECT_TRUE(contains(r.error().message, "refusing entry crlvn_")) << r.error().message;
    EXPECT_EQ(fs::status(parent).permissions(), fs::perms::all | fs::perms::sticky_bit);
    // Cutting the NUL name short would give wp-content/uploads/pwn.txt, and that file must not
    // exist.
    EXPECT_FALSE(fs::exists(parent / "out/wp-content/uploads/pwn.txt"));
    EXPECT_EQ(ReadFile(parent / "out/first.txt"), "1");
  }
}

TEST_F(ExtractEngine, PathsThatNameNoFileAreRefused) {
  // These are an empty name after the prefix, a path ending in .. and one ending in ./; the bad
  // entry comes first, and neither out nor wp-content/plugins may end up as a regular file.
  for (const std::string bad : {"crlvn_a_", "crlvn_p_", "crlvn_u_x/..", "crlvn_a_./"}) {
    fs::remove_all(out());
    ArchiveWriter writer;
    writer.AddFile(bad, "evil");
    writer.AddFile("crlvn_a_last.txt", "1");
    writer.WriteTo(archive());
    auto r = execute();
    ASSERT_FALSE(r) << "extracted " << bad;
    // The refusal names the exact entry, followed by a colon and a reason.
    EXPECT_TRUE(contains(r.error().message, "refusing entry " + bad + ": ")) << r.error().message;
    EXPECT_FALSE(fs::is_regular_file(out())) << bad;
    EXPECT_FALSE(fs::is_regular_file(out() / "wp-content/plugins")) << bad;
  }
}

TEST_F(ExtractEngine, HugeIndexNumbersAreReportedWithoutOverflow) {
  ArchiveWriter writer;
  // The index line gives offset 107 and size 9223372036854775807, the int64_t maximum; their sum,
  // 9223372036854775914, is past that maximum, so the message must show it without wrapping.
  writer.AddIndexLine("crlvn_a_x.txt|107:9223372036854775807:0");
  writer.WriteTo(archive());
  auto r = execute();
  ASSERT_FALSE(r);
  EXPECT_TRUE(contains(r.error().message,
                       "truncated archive: entry crlvn_a_x.txt needs bytes 107 to "
                       "9223372036854775914, the archive has "))
      << r.error().message;
}

// With overwriting off, links planted in the output folder must make the engine refuse the entry
// rather than write through them; the outside folder must still hold only secret.txt, unchanged.
TEST_F(ExtractEngine, NothingIsWrittenThroughSymbolicLinks) {
  const fs::path outside = tmp_ / "outside";
  struct Case {
    std::string name;
    std::function<void()> plant;  // links placed in the output directory
    std::string entry;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"file link", [&] { fs::create_symlink(outside / "secret.txt", out() / "wp-config.php"); },
       "crlvn_a_wp-config.php", "refusing entry crlvn_a_wp-config.php: "},
      {"directory link", [&] { fs::create_directory_symlink(outside, out() / "wp-content"); },
       "crlvn_p_x/evil.php", "refusing entry crlvn_p_x/evil.php: "},
      {"link to a directory link",
       [&] {
         fs::create_directories(out() / "wp-content");
         fs::create_directory_symlink(outside, out() / "elsewhere");
         fs::create_directory_symlink(out() / "elsewhere", out() / "wp-content/plugins");
       },
       "crlvn_p_x/evil.php", "refusing entry crlvn_p_x/evil.php: "},
      {"normalised dump target",
       [&] {
         fs::create_directories(out() / "wp-content/crlvn-backups");
         fs::create_symlink(outside / "secret.txt", out() / "wp-content/crlvn-backups/crlvndb.sql");
         // Only the dump is selected, and the link sits where its entry
         // crlvn_c_crlvn-backups/crlvndb.sql lands under wp-content, so the refusal names the dump
         // rather than the readme.
         options_.IsOnlyDbFile = true;
         options_.IsHasOnly = true;
         options_.IsNormalizeDb = true;
       },
       "crlvn_a_readme.txt", "refusing entry crlvn_c_crlvn-backups/crlvndb.sql: "},
  };
  for (const auto& c : cases) {
    fs::remove_all(out());
    fs::remove_all(outside);
    WriteFile(outside / "secret.txt", "secret");
    fs::create_directories(out());
    // Overwriting is off so that the output folder, with the links just planted, is kept for the
    // run.
    options_.IsOverwrite = false;
    options_.IsOnlyDbFile = options_.IsHasOnly = options_.IsNormalizeDb = false;
    c.plant();
    ArchiveWriter writer;
    writer.AddFile(c.entry, "evil");
    // Every archive also carries the dump under crlvn_c_crlvn-backups/crlvndb.sql, the entry that
    // the last case aims at.
    writer.AddDatabase("-- dump\n", false, "crlvn_c_crlvn-backups/crlvndb.sql");
    writer.WriteTo(archive());
    auto r = execute();
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(contains(r.error().message, c.message)) << c.name << ": " << r.error().message;
    EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1)
        << c.name << " created something outside";
  }

  // A directory link that stays inside the output directory is followed.
  options_.IsOnlyDbFile = options_.IsHasOnly = options_.IsNormalizeDb = false;
  fs::remove_all(out());
  fs::create_directories(out() / "media");
  fs::create_directories(out() / "wp-content");
  // This link's target lies inside the output folder, so the upload lands in out/media/2024.
  fs::create_directory_symlink(out() / "media", out() / "wp-content/uploads");
  ArchiveWriter().AddFile("crlvn_u_2024/pic.jpg", "jpg").WriteTo(archive());
  auto r = execute();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(ReadFile(out() / "media/2024/pic.jpg"), "jpg");
}

// Each line that fails to parse is reported in the output, and an index with no valid line fails
// the whole run rather than succeeding with nothing extracted.
TEST_F(ExtractEngine, AnIndexWithoutAnyEntryIsAnError) {
  ArchiveWriter writer;
  writer.AddFile("crlvn_a_index.php", "x");
  // Off by one: every line is read from its second byte on.
  writer.EditMetadata([](nlohmann::json& root) {
    // headerStart sits under networks/1/blogs/1 in the archive's metadata JSON.
    auto& blog = root["networks"]["1"]["blogs"]["1"];
    blog["headerStart"] = blog["headerStart"].get<int64_t>() + 1;
  });
  writer.WriteTo(archive());
  auto r = execute();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "runExtract: Failed to read file entries: no line of the index is a valid entry");
  EXPECT_TRUE(contains(output_, "Extract: Failed to parse file entry: ")) << output_;
  EXPECT_FALSE(contains(output_, "completed successfully")) << output_;
}

}  // namespace
}  // namespace coralvane::archive
