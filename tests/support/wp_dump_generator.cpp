/*
 * Writes a WordPress-like SQL dump to a FILE and reports its byte count and INSERT-row count.
 * WriteWpDump hands the layout to a Generator, which writes every line through emit and every
 * INSERT through row, so written_ and rows_ track the output exactly. The run loops check those
 * two counters against the targets. Both layouts start with a header and a complete options table,
 * then write posts, postmeta and comments either interleaved post by post or one table after
 * another. A fixed-seed random engine drives every choice, so the same arguments give the same
 * bytes.
 */
#include "support/wp_dump_generator.h"

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "util/sql_escape.h"

namespace coralvane::testing {

namespace {

// Deterministic, so every run measures the same file.
class Generator {
 public:
  explicit Generator(std::FILE* out) : out_(out) {}

  void Run(int64_t targetBytes, int64_t targetRows, bool grouped) {
    if (grouped) {
      runGrouped(targetBytes, targetRows);
    } else {
      runInterleaved(targetBytes, targetRows);
    }
    // The format allows a last line without a line feed.
    std::string last = "-- end of dump";
    std::fwrite(last.data(), 1, last.size(), out_);
    written_ += static_cast<int64_t>(last.size());
  }

  int64_t written() const { return written_; }
  int64_t rows() const { return rows_; }

 private:
  void runInterleaved(int64_t targetBytes, int64_t targetRows) {
    header();
    int64_t postId = 1;
    int64_t metaId = 1;
    int64_t commentId = 1;
    options();
    startTable("posts", kPostsColumns);
    startTable("postmeta", kPostmetaColumns);
    startTable("comments", kCommentsColumns);
    // In this layout the view follows the three empty CREATE TABLEs and comes before any rows.
    view();
    // Interleave the tables in transaction-sized batches until the size is
    // reached, the way a dump of a big site is dominated by these three.
    while (written_ < targetBytes || rows_ < targetRows) {
      emit("START TRANSACTION;");
      // The targets are checked before each post, so the dump passes them by at most one post
      // group: 1 post, 8 meta rows and, one time in three, 4 comments, which is 9 or 13 rows.
      for (int i = 0; i < 20 && (written_ < targetBytes || rows_ < targetRows); ++i) {
        post(postId);
        for (int m = 0; m < 8; ++m) postmeta(metaId++, postId);
        if (pick(3) == 0) {
          for (int c = 0; c < 4; ++c) comment(commentId++, postId);
        }
        ++postId;
      }
      emit("COMMIT;");
      emit("");
    }
  }

  // One table after the other, as a backup writes them: every post, then
  // the meta rows of every post, then the comments.
  void runGrouped(int64_t targetBytes, int64_t targetRows) {
    header();
    options();
    // Posts make about two thirds of the bytes; every post brings at least
    // eight meta rows.
    const int64_t minPosts = (targetRows + 8) / 9;
    startTable("posts", kPostsColumns);
    int64_t posts = 0;
    inTransactions([&] {
      // Posts stop only once both the post count and two thirds of the byte target are reached,
      // and integer division makes a 1000-byte target stop at 666. Meta rows and comments are then
      // written for every post, whatever the size.
      if (posts >= minPosts && written_ >= targetBytes / 3 * 2) return false;
      post(++posts);
      return true;
    });
    startTable("postmeta", kPostmetaColumns);
    int64_t metaId = 1;
    int64_t metaPost = 1;
    inTransactions([&] {
      if (metaPost > posts) return false;
      for (int m = 0; m < 8; ++m) postmeta(metaId++, metaPost);
      ++metaPost;
      return true;
    });
    startTable("comments", kCommentsColumns);
    int64_t commentId = 1;
    int64_t commentPost = 1;
    // One post in three draws 4 comments, so a step may add no rows; batches count rows, not
    // steps.
    inTransactions([&] {
      if (commentPost > posts) return false;
      if (pick(3) == 0) {
        for (int c = 0; c < 4; ++c) comment(commentId++, commentPost);
      }
      ++commentPost;
      return true;
    });
    view();
  }

