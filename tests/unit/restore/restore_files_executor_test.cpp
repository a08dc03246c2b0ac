/*
 * Tests RestoreFilesExecutor, which moves each section of an unpacked backup from the output
 * directory into the site. Each call reports a count of restored entries, a failure count with
 * messages, or an error. The fixture builds a temporary site and output directory with overwrite
 * on. Each test writes files marked "target" or "backup" into them, so the result shows which side
 * every surviving file came from. Several tests keep one executor and, between calls, change the
 * options or its heldBack, keepOut and protectedPaths members.
 */
#include "restore/restore_files_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace coralvane::restore {
namespace {

namespace fs = std::filesystem;
using coralvane::testing::ReadFile;
using coralvane::testing::TempDir;
using coralvane::testing::WriteFile;

class RestoreFiles : public ::testing::Test {
 protected:
  // Every test starts with overwrite on; tests that check merging turn it off themselves.
  void SetUp() override {
    options_.SitePath = (dir_ / "site").string();
    options_.OutputDir = (dir_ / "coralvane-output").string();
    options_.IsOverwrite = true;
    fs::create_directories(site());
    fs::create_directories(out());
  }

  fs::path site() const { return dir_ / "site"; }
  fs::path out() const { return fs::path(options_.OutputDir); }

  // Collects the executor's notices in notices_ so a test can look for a message; the lambda
  // captures this, so the executor must not outlive the fixture.
  RestoreFilesExecutor executor() {
    RestoreFilesExecutor files(options_);
    files.reporter.write = [this](std::string_view text) { notices_ += text; };
    return files;
  }

