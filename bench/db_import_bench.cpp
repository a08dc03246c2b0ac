// Database import benchmark helper.
//
//   db_import_bench generate <path> <rows> [interleaved]
//       writes a WordPress-like dump of at least that many rows, its tables
//       one after the other (or interleaved post by post)
//   db_import_bench import <dump> <fixture-state> <database>
//       imports the dump with the restore's executor into the database of
//       the fixture's plain server (over its Unix socket), prints seconds
//   db_import_bench socket <fixture-state>
//       prints the plain server's socket path
//
// URL_FORMS=1 replaces the old URL's other forms as well (--url-forms).
//
// bench/db_import_bench.sh drives it against the mariadb client; see
// bench/README.md.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "restore/restore_database_executor.h"
#include "support/mariadb_server.h"
#include "support/wp_dump_generator.h"

namespace {

using namespace coralvane;

int import(const char* dump, const char* stateFile, const char* database) {
  auto server = coralvane::testing::LoadFixtureServer(stateFile, "plain");
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message.c_str());
    return 1;
  }
  // The line-count and table-name cache lives beside the dump.
  const std::string work = std::filesystem::path(dump).parent_path().string() + "/work";
  std::filesystem::create_directories(work);
  setenv("CRLVNCLI_WORKING_PATH", work.c_str(), 1);

  types::Metadata metadata;
  metadata.SiteUrl = std::string(coralvane::testing::kWpDumpOldUrl);
  metadata.HomeUrl = metadata.SiteUrl;
  metadata.DbPrefix = std::string(coralvane::testing::kWpDumpPrefix);
  types::Options options;
  options.DbHost = "localhost";
  options.DbSocketPath = server->socket;
  options.DbUser = server->user;
  options.DbPassword = server->password;
  options.DbName = database;
  options.DbFile = dump;
  options.SiteUrl = std::string(coralvane::testing::kWpDumpNewUrl);
  options.HomeUrl = options.SiteUrl;
  const char* forms = std::getenv("URL_FORMS");
  options.IsUrlForms = forms && std::string_view(forms) == "1";

  int skipped = 0;
  Reporter reporter{"", true, [&](std::string_view text) {
                      if (text.find("error: ") != std::string_view::npos) ++skipped;
                      std::fwrite(text.data(), 1, text.size(), stderr);
                    }};
  restore::RestoreDatabaseExecutor executor(options, metadata, reporter);
  // BULK=0: every batch as its text, for comparison.
  if (const char* bulk = std::getenv("BULK"); bulk && std::string_view(bulk) == "0") {
    executor.useBulkInsert = false;
  }
  auto start = std::chrono::steady_clock::now();
  auto result = executor.Execute();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return 1;
  }
  if (skipped) {
    std::fprintf(stderr, "%d statements were skipped\n", skipped);
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}

int generate(const char* path, int64_t rows, bool interleaved) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) {
    std::perror(path);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  auto size = coralvane::testing::WriteWpDump(
      out, 0, rows,
      interleaved ? coralvane::testing::WpDumpLayout::Interleaved
                  : coralvane::testing::WpDumpLayout::TablesInSequence);
  if (std::fclose(out) != 0) {
    std::perror(path);
    return 1;
  }
  std::printf("%lld bytes, %lld rows written to %s\n", static_cast<long long>(size.bytes),
              static_cast<long long>(size.rows), path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "import" && argc == 5) return import(argv[2], argv[3], argv[4]);
  if (mode == "generate" && (argc == 4 || argc == 5)) {
    return generate(argv[2], std::atoll(argv[3]),
                    argc == 5 && std::string_view(argv[4]) == "interleaved");
  }
  if (mode == "socket" && argc == 3) {
    auto server = coralvane::testing::LoadFixtureServer(argv[2], "plain");
    if (!server) return 1;
    std::printf("%s\n", server->socket.c_str());
    return 0;
  }
  std::fprintf(stderr,
               "usage: %s generate <path> <rows> [interleaved] | import <dump> <fixture-state> "
               "<database> | socket <fixture-state>\n",
               argv[0]);
  return 2;
}
