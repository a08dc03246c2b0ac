// Helpers of bench/restore_bench.sh:
//   restore_bench archive <dump> <files> <out.crlvn>   an archive of a site
//     with <files> files (uploads that do not compress, plugin and theme
//     sources that do) and the dump
//   restore_bench wpconfig <fixture-state> <database> <site>   writes the
//     site's wp-config.php for the fixture's plain server
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/archive_writer.h"
#include "support/mariadb_server.h"
#include "support/testutil.h"
#include "support/wp_dump_generator.h"

namespace {

using namespace coralvane;

// Builds PHP-like text of exactly size bytes: lines are appended until the size is reached, and
// the last line is cut. i % 97 limits the callback names to 97, so the text repeats enough to
// compress well; seed only changes the file number in each line.
std::string source(size_t size, int seed) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) {
    out += "<?php // file " + std::to_string(seed) + " line " + std::to_string(i) +
           ": add_action('init', 'coralvane_bench_" + std::to_string(i % 97) + "');\n";
  }
  out.resize(size);
  return out;
}

// Reads the whole dump into memory, then builds the archive with the blog's site URL, home URL and
// prefix taken from the generator's constants.
int archive(const char* dumpPath, int files, const char* outPath) {
  std::ifstream in(dumpPath, std::ios::binary);
  if (!in) {
    std::perror(dumpPath);
    return 1;
  }
  std::ostringstream dump;
  dump << in.rdbuf();
  coralvane::testing::ArchiveWriter writer;
  writer.Blog()["siteUrl"] = std::string(coralvane::testing::kWpDumpOldUrl);
  writer.Blog()["homeUrl"] = std::string(coralvane::testing::kWpDumpOldUrl);
  writer.Blog()["prefix"] = std::string(coralvane::testing::kWpDumpPrefix);
  for (int i = 0; i < files; ++i) {
    // Files cycle in fours: two 96 KiB noise uploads added with the flag false, then one 16 KiB
    // plugin source and one 8 KiB theme source added with it true. For example, 10 files give 6
    // uploads (i = 0, 1, 4, 5, 8, 9), 2 plugin files and 2 theme files. Uploads go into month
    // folders 1 to 12.
    switch (i % 4) {
      case 0:
      case 1:
        writer.AddFile(
            "crlvn_u_2024/" + std::to_string(i % 12 + 1) + "/image-" + std::to_string(i) + ".jpg",
            coralvane::testing::Noise(96 * 1024, static_cast<uint32_t>(i)), false);
        break;
      case 2:
        writer.AddFile(
            "crlvn_p_plugin-" + std::to_string(i % 20) + "/inc/file-" + std::to_string(i) + ".php",
            source(16 * 1024, i), true);
        break;
      default:
        writer.AddFile(
            "crlvn_t_theme-" + std::to_string(i % 3) + "/parts/part-" + std::to_string(i) + ".php",
            source(8 * 1024, i), true);
    }
  }
  writer.AddFile("crlvn_a_robots.txt", "User-agent: *\n");
  writer.AddDatabase(dump.str(), true, "crlvn_c_coralvane-backups/crlvndb.sql");
  // The printed size is the length of the archive bytes that WriteTo returns.
  auto built = writer.WriteTo(outPath);
  std::printf("%zu bytes, %d files and the dump written to %s\n", built.bytes.size(), files,
              outPath);
  return 0;
}

int wpconfig(const char* stateFile, const char* database, const char* site) {
  auto server = coralvane::testing::LoadFixtureServer(stateFile, "plain");
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message.c_str());
    return 1;
  }
  std::filesystem::create_directories(std::string(site) + "/wp-content");
  std::filesystem::create_directories(std::string(site) + "/wp-includes");
  std::ofstream out(std::string(site) + "/wp-config.php");
  out << "<?php\ndefine( 'DB_NAME', '" << database << "' );\ndefine( 'DB_USER', '" << server->user
      << "' );\ndefine( 'DB_PASSWORD', '" << server->password
      << "' );\ndefine( 'DB_HOST', '127.0.0.1:" << server->port
      << "' );\n$table_prefix = 'wp_';\nrequire_once ABSPATH . 'wp-settings.php';\n";
  // An empty wp-settings.php lets the config's require_once resolve. The return value reflects
  // only the stream of wp-config.php.
  std::ofstream(std::string(site) + "/wp-settings.php") << "<?php\n";
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  // files is parsed with atoi, so non-numeric text gives 0 and an archive holding only robots.txt
  // and the dump.
  if (mode == "archive" && argc == 5) return archive(argv[2], std::atoi(argv[3]), argv[4]);
  if (mode == "wpconfig" && argc == 5) return wpconfig(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: %s archive <dump> <files> <out.crlvn> | wpconfig <fixture-state> "
               "<database> <site>\n",
               argv[0]);
  return 2;
}