  // Calls step until it says no, in transactions of about 200 rows.
  template <typename Step>
  void inTransactions(Step step) {
    for (bool more = true; more;) {
      emit("START TRANSACTION;");
      const int64_t start = rows_;
      // Stops once 200 rows have been added in this batch or step returns false; more carries that
      // false out, so the outer loop ends after this COMMIT.
      while (rows_ - start < 200 && (more = step())) {
      }
      emit("COMMIT;");
      emit("");
    }
  }

  // Each list is pasted into CREATE TABLE as it is. row() writes values by position, so every row
  // must match its list in count and order: posts 10, postmeta 4, comments 5.
  static constexpr std::string_view kPostsColumns =
      "`ID` bigint(20) unsigned NOT NULL AUTO_INCREMENT, `post_author` bigint(20) unsigned NOT "
      "NULL DEFAULT '0', `post_date` datetime NOT NULL, `post_content` longtext NOT NULL, "
      "`post_title` text NOT NULL, `post_status` varchar(20) NOT NULL DEFAULT 'publish', "
      "`post_name` varchar(200) NOT NULL DEFAULT '', `guid` varchar(255) NOT NULL DEFAULT '', "
      "`post_type` varchar(20) NOT NULL DEFAULT 'post', `post_password` varchar(255) DEFAULT "
      "NULL, PRIMARY KEY (`ID`), KEY `type_status_date` (`post_type`,`post_status`,`post_date`,"
      "`ID`), KEY `post_name` (`post_name`(191)), KEY `post_author` (`post_author`)";
  static constexpr std::string_view kPostmetaColumns =
      "`meta_id` bigint(20) unsigned NOT NULL AUTO_INCREMENT, `post_id` bigint(20) unsigned NOT "
      "NULL DEFAULT '0', `meta_key` varchar(255) DEFAULT NULL, `meta_value` longtext, PRIMARY "
      "KEY (`meta_id`), KEY `post_id` (`post_id`), KEY `meta_key` (`meta_key`(191))";
  static constexpr std::string_view kCommentsColumns =
      "`comment_ID` bigint(20) unsigned NOT NULL AUTO_INCREMENT, `comment_post_ID` bigint(20) "
      "unsigned NOT NULL DEFAULT '0', `comment_author_url` varchar(200) DEFAULT NULL, "
      "`comment_author_IP` varbinary(16) DEFAULT NULL, `comment_content` text NOT NULL, "
      "PRIMARY KEY (`comment_ID`)";

  std::FILE* out_;
  // Bytes and INSERT lines written so far. emit, row and Run's closing line update them, and the
  // run loops and WriteWpDump read them.
  int64_t written_ = 0;
  int64_t rows_ = 0;
  // A fixed seed gives the same draw sequence every run; the two layouts draw in different orders,
  // so their content differs.
  std::mt19937_64 random_{20240611};

  int pick(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }

  void emit(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    // The line feed is counted too, so emitting 'COMMIT;' adds 8 bytes.
    written_ += static_cast<int64_t>(line.size()) + 1;
  }

  // One row: every value a quoted literal in escaped form.
  void row(std::string_view table, const std::vector<std::string>& rawValues) {
    // Plain concatenation here, so single braces give the prefix placeholder. Every value,
    // including the NULL and binary placeholders, is quoted and escaped by AppendEscapeSQL.
    std::string line = "INSERT INTO `{CRLVN_TMP_PREFIX}";
    line += table;
    line += "` VALUES (";
    for (size_t i = 0; i < rawValues.size(); ++i) {
      if (i) line += ',';
      line += '\'';
      util::AppendEscapeSQL(line, rawValues[i]);
      line += '\'';
    }
    line += ");";
    emit(line);
    ++rows_;
  }

  static std::string serializedString(std::string_view s) {
    // This is PHP's serialized string form, with the length in bytes: 'café' is 5 bytes in UTF-8,
    // so it becomes s:5:"café";.
    return fmt::format("s:{}:\"{}\";", s.size(), s);
  }

  std::string word() {
    static constexpr std::string_view kWords[] = {
        "lorem", "ipsum",  "dolor",  "sit",    "amet",      "consectetur", "adipiscing",
        "elit",  "garden", "coffee", "review", "wordpress", "summer",      "über",
        "café",  "naïve",  "recipe", "travel", "photo",     "guide",       "daß"};
    // Some of the 21 words have non-ASCII letters, so serialized lengths differ from character
    // counts.
    return std::string(kWords[pick(std::size(kWords))]);
  }

