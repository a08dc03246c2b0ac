// A whole restore into a real WordPress: a second, different WordPress site
// (its own URL and table prefix) is packed into an archive and restored
// into the first with the program; PHP then checks the data and a PHP
// server shows the restored site.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "support/archive_writer.h"
#include "support/background_process.h"
#include "support/test_database.h"
#include "support/testutil.h"
#include "support/wordpress_site.h"
#include "wpcore/installation.h"

namespace coralvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBackupUrl = "https://backup.example.org";
constexpr const char* kBackupPrefix = "bak_";
constexpr const char* kTargetPrefix = "tgt_";

// Writes the tables of the prefix as a dump of the backup's format: one
// statement a line, the prefix of table names and of option names and
// meta keys replaced by their placeholders, every value a quoted literal.
constexpr const char* kDumpScript = R"php(
require 'wp-load.php';
global $wpdb;
$prefix = $argv[1];
$escape = function ($v) {
  return strtr($v, ["\\" => "\\\\", "\0" => "\\0", "\n" => "\\n", "\r" => "\\r", "\t" => "\\t",
                    "\x1a" => "\\Z", "\x08" => "\\b", '"' => '\\"', "'" => "\\'"]);
};
$out = '';
foreach ($wpdb->get_col($wpdb->prepare('SHOW TABLES LIKE %s', $wpdb->esc_like($prefix) . '%')) as $table) {
  $short = substr($table, strlen($prefix));
  $create = $wpdb->get_row("SHOW CREATE TABLE `$table`", ARRAY_N)[1];
  $create = str_replace("`$table`", "`{CRLVN_TMP_PREFIX}$short`", $create);
  $out .= "DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}$short`;\n";
  $out .= str_replace("\n", ' ', $create) . ";\n";
  foreach ($wpdb->get_results("SELECT * FROM `$table`", ARRAY_A) as $row) {
    $values = [];
    foreach ($row as $column => $value) {
      if ($value === null) { $values[] = "'{CRLVN_NULL}'"; continue; }
      if (($column === 'option_name' || $column === 'meta_key') && str_starts_with($value, $prefix)) {
        $value = '{CRLVN_FINAL_PREFIX}' . substr($value, strlen($prefix));
      }
      $values[] = "'" . $escape($value) . "'";
    }
    $out .= "INSERT INTO `{CRLVN_TMP_PREFIX}$short` VALUES (" . implode(',', $values) . ");\n";
  }
}
echo $out;
)php";

// Content that holds the backup's URL in plain text, in serialized option
// and meta values and in a base64 raw-HTML block.
constexpr const char* kContentScript = R"php(
require 'wp-load.php';
$url = $argv[1];
$html = base64_encode('<a href="' . $url . '/raw-html-link/">raw</a>');
$post = wp_insert_post(['post_title' => 'Restored post', 'post_status' => 'publish',
  'post_content' => "<p>Visit <a href=\"$url/hello/\">$url/hello/</a></p>[vc_raw_html]{$html}[/vc_raw_html]"]);
update_post_meta($post, 'links', ['home' => $url, 'nested' => ['img' => "$url/wp-content/uploads/a.jpg"]]);
update_option('backup_settings', ['site' => $url, 'count' => 3, 'ok' => true, 'list' => [$url . '/x']]);
update_option('blogname', 'Backup site');
update_option('template', 'plain');
update_option('stylesheet', 'plain');
)php";

// The site's URL in the forms that other tools store it in, each made from
// the URL the way they make it: block-editor JSON and a page builder's meta
// value with escaped slashes, a URL-encoded share link, a scheme-less asset,
// an http link, and JSON inside a serialized option.
constexpr const char* kFormsFunctions = R"php(
function forms_host($url) { return substr($url, strpos($url, '//') + 2); }
function forms_content($url) {
  $json = str_replace('/', '\/', $url);
  $host = forms_host($url);
  return "<!-- wp:image {\"url\":\"$json\/wp-content\/uploads\/forms.jpg\"} -->\n"
    . "<figure class=\"wp-block-image\"><img src=\"$url/wp-content/uploads/forms.jpg\"/></figure>\n"
    . "<!-- /wp:image -->\n"
    . '<p><a href="https://share.example/?u=' . rawurlencode("$url/hello/") . "\">share</a></p>\n"
    . "<p><img src=\"//$host/wp-content/uploads/asset.png\"></p>\n"
    . "<p><a href=\"http://$host/insecure/\">insecure</a></p>";
}
function forms_meta($url) {
  return json_encode([['elType' => 'section',
    'settings' => ['background_image' => ['url' => "$url/wp-content/uploads/bg.jpg"]]]]);
}
function forms_settings($url) {
  return ['json' => json_encode(['u' => "$url/x"]), 'schemeless' => '//' . forms_host($url) . '/y'];
}
)php";

