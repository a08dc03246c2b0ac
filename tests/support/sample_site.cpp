/*
 * Builds, in memory, a sample PHP site archive for tests. It covers root files, a theme, a plugin
 * with a large JSON file, uploads, a language file and an SQL dump whose table names and some
 * values hold placeholder prefixes. SamplePng makes a small real PNG with zlib, and
 * SampleSiteArchive adds every file to an ArchiveWriter with one fixed modified time, some
 * compressed and some stored, then adds the dump.
 */
#include "support/sample_site.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace coralvane::testing {

namespace {

constexpr uint32_t sampleTime = 1714560000;  // 2024-05-01 10:40:00 UTC

// Most significant byte first: 0x01020304 is written as the bytes 01 02 03 04.
void appendBigEndian32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Chunk layout: the data length (the type not counted), then the type, the data and a CRC-32
// computed over type and data together.
void appendPngChunk(std::string& out, const std::string& type, const std::string& data) {
  appendBigEndian32(out, static_cast<uint32_t>(data.size()));
  std::string body = type + data;
  out += body;
  appendBigEndian32(out,
                    static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

std::string rootIndex() {
  return "<?php\n"
         "/**\n"
         " * Front to the site. Loads the environment and the theme.\n"
         " */\n"
         "define( 'WP_USE_THEMES', true );\n"
         "require __DIR__ . '/wp-blog-header.php';\n";
}

std::string blogHeader() {
  return "<?php\n"
         "if ( ! isset( $wp_did_header ) ) {\n"
         "\t$wp_did_header = true;\n"
         "\trequire_once __DIR__ . '/wp-load.php';\n"
         "\twp();\n"
         "\trequire_once ABSPATH . WPINC . '/template-loader.php';\n"
         "}\n";
}

std::string htaccess() {
  return "# BEGIN WordPress\n"
         "<IfModule mod_rewrite.c>\n"
         "RewriteEngine On\n"
         "RewriteBase /\n"
         "RewriteRule ^index\\.php$ - [L]\n"
         "RewriteCond %{REQUEST_FILENAME} !-f\n"
         "RewriteCond %{REQUEST_FILENAME} !-d\n"
         "RewriteRule . /index.php [L]\n"
         "</IfModule>\n"
         "# END WordPress\n";
}

std::string themeStyle() {
  return "/*\n"
         "Theme Name: Coral Lite\n"
         "Author: Sample Studio\n"
         "Version: 1.2.0\n"
         "Text Domain: coral-lite\n"
         "*/\n"
         "body { margin: 0; font-family: Georgia, serif; color: #1d2b36; }\n"
         ".site-header { background: #ff7f50; padding: 1.5rem 2rem; }\n"
         ".site-title a { color: #fff; text-decoration: none; }\n"
         ".entry-content img { max-width: 100%; height: auto; }\n";
}

std::string themeFunctions() {
  return "<?php\n"
         "add_action( 'after_setup_theme', function () {\n"
         "\tadd_theme_support( 'title-tag' );\n"
         "\tadd_theme_support( 'post-thumbnails' );\n"
         "\tregister_nav_menus( array( 'primary' => __( 'Primary', 'coral-lite' ) ) );\n"
         "} );\n"
         "add_action( 'wp_enqueue_scripts', function () {\n"
         "\twp_enqueue_style( 'coral-lite', get_stylesheet_uri(), array(), '1.2.0' );\n"
         "} );\n";
}

std::string themeIndex() {
  return "<?php get_header(); ?>\n"
         "<main class=\"site-main\">\n"
         "<?php while ( have_posts() ) : the_post(); ?>\n"
         "\t<article <?php post_class(); ?>>\n"
         "\t\t<h2><a href=\"<?php the_permalink(); ?>\"><?php the_title(); ?></a></h2>\n"
         "\t\t<div class=\"entry-content\"><?php the_content(); ?></div>\n"
         "\t</article>\n"
         "<?php endwhile; ?>\n"
         "</main>\n"
         "<?php get_footer(); ?>\n";
}

std::string pluginMain() {
  return "<?php\n"
         "/**\n"
         " * Plugin Name: Hello Reef\n"
         " * Description: Shows a reef fact in the admin bar.\n"
         " * Version: 0.4.1\n"
         " */\n"
         "defined( 'ABSPATH' ) || exit;\n"
         "function hello_reef_fact() {\n"
         "\t$facts = json_decode( file_get_contents( __DIR__ . '/data/reefs.json' ), true );\n"
         "\treturn $facts[ array_rand( $facts ) ]['fact'];\n"
         "}\n"
         "add_action( 'admin_bar_menu', function ( $bar ) {\n"
         "\t$bar->add_node( array( 'id' => 'hello-reef', 'title' => esc_html( hello_reef_fact() ) "
         ") );\n"
         "}, 100 );\n";
}

// Larger than one 512 KiB chunk, so its data is stored as two chunks.
std::string pluginData() {
  static const char* reefs[] = {"Great Barrier", "Belize Barrier", "Red Sea",
                                "Raja Ampat",    "Tubbataha",      "Apo",
                                "Ningaloo",      "Florida Keys"};
  std::string out = "[\n";
  // Entries are added until the text reaches 600 KiB (614400 bytes). For i = 5, the reef is
  // names[5] "Apo", the depth is 3 + 35 % 40 = 38 and the species count is 20 + 65 % 180 = 85.
  for (int i = 0; out.size() < size_t{600} * 1024; ++i) {
    if (i > 0) out += ",\n";
    out += "  {\"id\": " + std::to_string(i) + ", \"reef\": \"" + reefs[i % 8] +
           "\", \"depth\": " + std::to_string(3 + (i * 7) % 40) + ", \"fact\": \"Reef survey " +
           std::to_string(i) + " counted " + std::to_string(20 + (i * 13) % 180) + " species.\"}";
  }
  return out + "\n]\n";
}

std::string muLoader() {
  return "<?php\n"
         "// Loads the site's must-use helpers.\n"
         "add_filter( 'xmlrpc_enabled', '__return_false' );\n";
}

std::string languageFile() {
  return "msgid \"\"\n"
         "msgstr \"\"\n"
         "\"Language: de_DE\\n\"\n"
         "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
         "\n"
         "msgid \"Shows a reef fact in the admin bar.\"\n"
         "msgstr \"Zeigt eine Riff-Tatsache in der Werkzeugleiste.\"\n";
}

// Serialized PHP text of a string: s:<bytes>:"<text>";
std::string phpString(const std::string& text) {
  // The count is in bytes, so phpString("title") gives s:5:"title"; and multi-byte UTF-8 text
  // counts each byte.
  return "s:" + std::to_string(text.size()) + ":\"" + text + "\";";
}

// Escapes a value the way the dump writes its literals.
std::string dumpLiteral(const std::string& value) {
  // The value is wrapped in single quotes and special bytes are backslash-escaped. For example,
  // a'b\c becomes 'a\'b\\c'.
  std::string out = "'";
  for (char c : value) {
    switch (c) {
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\x1a':
        out += "\\Z";
        break;
      case '\b':
        out += "\\b";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out + "'";
}

std::string insertRow(const std::string& table, const std::vector<std::string>& values) {
  // The table name keeps the literal {CRLVN_TMP_PREFIX} placeholder. Every value, numbers and
  // {CRLVN_NULL} included, is written as a quoted literal.
  std::string line = "INSERT INTO `{CRLVN_TMP_PREFIX}" + table + "` VALUES (";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += ",";
    line += dumpLiteral(values[i]);
  }
  return line + ");\n";
}

std::string databaseDump() {
  const std::string url = SampleSiteUrl;
  // a:2 declares two entries: key 2 holds a three-entry array, and "_multiwidget" holds 1.
  // phpString computes every length, so the URL can change without breaking the counts.
  std::string widget = "a:2:{i:2;a:3:{" + phpString("title") + phpString("Visit us") +
                       phpString("text") +
                       phpString("<a href=\"" + url + "/contact/\">Contact</a>") +
                       phpString("filter") + "b:1;}" + phpString("_multiwidget") + "i:1;}";
  std::string recent = "a:1:{i:0;a:2:{" + phpString("url") +
                       phpString(url + "/2024/05/hello-reef/") + phpString("title") +
                       phpString("Hello, reef!") + "}}";
  std::string capabilities = "a:1:{" + phpString("administrator") + "b:1;}";

  // Each table follows the same pattern: DROP, CREATE, START TRANSACTION, its inserts, then
  // COMMIT.
  std::string dump =
      "-- Coral Vane SQL Backup Dump\n"
      "-- Host: localhost\n"
      "-- Database: reef_site\n"
      "\n"
      "DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}options`;\n"
      "CREATE TABLE `{CRLVN_TMP_PREFIX}options` (`option_id` bigint(20) unsigned NOT NULL "
      "AUTO_INCREMENT, `option_name` varchar(191) NOT NULL DEFAULT '', `option_value` longtext NOT "
      "NULL, `autoload` varchar(20) NOT NULL DEFAULT 'yes', PRIMARY KEY (`option_id`), UNIQUE KEY "
      "`option_name` (`option_name`)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
      "COLLATE=utf8mb4_unicode_520_ci;\n"
      "START TRANSACTION;\n";
  dump += insertRow("options", {"1", "siteurl", url, "yes"});
  dump += insertRow("options", {"2", "home", url, "yes"});
  dump += insertRow("options", {"3", "blogname", "Reef Notes", "yes"});
  dump += insertRow("options", {"4", "template", "coral-lite", "yes"});
  dump += insertRow("options", {"5", "stylesheet", "coral-lite", "yes"});
  // A serialized list with a single entry, the plugin's main file.
  dump += insertRow("options", {"6", "active_plugins",
                                "a:1:{i:0;" + phpString("hello-reef/hello-reef.php") + "}", "yes"});
  dump += insertRow("options", {"7", "widget_text", widget, "yes"});
  dump += insertRow("options", {"8", "hello_reef_recent", recent, "no"});
  // Option names and meta keys use {CRLVN_FINAL_PREFIX}, while table names use {CRLVN_TMP_PREFIX}.
  dump += insertRow("options", {"9", "{CRLVN_FINAL_PREFIX}user_roles", "a:0:{}", "yes"});
  dump +=
      "COMMIT;\n"
      "DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}posts`;\n"
      "CREATE TABLE `{CRLVN_TMP_PREFIX}posts` (`ID` bigint(20) unsigned NOT NULL AUTO_INCREMENT, "
      "`post_author` bigint(20) unsigned NOT NULL DEFAULT '0', `post_date` datetime NOT NULL "
      "DEFAULT '0000-00-00 00:00:00', `post_content` longtext NOT NULL, `post_title` text NOT "
      "NULL, "
      "`post_status` varchar(20) NOT NULL DEFAULT 'publish', `post_name` varchar(200) NOT NULL "
      "DEFAULT '', `guid` varchar(255) NOT NULL DEFAULT '', `post_type` varchar(20) NOT NULL "
      "DEFAULT 'post', `post_excerpt` text, PRIMARY KEY (`ID`)) ENGINE=InnoDB DEFAULT "
      "CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_520_ci;\n"
      "START TRANSACTION;\n";
  // The post content embeds the site URL both in an image link and in the guid, and its excerpt is
  // the {CRLVN_NULL} placeholder.
  dump += insertRow(
      "posts", {"1", "1", "2024-05-01 10:00:00",
                "<p>First dive of the season.</p>\n<img src=\"" + url +
                    "/wp-content/uploads/2024/05/reef.png\" alt=\"reef\" />",
                "Hello, reef!", "publish", "hello-reef", url + "/?p=1", "post", "{CRLVN_NULL}"});
  dump += insertRow("posts",
                    {"2", "1", "2024-05-01 10:05:00", "", "reef", "inherit", "reef",
                     url + "/wp-content/uploads/2024/05/reef.png", "attachment", "{CRLVN_NULL}"});
  dump +=
      "COMMIT;\n"
      "DROP TABLE IF EXISTS `{CRLVN_TMP_PREFIX}usermeta`;\n"
      "CREATE TABLE `{CRLVN_TMP_PREFIX}usermeta` (`umeta_id` bigint(20) unsigned NOT NULL "
      "AUTO_INCREMENT, `user_id` bigint(20) unsigned NOT NULL DEFAULT '0', `meta_key` varchar(255) "
      "DEFAULT NULL, `meta_value` longtext, PRIMARY KEY (`umeta_id`)) ENGINE=InnoDB DEFAULT "
      "CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_520_ci;\n"
      "START TRANSACTION;\n";
  dump += insertRow("usermeta", {"1", "1", "{CRLVN_FINAL_PREFIX}capabilities", capabilities});
  dump += insertRow("usermeta", {"2", "1", "{CRLVN_FINAL_PREFIX}user_level", "10"});
  dump += insertRow("usermeta", {"3", "1", "nickname", "O'Reilly \\ diver"});
  dump += "COMMIT;\n";
  return dump;
}

}  // namespace

// Each row has 1 + 3 × width bytes: a 32×24 image gives 97 × 24 = 2328 raw bytes before
// compression.
std::string SamplePng(int width, int height) {
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Filter type 0 leaves the row's bytes as they are.
    raw += '\0';  // no filter
    for (int x = 0; x < width; ++x) {
      // Pixel (0,0) is 255,127,80. In a 32×24 image the last pixel (31,23) is 131,196,188.
      raw += static_cast<char>(255 - x * 4);
      raw += static_cast<char>(127 + y * 3);
      raw += static_cast<char>(80 + (x + y) * 2);
    }
  }
  // compressBound gives the worst-case output size; the buffer is trimmed to the actual size
  // afterwards.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  // Compresses at level 9; any failure throws rather than returning a broken image.
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  packed.resize(size);

  std::string header;
  appendBigEndian32(header, static_cast<uint32_t>(width));
  appendBigEndian32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  // The standard 8-byte PNG file signature, followed by the IHDR, IDAT and IEND chunks.
  std::string png = "\x89PNG\r\n\x1a\n";
  appendPngChunk(png, "IHDR", header);
  appendPngChunk(png, "IDAT", packed);
  // IEND carries no data, but it still has a zero length and a CRC.
  appendPngChunk(png, "IEND", "");
  return png;
}

ArchiveWriter SampleSiteArchive() {
  ArchiveWriter writer;
  writer.Blog()["homeUrl"] = SampleSiteUrl;
  writer.Blog()["siteUrl"] = SampleSiteUrl;
  writer.Blog()["prefix"] = "wp_";
  writer.Blog()["wpVersion"] = "6.4.3";
  writer.Blog()["backupType"] = "full";
  // Adds a "plugin" object with a version and a creation time to the archive's extra metadata.
  writer.Extra()["plugin"] = {{"version", "2.8.0"}, {"created", "2024-05-01T10:40:00Z"}};

  // Every entry gets sampleTime as its modified time, so the archive's metadata does not depend on
  // when the test runs.
  auto add = [&](std::string path, std::string content, bool compressed) {
    StoredFile entry;
    entry.path = std::move(path);
    entry.content = std::move(content);
    entry.compressed = compressed;
    entry.modifiedTime = sampleTime;
    writer.Add(std::move(entry));
  };
  // A mix of compressed and stored entries, including an empty file and a binary image, exercises
  // both storage modes.
  add("crlvn_a_index.php", rootIndex(), true);
  add("crlvn_a_wp-blog-header.php", blogHeader(), false);
  add("crlvn_a_.htaccess", htaccess(), false);
  add("crlvn_a_robots.txt", "User-agent: *\nDisallow: /wp-admin/\n", false);
  add("crlvn_c_index.php", "<?php\n// Silence is golden.\n", false);
  add("crlvn_t_coral-lite/style.css", themeStyle(), true);
  add("crlvn_t_coral-lite/functions.php", themeFunctions(), true);
  add("crlvn_t_coral-lite/index.php", themeIndex(), true);
  add("crlvn_p_hello-reef/hello-reef.php", pluginMain(), true);
  add("crlvn_p_hello-reef/data/reefs.json", pluginData(), true);
  add("crlvn_p_hello-reef/readme.txt", "=== Hello Reef ===\nStable tag: 0.4.1\n", false);
  add("crlvn_m_loader.php", muLoader(), false);
  add("crlvn_u_2024/05/reef.png", SamplePng(32, 24), false);
  add("crlvn_u_2024/05/empty.txt", "", false);
  add("crlvn_l_plugins/hello-reef-de_DE.po", languageFile(), true);
  // The dump is added compressed, under the entry name given as the third argument.
  writer.AddDatabase(databaseDump(), true, "crlvn_a_crlvndb.sql");
  return writer;
}

}  // namespace coralvane::testing