  std::string sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i) s += ' ';
      s += word();
    }
    return s;
  }

  std::string slug() { return word() + "-" + word() + "-" + std::to_string(pick(100000)); }

  std::string uploadUrl() {
    // Years run from 2015 to 2024 and months from 01 to 12, for example
    // .../wp-content/uploads/2019/07/elit-sit-512.jpg.
    return fmt::format("{}/wp-content/uploads/20{}/{:02}/{}.jpg", kWpDumpOldUrl, 15 + pick(10),
                       1 + pick(12), slug());
  }

  // The URL as JSON writes it by default, slashes escaped.
  static std::string jsonEscaped(std::string_view url) {
    std::string out;
    for (char c : url) {
      if (c == '/') out += '\\';
      out += c;
    }
    return out;
  }

  // The old site's URL in one of its plain forms: mostly as it is, now and
  // then from the days the site was served over http, or without a scheme.
  std::string linkBase() {
    // rest is '//old.example.com'. pick(10) gives http: one time in ten, the scheme-less form one
    // time in ten, and the URL as it is otherwise.
    const std::string_view rest = kWpDumpOldUrl.substr(kWpDumpOldUrl.find("//"));
    switch (pick(10)) {
      case 0:
        return "http:" + std::string(rest);
      case 1:
        return std::string(rest);
      default:
        return std::string(kWpDumpOldUrl);
    }
  }

  // Block-editor HTML: paragraphs, links, images and block comments whose
  // JSON attributes carry the URL too, and share links with it URL-encoded.
  std::string postContent() {
    std::string html;
    // Writes 4 to 43 blocks, each of five kinds with equal chance.
    int blocks = 4 + pick(40);
    for (int b = 0; b < blocks; ++b) {
      switch (pick(5)) {
        case 0: {
          std::string img = uploadUrl();
          int id = pick(90000);
          // The image URL appears twice, in the block's JSON and in the img src; doubled braces
          // are fmt's escape for literal braces.
          html += fmt::format(
              "<!-- wp:image {{\"id\":{},\"sizeSlug\":\"large\",\"url\":\"{}\"}} -->\n<figure "
              "class=\"wp-block-image size-large\"><img src=\"{}\" alt=\"{}\" "
              "class=\"wp-image-{}\"/></figure>\n<!-- /wp:image -->\n\n",
              id, img, img, sentence(3), id);
          break;
        }
        case 1:
          html += fmt::format(
              "<!-- wp:paragraph -->\n<p>{} <a href=\"{}/{}/\">{}</a> {}.</p>\n<!-- "
              "/wp:paragraph -->\n\n",
              sentence(30 + pick(60)), linkBase(), slug(), sentence(3), sentence(20 + pick(40)));
          break;
        case 3: {
          std::string encoded;
          for (char c : kWpDumpOldUrl) {
            encoded += c == ':' ? "%3A" : c == '/' ? "%2F" : std::string(1, c);
          }
          html += fmt::format(
              "<!-- wp:paragraph -->\n<p>{} <a "
              "href=\"https://share.example.net/?u={}%2F{}%2F\">{}</a></p>\n<!-- "
              "/wp:paragraph -->\n\n",
              sentence(10 + pick(20)), encoded, slug(), sentence(2));
          break;
        }
        case 2:
          html += fmt::format("<!-- wp:heading -->\n<h2>{}</h2>\n<!-- /wp:heading -->\n\n",
                              sentence(5));
          break;
        default:
          // The value gets a tab, single quotes, one backslash before 'path' and two in
          // 'C:\\temp', all of which row's escaping has to handle.
          html += fmt::format(
              "<!-- wp:paragraph -->\n<p>{}\t{} 'quoted' \\ path C:\\\\temp</p>\n<!-- "
              "/wp:paragraph -->\n\n",
              sentence(60 + pick(120)), sentence(10));
          break;
      }
    }
    return html;
  }

  void header() {
    emit("-- Database dump for " + std::string(kWpDumpOldUrl));
    // A MySQL conditional comment: the statement inside runs only on servers that honour it.
    emit("/*!40101 SET NAMES utf8mb4 */;");
    emit("SET foreign_key_checks = 0;");
    emit("");
  }

  void startTable(std::string_view table, std::string_view columns) {
    // '{{' and '}}' print single braces, so the line reads DROP TABLE IF EXISTS
    // `{CRLVN_TMP_PREFIX}posts`;.
    emit(fmt::format("DROP TABLE IF EXISTS `{{CRLVN_TMP_PREFIX}}{}`;", table));
    emit(fmt::format(
        "CREATE TABLE `{{CRLVN_TMP_PREFIX}}{}` ({}) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
        "COLLATE=utf8mb4_unicode_520_ci `PAGE_COMPRESSED`='ON' `PAGE_COMPRESSION_LEVEL`='6';",
        table, columns));
    emit("");
  }

  void view() {
    // The only statement with no blank line after it; in the grouped layout it is the last line
    // before the closing comment.
    emit(
        "CREATE ALGORITHM=UNDEFINED DEFINER=`admin`@`localhost` SQL SECURITY DEFINER VIEW "
        "`{CRLVN_TMP_PREFIX}published` AS select `p`.`ID` AS `ID`,`p`.`post_title` AS "
        "`post_title` from `{CRLVN_TMP_PREFIX}posts` `p` where `p`.`post_status` = 'publish';");
  }

  void options() {
    startTable("options",
               "`option_id` bigint(20) unsigned NOT NULL AUTO_INCREMENT, `option_name` "
               "varchar(191) NOT NULL DEFAULT '', `option_value` longtext NOT NULL, `autoload` "
               "varchar(20) NOT NULL DEFAULT 'yes', PRIMARY KEY (`option_id`)");
    // All option rows share one transaction: 4 rows, then 300 widget rows and 300 transient rows,
    // 604 in total.
    emit("START TRANSACTION;");
    int64_t id = 1;
    row("options", {std::to_string(id++), "siteurl", std::string(kWpDumpOldUrl), "yes"});
    row("options", {std::to_string(id++), "home", std::string(kWpDumpOldUrl), "yes"});
    // The option name carries the placeholder for the final table prefix, and the value is a fixed
    // serialized array.
    row("options",
        {std::to_string(id++), "{CRLVN_FINAL_PREFIX}user_roles",
         "a:2:{s:13:\"administrator\";a:2:{s:4:\"name\";s:13:\"Administrator\";s:12:"
         "\"capabilities\";a:2:{s:13:\"switch_themes\";b:1;s:11:\"edit_themes\";b:1;}}s:6:"
         "\"editor\";a:2:{s:4:\"name\";s:6:\"Editor\";s:12:\"capabilities\";a:1:{s:17:"
         "\"moderate_comments\";b:1;}}}",
         "yes"});
    // Rewrite rules: one big serialized map without the URL.
    std::string rules;
    int count = 1500;
    for (int i = 0; i < count; ++i) {
      // Each of the 1500 entries is a key string and a value string, so the array declares 1500
      // entries and holds 3000 serialized strings.
      rules += serializedString(fmt::format("{}/([^/]+)/page/?([0-9]{{1,}})/?$", slug()));
      rules += serializedString(fmt::format("index.php?category_name=$matches[1]&paged={}", i));
    }
    row("options",
        {std::to_string(id++), "rewrite_rules", fmt::format("a:{}:{{{}}}", count, rules), "yes"});
    // Widgets and theme settings holding the URL, one with an object.
    for (int i = 0; i < 300; ++i) {
      std::string text = fmt::format("<a href=\"{}/contact/\">{}</a>", kWpDumpOldUrl, sentence(8));
      row("options",
          {std::to_string(id++), fmt::format("widget_custom_html-{}", i),
           fmt::format("a:2:{{i:{};a:2:{{s:5:\"title\";{}s:7:\"content\";{}}}s:12:\"_multiwidget\";"
                       "i:1;}}",
                       i, serializedString(sentence(2)), serializedString(text)),
           "yes"});
      // PHP's serialized-object form, where 8 is the length of 'stdClass'; the object holds the
      // old URL plus /feed/.
      row("options", {std::to_string(id++), fmt::format("_transient_feed_{}", i),
                      fmt::format("O:8:\"stdClass\":1:{{s:3:\"url\";{}}}",
                                  serializedString(std::string(kWpDumpOldUrl) + "/feed/")),
                      "no"});
    }
    emit("COMMIT;");
    emit("");
  }

  void post(int64_t id) {
    std::string name = slug();
    // Values follow the kPostsColumns order. The guid embeds the old URL and the id, and the
    // password column gets the NULL placeholder.
    row("posts",
        {std::to_string(id), std::to_string(1 + pick(5)),
         fmt::format("2023-{:02}-{:02} 10:{:02}:00", 1 + pick(12), 1 + pick(28), pick(60)),
         postContent(), sentence(6), "publish", name, fmt::format("{}/?p={}", kWpDumpOldUrl, id),
         pick(2) ? "post" : "page", "{CRLVN_NULL}"});
  }

  void postmeta(int64_t id, int64_t postId) {
    std::string value;
    std::string key;
    // Five meta kinds with equal chance; _thumbnail_id and _wp_attachment_metadata carry no full
    // URL.
    switch (pick(5)) {
      case 0: {
        key = "_wp_attachment_metadata";
        // '/wp-content/uploads/' is 20 characters, so this strips the URL and that folder:
        // '.../uploads/2019/07/a-b-1.jpg' leaves '2019/07/a-b-1.jpg'.
        std::string file = uploadUrl().substr(kWpDumpOldUrl.size() + 20);
        std::string sizes;
        for (std::string_view size : {"thumbnail", "medium", "large"}) {
          sizes += serializedString(size);
          sizes += fmt::format(
              "a:4:{{s:4:\"file\";{}s:5:\"width\";i:{};s:6:\"height\";i:{};s:9:"
              "\"mime-type\";s:10:\"image/jpeg\";}}",
              serializedString(slug() + ".jpg"), 150 + pick(1000), 150 + pick(1000));
        }
        value = fmt::format(
            "a:4:{{s:5:\"width\";i:{};s:6:\"height\";i:{};s:4:\"file\";{}s:5:\"sizes\";a:3:{{{}}}}"
            "}",
            1024 + pick(2000), 768 + pick(1500), serializedString(file), sizes);
        break;
      }
      case 1:
        key = "_menu_item_url";
        value = fmt::format("{}/{}/", kWpDumpOldUrl, slug());
        break;
      case 2:
        key = "_elementor_data";
        value = fmt::format(
            "[{{\"id\":\"{}\",\"elType\":\"section\",\"settings\":{{\"background_image\":{{"
            "\"url\":\"{}\",\"id\":{}}}}},\"elements\":[]}}]",
            pick(1 << 20), jsonEscaped(uploadUrl()), pick(90000));
        break;
      case 3:
        key = "_thumbnail_id";
        value = std::to_string(pick(90000));
        break;
      default:
        key = "_yoast_wpseo_meta";
        value = fmt::format("a:3:{{s:5:\"title\";{}s:4:\"desc\";{}s:9:\"canonical\";{}}}",
                            serializedString(sentence(6)), serializedString(sentence(20)),
                            serializedString(fmt::format("{}/{}/", kWpDumpOldUrl, slug())));
        break;
    }
    row("postmeta", {std::to_string(id), std::to_string(postId), key, value});
  }

  void comment(int64_t id, int64_t postId) {
    std::string ip = "{CRLVN_BINARY}";
    // The binary placeholder followed by 8 hex digits, that is 4 random bytes.
    for (int i = 0; i < 4; ++i) ip += fmt::format("{:02x}", pick(256));
    row("comments", {std::to_string(id), std::to_string(postId),
                     pick(3) ? std::string(kWpDumpOldUrl) + "/author/" + word() : "{CRLVN_NULL}",
                     ip, sentence(20 + pick(80)) + "\nThanks!\r\n"});
  }
};

}  // namespace

WpDumpSize WriteWpDump(std::FILE* out, int64_t targetBytes, int64_t targetRows,
                       WpDumpLayout layout) {
  Generator generator(out);
  // Only TablesInSequence selects the grouped run.
  generator.Run(targetBytes, targetRows, layout == WpDumpLayout::TablesInSequence);
  return {generator.written(), generator.rows()};
}

}  // namespace coralvane::testing