// Adds the forms post, its page-builder meta value and the option; written
// around WordPress's slashing, so every byte is stored as made. Prints the
// post's ID.
constexpr const char* kFormsScript = R"php(
require 'wp-load.php';
global $wpdb;
$url = $argv[1];
$post = wp_insert_post(['post_title' => 'Forms post', 'post_status' => 'publish',
  'post_content' => 'forms']);
$wpdb->update($wpdb->posts, ['post_content' => forms_content($url)], ['ID' => $post]);
$wpdb->insert($wpdb->postmeta, ['post_id' => $post, 'meta_key' => '_builder_data',
  'meta_value' => forms_meta($url)]);
update_option('forms_settings', forms_settings($url));
echo $post;
)php";

// Checks the forms content after a restore from $argv[1] to $argv[2]:
// "exact" expects the old URL replaced where it stands exactly and
// nothing else changed, "forms" every form of it turned into the same
// form of the new URL, and the JSON still read by PHP. Prints "OK" or
// what differs.
constexpr const char* kFormsCheckScript = R"php(
$_SERVER['HTTP_HOST'] = forms_host($argv[2]);
require 'wp-load.php';
global $wpdb;
[$old, $new, $mode, $post] = [$argv[1], $argv[2], $argv[3], (int) $argv[4]];
$forms = $mode === 'forms';
$bad = [];
$content = $wpdb->get_var($wpdb->prepare("SELECT post_content FROM $wpdb->posts WHERE ID = %d", $post));
$meta = $wpdb->get_var($wpdb->prepare(
  "SELECT meta_value FROM $wpdb->postmeta WHERE post_id = %d AND meta_key = '_builder_data'", $post));
if ($content !== ($forms ? forms_content($new) : str_replace($old, $new, forms_content($old))))
  $bad[] = "post_content: $content";
if ($meta !== forms_meta($forms ? $new : $old)) $bad[] = "meta: $meta";
if (get_option('forms_settings') !== forms_settings($forms ? $new : $old))
  $bad[] = 'forms_settings: ' . var_export(get_option('forms_settings'), true);
$image = parse_blocks($content)[0]['attrs']['url'] ?? null;
if ($image !== ($forms ? $new : $old) . '/wp-content/uploads/forms.jpg') $bad[] = "block url: $image";
$base = ($forms ? $new : $old);
if ((json_decode($meta, true)[0]['settings']['background_image']['url'] ?? null)
    !== "$base/wp-content/uploads/bg.jpg") $bad[] = "meta does not decode";
if ((json_decode(get_option('forms_settings')['json'] ?? '', true)['u'] ?? null) !== "$base/x")
  $bad[] = 'the JSON in forms_settings does not decode';
echo $bad ? implode("\n", $bad) . "\n" : "OK\n";
)php";

// Checks the restored site from inside WordPress; prints one line per
// finding and "OK" at the end.
constexpr const char* kCheckScript = R"php(
$_SERVER['HTTP_HOST'] = $argv[2];
require 'wp-load.php';
global $wpdb;
$bad = 0;
foreach ([$wpdb->options => 'option_value', $wpdb->postmeta => 'meta_value',
          $wpdb->usermeta => 'meta_value'] as $table => $column) {
  foreach ($wpdb->get_col("SELECT `$column` FROM `$table`") as $value) {
    if (is_serialized($value) && @unserialize($value) === false && $value !== 'b:0;') {
      echo "broken serialized value in $table: $value\n"; $bad++;
    }
  }
}
$settings = get_option('backup_settings');
if (!is_array($settings) || $settings['site'] !== $argv[1]) { echo "backup_settings not rewritten\n"; $bad++; }
echo 'siteurl=', get_option('siteurl'), "\n", 'home=', get_option('home'), "\n";
echo 'blogname=', get_option('blogname'), "\n";
echo 'caps=', count((array) get_user_meta(1, $wpdb->prefix . 'capabilities', true)), "\n";
echo $bad ? "FAILED\n" : "OK\n";
)php";

