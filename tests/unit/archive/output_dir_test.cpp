/*
 * Tests CheckOutputDirRemovable, which decides whether overwriting may clear the output folder.
 * The fixture builds a small tree in a temporary directory, makes work/site the current directory
 * and adds a file link to the archive and a directory link to the site. The same folders can then
 * be named as relative, absolute, through .. or through links. A refusal must be an InvalidInput
 * error with a fixed opening, the reason and advice; with overwriting off, no folder is refused.
 */
#include "archive/output_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace coralvane::archive {
namespace {

namespace fs = std::filesystem;
using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;

// A user's folders: the current directory root/work/site, an archive in
// root/archives/2024 and a link to it in root/work/site/links.
class OutputDirRemovable : public ::testing::Test {
 protected:
  // The test is skipped before any link is made; saved_ then stays empty, and TearDown leaves the
  // current directory alone.
  void SetUp() override {
    if (platform::IsWindows()) {
      GTEST_SKIP() << "symbolic links need administrator rights on Windows";
    }
    saved_ = fs::current_path();
    fs::create_directories(site());
    WriteFile(archive(), "archive");
    fs::create_directories(site() / "links");
    fs::create_symlink(archive(), site() / "links/site.crlvn");
    fs::create_directory_symlink(site(), root() / "site-link");
    fs::current_path(site());
  }
  void TearDown() override {
    if (!saved_.empty()) fs::current_path(saved_);
  }

  // canonical resolves any link in the temporary path, so the expected paths compare equal to the
  // resolved ones the messages show.
  fs::path root() const { return fs::canonical(tmp_.path()); }
  fs::path site() const { return root() / "work/site"; }
  fs::path archive() const { return root() / "archives/2024/site.crlvn"; }

  TempDir tmp_;
  fs::path saved_;
};

TEST_F(OutputDirRemovable, RefusesTheUsersOwnFolders) {
  struct Case {
    std::string outputDir;
    std::string backupFile;  // empty: the archive by its absolute path
    std::string reason;      // empty: may be cleared
  };
  const std::string current = "it is the current directory";
  const std::string holdsCurrent = "it holds the current directory";
  const std::string holdsArchive = "it holds the backup archive";
  // An empty folder and . both count as the current directory, and the site reached through
  // site-link is still refused; ../../archives/20 shares only a name prefix with the archive's
  // folder and is allowed, and links-out is merely next to the link's folder.
  const std::vector<Case> cases = {
      {".", "", current},
      {"", "", current},
      {site().string(), "", current},
      {"../site/", "", current},
      {"out/../.", "", current},
      {"../../site-link", "", current},
      {"..", "", holdsCurrent},
      {root().string(), "", holdsCurrent},
      {"/", "", holdsCurrent},
      {(root() / "archives/2024").string(), "", holdsArchive},
      {"../../archives", "", holdsArchive},
      {"../../archives/2024/", "../../archives/2024/site.crlvn", holdsArchive},
      // Through the link: the folder it is listed in and the one it leads to.
      {"links", "links/site.crlvn", holdsArchive},
      {"../../archives/2024", "links/site.crlvn", holdsArchive},
      {"out", "", ""},
      {"../other", "", ""},
      {"../../archives/2024/out", "", ""},
      {"../../archives/20", "", ""},
      {"links-out", "links/site.crlvn", ""},
  };
  for (const auto& c : cases) {
    types::Options options;
    options.IsOverwrite = true;
    options.OutputDir = c.outputDir;
    options.BackupFile = c.backupFile.empty() ? archive().string() : c.backupFile;
    auto r = CheckOutputDirRemovable(options);
    const std::string label = "-o '" + c.outputDir + "' archive " + options.BackupFile;
    if (c.reason.empty()) {
      EXPECT_TRUE(r) << label << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r) << label;
    EXPECT_TRUE(r.error().is(ErrorKind::InvalidInput)) << label;
    EXPECT_TRUE(r.error().message.starts_with("error: refusing to clear the output directory "))
        << label << ": " << r.error().message;
    // The reason is matched between a colon and a full stop, so one reason cannot be found inside
    // another.
    EXPECT_NE(r.error().message.find(": " + c.reason + ". "), std::string::npos)
        << label << ": " << r.error().message;

    // Without overwriting, nothing is removed, so nothing is refused.
    options.IsOverwrite = false;
    EXPECT_TRUE(CheckOutputDirRemovable(options)) << label;
  }
}

// A relative folder is quoted as given, followed by its resolved path in parentheses; an absolute
// one is quoted once, with the reason straight after it.
TEST_F(OutputDirRemovable, MessageNamesTheFolderAndTheWayOut) {
  types::Options options;
  options.IsOverwrite = true;
  options.OutputDir = ".";
  options.BackupFile = archive().string();
  auto r = CheckOutputDirRemovable(options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "error: refusing to clear the output directory . (" + site().string() +
                "): it is the current directory. Choose another folder with --outputdir, or "
                "keep its content with --overwrite=no");

  options.OutputDir = site().string();
  r = CheckOutputDirRemovable(options);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("error: refusing to clear the output directory " +
                                            site().string() + ": it is"))
      << r.error().message;
}

}  // namespace
}  // namespace coralvane::archive
