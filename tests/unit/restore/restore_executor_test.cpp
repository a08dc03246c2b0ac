/*
 * Tests the restore executor's confirmation text and the check that a --site-url hostname fits a
 * dockerize site found from the site path. The confirmation cases build one executor, then change
 * its options and sources, and expect each later confirmText call to follow those changes. The
 * hostname cases use a temporary site tree whose .env names the site URL.
 */
#include "restore/restore_executor.h"

#include <gtest/gtest.h>

#include <string>

#include "support/testutil.h"

namespace coralvane::restore {
namespace {

using coralvane::testing::TempDir;

// Substring check, used where only part of the confirmation text is fixed by the options.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(RestoreConfirmText, ShowsTheRemovalNotesAndTheDatabaseOnlyWhenItIsRestored) {
  types::Metadata metadata;
  metadata.WpVersion = "6.4.2";
  metadata.SiteUrl = "https://old.example.com";
  types::Options options;
  options.IsOverwrite = true;
  options.IsOverwriteDb = true;
  options.IsOverwriteWpRoot = true;
  options.SiteUrl = "https://new.example.org";
  options.DbName = "wpdb";
  RestoreExecutor executor(options);

  // With overwrite, database overwrite and wp-root overwrite all on, the text lists every removal
  // note and then the new site URL. A summary follows with the backup's URL and the database name,
  // and the text ends with a rule of 80 dashes.
  const std::string all = executor.confirmText(metadata);
  EXPECT_TRUE(
      all.starts_with("\nThis action will restore the backup. Continuing will overwrite "
                      "the existing data.\n * Files and directories will be completely "
                      "removed.\n * The Database tables that are not in the backup will "
                      "be removed.\n * Contents in the WordPress root path that are not "
                      "in the backup will be removed.\n * The site URL in the backup "
                      "will be replaced with:\n   https://new.example.org\n"))
      << all;
  EXPECT_TRUE(contains(all, " * Backup Site URL          : https://old.example.com\n"));
  EXPECT_TRUE(contains(all, " * Database Name            : wpdb\n"));
  EXPECT_TRUE(all.ends_with(std::string(80, '-') + "\n"));

  // Skipping the database file drops the table-removal note, the URL replacement and the summary,
  // so the text ends right after the wp-root note with no newline.
  options.IsSkipDbFile = true;
  EXPECT_EQ(executor.confirmText(metadata),
            "\nThis action will restore the backup. Continuing will overwrite the existing data."
            "\n * Files and directories will be completely removed.\n * Contents in the "
            "WordPress root path that are not in the backup will be removed.");
  // Without overwrite only the opening sentence is left, trailing space included.
  options.IsOverwrite = false;
  EXPECT_EQ(executor.confirmText(metadata), "\nThis action will restore the backup. ");
}

TEST(RestoreConfirmText, ShowsTheSitesOwnPrefixWhenTheImportUsesAnother) {
  types::Metadata metadata;
  types::Options options;
  options.DbPrefix = "bak_";
  RestoreExecutor executor(options);
  // The site's own prefix line, naming the config file it came from, appears only while it differs
  // from the import prefix.
  executor.sources.configPath = "/srv/site/wp-config.php";
  executor.sources.configPrefix = "wp_";
  EXPECT_TRUE(
      contains(executor.confirmText(metadata),
               " * Database Prefix          : bak_\n"
               " * Site's Prefix            : wp_ (table_prefix in /srv/site/wp-config.php)\n"));
  executor.sources.configPrefix = "bak_";
  EXPECT_FALSE(contains(executor.confirmText(metadata), "Site's Prefix"));
}

TEST(ValidateSiteUrlHostname, OnlyADockerSiteOfAnotherHostStopsTheRestore) {
  TempDir dir;
  const std::string site = dir.str() + "/coralvane/sites/shop.test";
  coralvane::testing::WriteFile(dir / "coralvane/sites/shop.test/.env",
                                "SITE_URL=https://shop.test\n");
  types::Options options;
  options.SitePath = site + "/www";
  // An empty URL passes, and so does a URL whose hostname matches apart from the port or letter
  // case.
  EXPECT_TRUE(validateSiteUrlHostnameMatchesPath(options, "", "coralvane"));
  EXPECT_TRUE(validateSiteUrlHostnameMatchesPath(options, "https://shop.test:8443", "coralvane"));
  // The same host in capitals.
  EXPECT_TRUE(validateSiteUrlHostnameMatchesPath(options, "https://SHOP.Test", "coralvane"));
  // A different hostname fails with a message naming both hosts and the URL to use instead.
  auto other = validateSiteUrlHostnameMatchesPath(options, "https://other.test", "coralvane");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            "error: Site URL hostname 'other.test' does not match the dockerize site URL hostname "
            "'shop.test' from .env file.\nWhen restoring to a dockerize site, the --site-url "
            "hostname must match the site's configured URL.\nEither use "
            "--site-url=https://shop.test or remove the --site-url flag to auto-detect.");
  // With the site path outside the tree holding the .env, any hostname passes.
  options.SitePath = dir.str() + "/elsewhere";
  EXPECT_TRUE(validateSiteUrlHostnameMatchesPath(options, "https://other.test", "coralvane"));
}

}  // namespace
}  // namespace coralvane::restore