  // Every file below the folder, relative, sorted.
  static std::vector<std::string> files(const fs::path& root) {
    std::vector<std::string> found;
    // A missing root gives an empty list rather than an iterator error.
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      // Only files are listed, so an emptied or kept folder leaves no trace in the comparison.
      if (!entry.is_directory()) found.push_back(fs::relative(entry.path(), root).generic_string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  TempDir dir_;
  types::Options options_;
  std::string notices_;
};

// In uploads, the target's coral-vane backups and cache survive the clearing, and so does its
// sites folder on a multisite. old.jpg and coral-vane/other are removed. The backup's own backups
// file is not moved in, so the count is 1, for 2024/new.jpg.
TEST_F(RestoreFiles, UploadsClearTheTargetButKeepItsBackupsCacheAndNetworkSites) {
  for (const char* f : {"old.jpg", "coral-vane/backups/site.crlvn", "coral-vane/cache/c",
                        "sites/2/a.jpg", "coral-vane/other/x"}) {
    WriteFile(site() / "wp-content/uploads" / f, "target");
  }
  WriteFile(out() / "wp-content/uploads/2024/new.jpg", "backup");
  WriteFile(out() / "wp-content/uploads/coral-vane/backups/from-backup.crlvn", "backup");
  options_.IsWpMultisite = true;
  auto result = executor().RestoreUploads();
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(result.count, 1);
  EXPECT_EQ(files(site() / "wp-content/uploads"),
            (std::vector<std::string>{"2024/new.jpg", "coral-vane/backups/site.crlvn",
                                      "coral-vane/cache/c", "sites/2/a.jpg"}));
}

// Neither an existing but empty uploads source nor a missing themes source clears anything, and
// both count 0.
TEST_F(RestoreFiles, EmptySourcesLeaveTheTargetAloneEvenWhenOverwriting) {
  WriteFile(site() / "wp-content/uploads/keep.jpg", "");
  WriteFile(site() / "wp-content/themes/t/style.css", "");
  fs::create_directories(out() / "wp-content/uploads");
  auto restore = executor();
  EXPECT_EQ(restore.RestoreUploads().count, 0);
  EXPECT_EQ(restore.RestoreThemes().count, 0);
  EXPECT_TRUE(fs::exists(site() / "wp-content/uploads/keep.jpg"));
  EXPECT_TRUE(fs::exists(site() / "wp-content/themes/t/style.css"));
}

TEST_F(RestoreFiles, VendorPluginsComeOnlyFromTheSitesOwnCopies) {
  WriteFile(site() / "wp-content/plugins/coral-vane/main.php", "target");
  WriteFile(site() / "wp-content/plugins/coral-vane/only-target.php", "target");
  WriteFile(site() / "wp-content/plugins/old-plugin/x.php", "target");
  WriteFile(out() / "wp-content/plugins/coral-vane/main.php", "backup");
  WriteFile(out() / "wp-content/plugins/coral-vane-pro/pro.php", "backup");
  WriteFile(out() / "wp-content/plugins/akismet/akismet.php", "backup");
  auto result = executor().RestorePlugins();
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(files(site() / "wp-content/plugins"),
            (std::vector<std::string>{"akismet/akismet.php", "coral-vane/main.php",
                                      "coral-vane/only-target.php"}));
  EXPECT_EQ(ReadFile(site() / "wp-content/plugins/coral-vane/main.php"), "backup");
  EXPECT_TRUE(fs::exists(out() / "wp-content/plugins/coral-vane-pro/pro.php"));
}

// Without overwrite, themes merge: keep.php stays and same.php is replaced, for a count of 1. A
// drop-in pass with no backup drop-ins moves nothing and leaves the target's object cache.
TEST_F(RestoreFiles, WithoutOverwriteEverySectionMerges) {
  options_.IsOverwrite = false;
  WriteFile(site() / "wp-content/themes/t/keep.php", "target");
  WriteFile(site() / "wp-content/themes/t/same.php", "target");
  WriteFile(out() / "wp-content/themes/t/same.php", "backup");
  WriteFile(site() / "wp-content/object-cache.php", "target");
  fs::create_directories(out() / "wp-content");
  auto restore = executor();
  EXPECT_EQ(restore.RestoreThemes().count, 1);
  EXPECT_EQ(ReadFile(site() / "wp-content/themes/t/keep.php"), "target");
  EXPECT_EQ(ReadFile(site() / "wp-content/themes/t/same.php"), "backup");
  EXPECT_EQ(restore.RestoreDropins().count, 0);
  EXPECT_TRUE(fs::exists(site() / "wp-content/object-cache.php"));
}

// The wp-content pass clears the stray file and the target's drop-in but keeps the uploads
// subfolder. It moves only index.php, for a count of 1, and leaves the backup's drop-in and the
// held-back dump in the output directory for later passes.
TEST_F(RestoreFiles, WpContentHoldsBackDropInsAndTheDumpThatFollowLater) {
  WriteFile(site() / "wp-content/index.php", "target");
  WriteFile(site() / "wp-content/stale.txt", "target");
  WriteFile(site() / "wp-content/uploads/keep.jpg", "target");
  WriteFile(site() / "wp-content/object-cache.php", "target");
  WriteFile(out() / "wp-content/index.php", "backup");
  WriteFile(out() / "wp-content/advanced-cache.php", "backup");
  WriteFile(out() / "wp-content/coralvane/crlvndb.sql", "dump");
  auto restore = executor();
  restore.heldBack = {"wp-content/coralvane/crlvndb.sql"};
  auto content = restore.RestoreWpContent();
  ASSERT_TRUE(content.ok()) << content.error->message;
  EXPECT_EQ(content.count, 1);
  EXPECT_EQ(files(site() / "wp-content"),
            (std::vector<std::string>{"index.php", "uploads/keep.jpg"}));
  EXPECT_EQ(ReadFile(out() / "wp-content/coralvane/crlvndb.sql"), "dump");

  // What is left now is held back: a second run (a resumed restore) must
  // not clear the target for nothing.
  WriteFile(site() / "wp-content/restored-before.txt", "");
  EXPECT_EQ(restore.RestoreWpContent().count, 0);
  EXPECT_TRUE(fs::exists(site() / "wp-content/restored-before.txt"));

  // Drop-ins: the target's object cache goes even though the backup has none.
  WriteFile(site() / "wp-content/object-cache.php", "target");
  // This pass moves advanced-cache.php, counted once.
  auto dropins = restore.RestoreDropins();
  ASSERT_TRUE(dropins.ok());
  EXPECT_EQ(dropins.count, 1);
  EXPECT_FALSE(fs::exists(site() / "wp-content/object-cache.php"));
  EXPECT_EQ(ReadFile(site() / "wp-content/advanced-cache.php"), "backup");
}

// Mu-plugins keep the site's own files even with overwrite on. The optimizer file is removed yet
// counted, which gives 2 together with tiny.php, and a notice says so.
TEST_F(RestoreFiles, MuPluginsCountTheOptimizerItRemoves) {
  WriteFile(site() / "wp-content/mu-plugins/coral-vane-optimizer.php", "");
  WriteFile(site() / "wp-content/mu-plugins/own.php", "");
  WriteFile(out() / "wp-content/mu-plugins/tiny.php", "backup");
  auto result = executor().RestoreMuPlugins();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.count, 2);
  EXPECT_EQ(files(site() / "wp-content/mu-plugins"),
            (std::vector<std::string>{"own.php", "tiny.php"}));
  EXPECT_NE(notices_.find("Counting coral-vane-optimizer.php as a restored Mu-Plugins file."),
            std::string::npos);
}

// Without wp-root overwrite, entries the site already has stay as they are. So wp-config.php,
// index.php, .maintenance and the existing wp-admin folder keep their target content, and
// wp-admin/new.php is not added. The program's own coralvane, .coral-vane and coralvane-output
// entries are not moved in.
TEST_F(RestoreFiles, WpRootNeverReplacesTheSitesConfigurationCoreFilesOrOwnFiles) {
  WriteFile(site() / "wp-config.php", "target config");
  WriteFile(site() / "index.php", "target index");
  WriteFile(site() / "wp-admin/admin.php", "target admin");
  WriteFile(site() / ".maintenance", "on");
  for (const char* f : {"wp-config.php", "index.php", "wp-admin/admin.php", "wp-admin/new.php",
                        "wp-includes/load.php", ".maintenance", ".coral-vane", "coralvane",
                        "coralvane-output/stale.txt", ".htaccess", "robots.txt"}) {
    WriteFile(out() / f, std::string("backup ") + f);
  }
  auto result = executor().RestoreWpRoot();
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(ReadFile(site() / "wp-config.php"), "target config");
  EXPECT_EQ(ReadFile(site() / "index.php"), "target index");
  EXPECT_EQ(ReadFile(site() / ".maintenance"), "on");
  EXPECT_FALSE(fs::exists(site() / "wp-admin/new.php"));
  EXPECT_FALSE(fs::exists(site() / "coralvane"));
  EXPECT_FALSE(fs::exists(site() / ".coral-vane"));
  EXPECT_FALSE(fs::exists(site() / "coralvane-output"));
  // What the site lacks is completed from the backup.
  EXPECT_EQ(ReadFile(site() / "wp-includes/load.php"), "backup wp-includes/load.php");
  EXPECT_EQ(ReadFile(site() / ".htaccess"), "backup .htaccess");
  EXPECT_EQ(ReadFile(site() / "robots.txt"), "backup robots.txt");
  // The count covers the three entries moved: wp-includes, .htaccess and robots.txt.
  EXPECT_EQ(result.count, 3);
}

// With wp-root overwrite and the output directory inside the site, old.txt and olddir are removed.
// The WordPress files, the .crlvn archive, .maintenance and coralvane stay.
TEST_F(RestoreFiles, WpRootCleanRemovesOnlyWhatIsNotWordPressOrOurs) {
  options_.IsOverwriteWpRoot = true;
  options_.OutputDir = (site() / "coralvane-output").string();
  for (const char* f : {"wp-config.php", "index.php", "old.txt", "olddir/x", "site.crlvn",
                        ".maintenance", "coralvane"}) {
    WriteFile(site() / f, "target");
  }
  WriteFile(out() / "robots.txt", "backup");
  auto result = executor().RestoreWpRoot();
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(files(site()), (std::vector<std::string>{".maintenance", "coralvane", "index.php",
                                                     "robots.txt", "site.crlvn", "wp-config.php"}));
}

// A protected entry of the site root is passed over; the cleaning goes on
// with the entries listed after it.
TEST_F(RestoreFiles, WpRootCleanSkipsAProtectedEntryAndGoesOn) {
  options_.IsOverwriteWpRoot = true;
  for (const char* f : {"wp-config.php", "a-protected/keep.txt", "b-old.txt", "c-olddir/x"}) {
    WriteFile(site() / f, "target");
  }
  WriteFile(out() / "robots.txt", "backup");
  auto restore = executor();
  // Only the first list of ProtectedPaths is filled, with the site's a-protected folder; b-old.txt
  // and c-olddir are still removed.
  restore.protectedPaths = util::ProtectedPaths{{(site() / "a-protected").string()}, {}, {}};
  auto result = restore.RestoreWpRoot();
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(files(site()),
            (std::vector<std::string>{"a-protected/keep.txt", "robots.txt", "wp-config.php"}));
}

// The output directory sits inside wp-content, and the archives sit in uploads and in a root
// subfolder, all listed in keepOut. Clearing uploads, wp-content and the root in turn must spare
// them and the held-back dump. Their sibling files, such as backups/old/notes.txt, are still
// removed.
TEST_F(RestoreFiles, TheOutputDirectoryAndArchiveSurviveEveryClearingWhereverTheyLie) {
  options_.IsOverwriteWpRoot = true;
  options_.OutputDir = (site() / "wp-content/tmp/coralvane-output").string();
  const fs::path archive = site() / "wp-content/uploads/backup.crlvn";
  const fs::path rootArchive = site() / "backups/old/backup.crlvn";
  WriteFile(archive, "archive");
  WriteFile(rootArchive, "another");
  WriteFile(site() / "wp-content/uploads/old.jpg", "target");
  WriteFile(site() / "wp-content/old.txt", "target");
  WriteFile(site() / "backups/old/notes.txt", "target");
  WriteFile(out() / "wp-content/uploads/new.jpg", "backup");
  WriteFile(out() / "wp-content/other.txt", "backup");
  WriteFile(out() / "wp-content/coralvane-backups/crlvndb.sql", "dump");
  WriteFile(out() / "robots.txt", "backup");
  auto restore = executor();
  restore.keepOut = {options_.OutputDir, archive.string(), rootArchive.string()};
  restore.heldBack = {"wp-content/coralvane-backups/crlvndb.sql"};
  // Runs the three sections in turn on one executor through member-function pointers.
  for (auto section :
       {&RestoreFilesExecutor::RestoreUploads, &RestoreFilesExecutor::RestoreWpContent,
        &RestoreFilesExecutor::RestoreWpRoot}) {
    auto result = (restore.*section)();
    ASSERT_TRUE(result.ok()) << result.error->message;
  }
  EXPECT_EQ(ReadFile(archive), "archive");
  EXPECT_EQ(ReadFile(rootArchive), "another");
  EXPECT_EQ(ReadFile(out() / "wp-content/coralvane-backups/crlvndb.sql"), "dump");
  EXPECT_EQ(ReadFile(site() / "wp-content/uploads/new.jpg"), "backup");
  EXPECT_EQ(ReadFile(site() / "robots.txt"), "backup");
  for (const char* gone :
       {"wp-content/uploads/old.jpg", "wp-content/old.txt", "backups/old/notes.txt"}) {
    EXPECT_FALSE(fs::exists(site() / gone)) << gone;
  }
}

// A folder named db.php in the target makes that one move fail. The result stays ok, counting 1
// moved and 1 failed, with a message naming db.php. The unmoved file stays in the output
// directory.
TEST_F(RestoreFiles, DropInsThatCannotBeMovedAreCountedAndTheRestGoOn) {
  WriteFile(out() / "wp-content/db.php", "backup db");
  WriteFile(out() / "wp-content/object-cache.php", "backup cache");
  // A folder in the way of one drop-in.
  WriteFile(site() / "wp-content/db.php/inside", "site's");
  options_.IsOverwrite = false;
  auto result = executor().RestoreDropins();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.count, 1);
  EXPECT_EQ(result.failed, 1);
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_NE(result.failures[0].find("db.php"), std::string::npos) << result.failures[0];
  EXPECT_EQ(ReadFile(site() / "wp-content/object-cache.php"), "backup cache");
  EXPECT_EQ(ReadFile(out() / "wp-content/db.php"), "backup db");
}

// With the fixture's coralvane-output directory the emptied themes source folder is removed; with
// an output directory named mine the same restore leaves it in place.
TEST_F(RestoreFiles, OnlyTheProgramsOwnOutputDirectoryIsRemovedWhenEmptied) {
  WriteFile(out() / "wp-content/themes/t/a.php", "");
  EXPECT_EQ(executor().RestoreThemes().count, 1);
  EXPECT_FALSE(fs::exists(out() / "wp-content/themes"));

  options_.OutputDir = (dir_ / "mine").string();
  WriteFile(out() / "wp-content/themes/t/b.php", "");
  EXPECT_EQ(executor().RestoreThemes().count, 1);
  EXPECT_TRUE(fs::exists(out() / "wp-content/themes"));
}

// IsOnlyPlugins leaves themes at 0 while plugins move. After that, IsSkipThemes alone also skips
// themes and leaves the source file untouched. The same executor sees both option changes.
TEST_F(RestoreFiles, FiltersLeaveSectionsOut) {
  WriteFile(out() / "wp-content/themes/t/a.php", "");
  WriteFile(out() / "wp-content/plugins/p/a.php", "");
  options_.IsOnlyPlugins = true;
  auto restore = executor();
  EXPECT_EQ(restore.RestoreThemes().count, 0);
  EXPECT_EQ(restore.RestorePlugins().count, 1);
  options_.IsOnlyPlugins = false;
  options_.IsSkipThemes = true;
  EXPECT_EQ(restore.RestoreThemes().count, 0);
  EXPECT_TRUE(fs::exists(out() / "wp-content/themes/t/a.php"));
}

// A protected site root makes RestoreWpRoot fail, naming the path in generic form, before anything
// is removed or moved.
TEST_F(RestoreFiles, AProtectedSiteIsNeitherClearedNorWrittenInto) {
  WriteFile(site() / "wp-config.php", "target");
  WriteFile(site() / "old.txt", "target");
  WriteFile(out() / "robots.txt", "backup");
  options_.IsOverwriteWpRoot = true;
  auto restore = executor();
  restore.protectedPaths = util::ProtectedPaths{{site().string()}, {}, {}};
  auto result = restore.RestoreWpRoot();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->message, "restoreWpRoot: protected path: " + site().generic_string());
  EXPECT_TRUE(fs::exists(site() / "old.txt"));
  EXPECT_FALSE(fs::exists(site() / "robots.txt"));

  // A section folder that is protected is neither cleared nor moved into.
  const std::string themes = (site() / "wp-content/themes").generic_string();
  WriteFile(site() / "wp-content/themes/own/style.css", "target");
  WriteFile(out() / "wp-content/themes/t/style.css", "backup");
  // With themes protected, the overwrite run fails in removeDir and the merging run fails in
  // moveDir. Either way the site's own theme stays and the backup's is not moved in.
  restore.protectedPaths = util::ProtectedPaths{{themes}, {}, {}};
  auto cleared = restore.RestoreThemes();
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error->message, "restoreThemes: removeDir: protected path: " + themes);
  options_.IsOverwrite = false;
  auto moved = restore.RestoreThemes();
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error->message, "restoreThemes: moveDir: protected path: " + themes);
  EXPECT_TRUE(fs::exists(site() / "wp-content/themes/own/style.css"));
  EXPECT_FALSE(fs::exists(site() / "wp-content/themes/t"));
}

}  // namespace
}  // namespace coralvane::restore
