/*
 * Provides helpers for end-to-end tests against a real WordPress site. One function reports why
 * such tests cannot run, and another builds the wp-config.php text from the settings. RunPhp runs
 * a PHP snippet inside a site folder, and the installer copies the packaged WordPress, writes its
 * config and then installs it through RunPhp.
 */
#include "support/wordpress_site.h"

#include <gtest/gtest.h>

#include "support/testutil.h"

namespace coralvane::testing {

namespace fs = std::filesystem;

std::string WordPressUnavailableReason() {
  // Returns at the first missing piece, so the message names only one cause.
  if (platform::FindExecutable("php").empty()) {
    return "php is not installed (scripts/install-deps.sh installs php-cli)";
  }
  if (!fs::exists(fs::path(kDebianWordPressDir) / "wp-settings.php")) {
    return std::string("WordPress is not installed in ") + kDebianWordPressDir +
           " (scripts/install-deps.sh installs the wordpress package)";
  }
  platform::ProcessOptions probe;
  probe.args = {"php", "-r", "echo extension_loaded('mysqli') ? 1 : 0;"};
  auto mysqli = platform::RunProcess(probe);
  if (!mysqli || mysqli->out != "1") return "php has no mysqli (install php-mysql)";
  return "";
}

std::string WordPressConfig(const WordPressSiteSettings& s) {
  std::string text = "<?php\n";
  text += "define( 'DB_NAME', '" + s.dbName + "' );\n";
  text += "define( 'DB_USER', '" + s.dbUser + "' );\n";
  text += "define( 'DB_PASSWORD', '" + s.dbPassword + "' );\n";
  text += "define( 'DB_HOST', '" + s.dbHost + "' );\n";
  text += "define( 'DB_CHARSET', 'utf8mb4' );\n";
  text += "define( 'DB_COLLATE', '' );\n";
  for (const char* key : {"AUTH_KEY", "SECURE_AUTH_KEY", "LOGGED_IN_KEY", "NONCE_KEY", "AUTH_SALT",
                          "SECURE_AUTH_SALT", "LOGGED_IN_SALT", "NONCE_SALT"}) {
    // The keys depend only on the prefix: AUTH_KEY with prefix wp_ becomes 'test-AUTH_KEY-wp_'.
    text += std::string("define( '") + key + "', 'test-" + key + "-" + s.prefix + "' );\n";
  }
  text += "$table_prefix = '" + s.prefix + "';\n";
  text += "define( 'WP_DEBUG', false );\n";
  // The content folder and ABSPATH both point at the folder holding this config, so the site runs
  // from its own copy.
  text += "define( 'WP_CONTENT_DIR', __DIR__ . '/wp-content' );\n";
  text += "if ( ! defined( 'ABSPATH' ) ) {\n\tdefine( 'ABSPATH', __DIR__ . '/' );\n}\n";
  text += "require_once ABSPATH . 'wp-settings.php';\n";
  return text;
}

std::string RunPhp(const fs::path& dir, const std::string& code,
                   const std::vector<std::string>& args) {
  platform::ProcessOptions run;
  // display_errors=stderr keeps PHP warnings out of the returned output, and the args after the
  // code reach the snippet as $argv[1] onward.
  run.args = {"php", "-d", "display_errors=stderr", "-r", code};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.workingDir = dir.string();
  run.timeout = std::chrono::seconds(120);
  auto result = platform::RunProcess(run);
  EXPECT_TRUE(result) << result.error().message;
  // A nonzero exit records a test failure but still returns the output.
  if (!result) return "";
  EXPECT_EQ(result->exitCode, 0) << "php -r " << code << "\nout: " << result->out
                                 << "\nerr: " << result->err;
  return result->out;
}

void InstallWordPress(const fs::path& dir, const WordPressSiteSettings& settings) {
  fs::create_directories(dir);
  // The package links parts of itself to /etc and /var/lib: copy the
  // targets, so the test site is a folder of plain files of its own.
  platform::ProcessOptions copy;
  // -L copies the targets of links instead of the links, and the trailing '/.' copies the folder's
  // contents, hidden files included.
  copy.args = {"cp", "-rL", std::string(kDebianWordPressDir) + "/.", dir.string()};
  auto copied = platform::RunProcess(copy);
  ASSERT_TRUE(copied && copied->exitCode == 0) << (copied ? copied->err : copied.error().message);
  fs::remove(dir / "wp-config.php");
  fs::remove(dir / ".htaccess");
  WriteFile(dir / "wp-config.php", WordPressConfig(settings));
  const std::string host = settings.url.substr(settings.url.find("://") + 3);
  RunPhp(dir,
         "$_SERVER['HTTP_HOST'] = $argv[1]; define('WP_INSTALLING', true);"
         "require 'wp-load.php'; require 'wp-admin/includes/upgrade.php';"
         "$r = wp_install('Test site', 'admin', 'admin@example.com', true, '', 'secret-pw');"
         "update_option('siteurl', $argv[2]); update_option('home', $argv[2]);",
         {host, settings.url});
}

}  // namespace coralvane::testing