// The status line and body of a GET, fetched with PHP.
constexpr const char* kFetchScript = R"php(
$context = stream_context_create(['http' => ['ignore_errors' => true, 'timeout' => 60]]);
$body = @file_get_contents($argv[1], false, $context);
echo ($http_response_header[0] ?? 'no response'), "\n", $body;
)php";

std::string fetch(const fs::path& dir, const std::string& url) {
  // The server needs a moment to listen.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::string page = RunPhp(dir, kFetchScript, {url});
    if (!page.starts_with("no response")) return page;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "no response";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every file and folder of a tree with its size and modification time.
using Snapshot = std::map<std::string, std::pair<uintmax_t, fs::file_time_type>>;
Snapshot snapshot(const fs::path& root) {
  Snapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const uintmax_t size = entry.is_regular_file() ? entry.file_size() : 0;
    files[fs::relative(entry.path(), root).string()] = {size, entry.last_write_time()};
  }
  return files;
}

// The paths that differ between two snapshots, one a line.
std::string changes(const Snapshot& before, const Snapshot& after) {
  std::string changed;
  for (const auto& [path, facts] : before) {
    auto now = after.find(path);
    if (now == after.end()) {
      changed += "removed " + path + "\n";
    } else if (now->second != facts) {
      changed += "changed " + path + "\n";
    }
  }
  for (const auto& [path, facts] : after) {
    if (!before.contains(path)) changed += "added " + path + "\n";
  }
  return changed;
}

TEST(WordPressRestore, RestoresAnotherSiteIntoARealWordPress) {
  if (const std::string reason = WordPressUnavailableReason(); !reason.empty()) {
    GTEST_SKIP() << "WordPress round trip skipped: " << reason;
  }
  CliSandbox sandbox;
  TestDatabase targetDb;
  TestDatabase backupDb;
  const int port = FreeLoopbackPort();
  const std::string targetUrl = "http://127.0.0.1:" + std::to_string(port);
  const auto settings = [](const TestDatabase& db, const char* prefix, const std::string& url) {
    const types::Options tcp = db.TcpOptions();
    return WordPressSiteSettings{tcp.DbName, tcp.DbUser, tcp.DbPassword, tcp.DbHost, prefix, url};
  };

  // The site the backup comes from, with content full of its URL.
  const fs::path source = sandbox.workDir() / "source";
  InstallWordPress(source, settings(backupDb, kBackupPrefix, kBackupUrl));
  RunPhp(source, kContentScript, {kBackupUrl});
  const std::string formsPost =
      RunPhp(source, std::string(kFormsFunctions) + kFormsScript, {kBackupUrl});
  const std::string dump = RunPhp(source, kDumpScript, {kBackupPrefix});
  ASSERT_TRUE(contains(dump, "{CRLVN_FINAL_PREFIX}capabilities")) << dump.substr(0, 2000);

  // The target, with its own URL, prefix and configuration.
  const fs::path site = sandbox.workDir() / "site";
  InstallWordPress(site, settings(targetDb, kTargetPrefix, targetUrl));
  const std::string targetConfig = ReadFile(site / "wp-config.php");

  ArchiveWriter writer;
  writer.Blog()["siteUrl"] = kBackupUrl;
  writer.Blog()["homeUrl"] = kBackupUrl;
  writer.Blog()["prefix"] = kBackupPrefix;
  writer.Blog()["wpVersion"] = "6.1";
  writer.Blog()["wpBakeryActive"] = true;
  // The backup's own configuration and core files must never replace the
  // target's; its other files come along.
  writer.AddFile("crlvn_a_wp-config.php", ReadFile(source / "wp-config.php"));
  writer.AddFile("crlvn_a_index.php", "<?php // the backup's index\n");
  writer.AddFile("crlvn_a_robots.txt", "User-agent: *\n");
  writer.AddFile("crlvn_u_2024/01/photo.txt", "photo", true);
  writer.AddFile("crlvn_p_backup-extra/backup-extra.php", "<?php // plugin\n", true);
  // The backup's theme: the restored site renders only when it came along.
  writer.AddFile("crlvn_t_plain/style.css", "/*\nTheme Name: Plain\n*/\n");
  writer.AddFile("crlvn_t_plain/index.php",
                 "<html><body><h1><?php bloginfo('name'); ?></h1>\n"
                 "<?php while (have_posts()) { the_post(); the_title('<h2>', '</h2>'); "
                 "the_content(); } ?>\n<a href=\"<?php echo home_url('/'); ?>\">home</a>"
                 "</body></html>\n",
                 true);
  // The same files with a dump that fails, for the run that must change
  // nothing.
  ArchiveWriter broken = writer;
  writer.AddDatabase(dump, true, "crlvn_c_coralvane-backups/crlvndb.sql");
  const fs::path archive = sandbox.workDir() / "backup.crlvn";
  writer.WriteTo(archive);

  const std::string output = (sandbox.workDir() / "coralvane-output").string();
  const std::vector<std::string> restore = {"restore",     "--yes",       "--path",
                                            site.string(), "--db-prefix", kTargetPrefix,
                                            "--outputdir", output};

  // Runs that fail leave every file of the site as it was, out of
  // maintenance mode: a wrong password with the URL given, so that nothing
  // else asks the database first, and a dump whose last table fails.
  const auto untouched = snapshot(site);
  // The site's own tables; a failed import leaves its temporary ones for
  // the next run to clear.
  auto liveTables = [&] {
    std::vector<std::string> live;
    for (const auto& table : targetDb.Tables()) {
      if (!table.starts_with("crlvntmp_")) live.push_back(table);
    }
    return live;
  };
  const std::vector<std::string> targetTables = liveTables();
  std::vector<std::string> wrongPassword = restore;
  wrongPassword.insert(wrongPassword.end(),
                       {"--db-password", "wrong", "--site-url", targetUrl, archive.string()});
  auto r = sandbox.Run(wrongPassword);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "error: cannot connect to the database of " + site.string() +
                                 "/wp-config.php (DB_HOST "))
      << r.out;
  EXPECT_TRUE(contains(r.out, "): access denied; override with --db-host / --db-user / "
                              "--db-password\n"))
      << r.out;
  EXPECT_EQ(changes(untouched, snapshot(site)), "");

  broken.AddDatabase(dump + "INSERT INTO `{CRLVN_TMP_PREFIX}missing` VALUES ('1');\n", true,
                     "crlvn_c_coralvane-backups/crlvndb.sql");
  const fs::path brokenArchive = sandbox.workDir() / "broken.crlvn";
  broken.WriteTo(brokenArchive);
  std::vector<std::string> failing = restore;
  failing.push_back(brokenArchive.string());
  r = sandbox.Run(failing);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Error 1146")) << r.out;
  EXPECT_EQ(changes(untouched, snapshot(site)), "");
  EXPECT_EQ(liveTables(), targetTables);

  std::vector<std::string> good = restore;
  good.push_back(archive.string());
  r = sandbox.Run(good);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Restore: Restoration completed successfully - Elapsed time: "))
      << r.out;
  EXPECT_TRUE(contains(r.out, "Restoring Media files : 1 files restored")) << r.out;

  EXPECT_EQ(ReadFile(site / "wp-config.php"), targetConfig);
  EXPECT_NE(ReadFile(site / "index.php"), "<?php // the backup's index\n");
  EXPECT_EQ(ReadFile(site / "robots.txt"), "User-agent: *\n");
  EXPECT_EQ(ReadFile(site / "wp-content/uploads/2024/01/photo.txt"), "photo");
  EXPECT_TRUE(fs::exists(site / "wp-content/plugins/backup-extra/backup-extra.php"));
  EXPECT_FALSE(fs::exists(site / ".maintenance"));
  // The dump never enters the site, and the output directory is used up.
  EXPECT_FALSE(fs::exists(site / "wp-content/coralvane-backups"));
  if (fs::exists(sandbox.workDir() / "coralvane-output")) {
    std::string left;
    for (const auto& e : fs::recursive_directory_iterator(sandbox.workDir() / "coralvane-output")) {
      left += e.path().string() + "\n";
    }
    ADD_FAILURE() << "left in the output directory:\n" << left;
  }

  // Without --url-forms only the exact URL changes, and the other forms are
  // reported after the closing line.
  const std::string formsCheck = std::string(kFormsFunctions) + kFormsCheckScript;
  EXPECT_EQ(RunPhp(site, formsCheck, {kBackupUrl, targetUrl, "exact", formsPost}), "OK\n");
  // WordPress's own first posts, installed over http, add theirs to the
  // http form.
  const std::string closing = r.out.substr(r.out.find("Restoration completed successfully"));
  for (const char* line :
       {" rows still hold the old host with the other scheme (http://backup.example.org): use "
        "--url-forms to replace them\n",
        "\nRestore: 2 values in 2 rows still hold the old host without a scheme "
        "(//backup.example.org): use --url-forms to replace them\n",
        "\nRestore: 3 values in 3 rows still hold the old host JSON-escaped "
        "(https:\\/\\/backup.example.org): use --url-forms to replace them\n",
        "\nRestore: 1 value in 1 row still holds the old host URL-encoded "
        "(https%3A%2F%2Fbackup.example.org): use --url-forms to replace it\n"}) {
    EXPECT_TRUE(contains(closing, line)) << line << "\nin:\n" << r.out;
  }

  // With it every form becomes the same form of the target's URL, and
  // nothing of the old host is left.
  std::vector<std::string> withForms = restore;
  withForms.insert(withForms.end(), {"--url-forms", archive.string()});
  r = sandbox.Run(withForms);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "still hold")) << r.out;
  EXPECT_EQ(RunPhp(site, formsCheck, {kBackupUrl, targetUrl, "forms", formsPost}), "OK\n");

  const std::string checked =
      RunPhp(site, kCheckScript, {targetUrl, "127.0.0.1:" + std::to_string(port)});
  EXPECT_TRUE(contains(checked, "siteurl=" + targetUrl + "\n")) << checked;
  EXPECT_TRUE(contains(checked, "home=" + targetUrl + "\n")) << checked;
  EXPECT_TRUE(contains(checked, "blogname=Backup site\n")) << checked;
  EXPECT_TRUE(contains(checked, "caps=1\n")) << checked;
  EXPECT_TRUE(checked.ends_with("OK\n")) << checked;

  BackgroundProcess server;
  ASSERT_TRUE(server.Start({"php", "-d", "sendmail_path=/bin/true", "-S",
                            "127.0.0.1:" + std::to_string(port), "-t", site.string()},
                           (sandbox.workDir() / "php-server.log").string()));
  const std::string page = fetch(site, targetUrl + "/");
  EXPECT_TRUE(contains(page.substr(0, page.find('\n')), " 200 ")) << page.substr(0, 3000);
  EXPECT_TRUE(contains(page, targetUrl + "/hello/")) << page.substr(0, 3000);
  EXPECT_TRUE(contains(page, "Backup site")) << page.substr(0, 3000);
  EXPECT_FALSE(contains(page, "backup.example.org")) << page.substr(0, 3000);
  // The forms post renders with the target's URL in each form.
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string post = fetch(site, targetUrl + "/?p=" + formsPost);
  for (const std::string& part :
       {"src=\"" + targetUrl + "/wp-content/uploads/forms.jpg\"",
        "?u=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "%2Fhello%2F",
        "src=\"//" + host + "/wp-content/uploads/asset.png\"",
        "href=\"" + targetUrl + "/insecure/\""}) {
    EXPECT_TRUE(contains(post, part)) << part << "\n" << post.substr(0, 3000);
  }
  EXPECT_FALSE(contains(post, "backup.example.org")) << post.substr(0, 3000);
  if (HasFailure()) {
    std::cerr << "server log:\n" << ReadFile(sandbox.workDir() / "php-server.log") << "\n";
  }

  // Maintenance mode shows WordPress's maintenance page, and ends by itself
  // ten minutes after the time in the file, as WordPress's own updates do:
  // a restore that died does not keep the site down for good.
  wpcore::SwitchOnOffMaintenanceMode(site.string(), wpcore::MaintenanceMode::on);
  const std::string maintenance = fetch(site, targetUrl + "/");
  EXPECT_TRUE(contains(maintenance.substr(0, maintenance.find('\n')), " 503 "))
      << maintenance.substr(0, 500);
  WriteFile(site / ".maintenance",
            wpcore::MaintenanceContent(std::chrono::system_clock::now() - std::chrono::hours(2)));
  const std::string stale = fetch(site, targetUrl + "/");
  EXPECT_TRUE(contains(stale.substr(0, stale.find('\n')), " 200 ")) << stale.substr(0, 500);
  wpcore::SwitchOnOffMaintenanceMode(site.string(), wpcore::MaintenanceMode::off);
  server.Stop();
}

}  // namespace
}  // namespace coralvane::testing
