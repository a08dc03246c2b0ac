// Dump normalisation benchmark helper.
//
//   normalize_bench generate <path> <megabytes> [rows]
//                                                 writes a WordPress-like dump of
//                                                 at least that size and rows
//   normalize_bench normalize <in> <out>          normalises it, prints MB/s and
//                                                 the values still holding the
//                                                 old host by form
//
// URL_FORMS=1 replaces the old URL's other forms as well (--url-forms).
//
// bench/run.sh drives both and compares against sed; see bench/README.md.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "handler/normalize_db.h"
#include "support/wp_dump_generator.h"

namespace {

using namespace coralvane;

constexpr std::string_view kOldUrl = coralvane::testing::kWpDumpOldUrl;
constexpr std::string_view kNewUrl = coralvane::testing::kWpDumpNewUrl;

// Writes a dump of at least megabytes × 1,000,000 bytes and at least rows rows through a 1 MiB
// fully buffered stream. The buffer is static because it must outlive the stream until fclose,
// which also reports a failed final flush.
int generate(const char* path, int64_t megabytes, int64_t rows) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) {
    std::perror(path);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  coralvane::testing::WpDumpSize size =
      coralvane::testing::WriteWpDump(out, megabytes * 1000 * 1000, rows);
  if (std::fclose(out) != 0) {
    std::perror(path);
    return 1;
  }
  std::printf("%lld bytes, %lld rows written to %s\n", static_cast<long long>(size.bytes),
              static_cast<long long>(size.rows), path);
  return 0;
}

int normalize(const char* in, const char* out) {
  types::Metadata metadata;
  metadata.SiteUrl = std::string(kOldUrl);
  metadata.HomeUrl = std::string(kOldUrl);
  metadata.DbPrefix = "wp_";
  const char* forms = std::getenv("URL_FORMS");
  handler::NormalizeSettings settings{.SiteUrl = std::string(kNewUrl),
                                      .HomeUrl = std::string(kNewUrl),
                                      .DbPrefix = "",
                                      .IsUrlForms = forms && std::string_view(forms) == "1"};
  auto start = std::chrono::steady_clock::now();
  auto result = handler::NormalizeDbFile(in, out, metadata, settings, Reporter{});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return 1;
  }
  double mb = static_cast<double>(std::filesystem::file_size(in)) / 1e6;
  std::printf("normalized %.1f MB in %.2f s: %.1f MB/s\n", mb, seconds, mb / seconds);
  std::printf("values still holding the old host, by form:");
  // Prints one count per form, in the order of result->values, on the heading's line.
  for (int64_t values : result->values) std::printf(" %lld", static_cast<long long>(values));
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  // rows defaults to 0 when omitted, and atoll turns non-numeric text into 0.
  if (mode == "generate" && (argc == 4 || argc == 5)) {
    return generate(argv[2], std::atoll(argv[3]), argc == 5 ? std::atoll(argv[4]) : 0);
  }
  if (mode == "normalize" && argc == 4) return normalize(argv[2], argv[3]);
  // urls ignores any further arguments and prints the old and new URL separated by a space, for
  // the driving script to read.
  if (mode == "urls") {
    std::printf("%s %s\n", kOldUrl.data(), kNewUrl.data());
    return 0;
  }
  std::fprintf(stderr,
               "usage: %s generate <path> <megabytes> [rows] | normalize <in> <out> | urls\n",
               argv[0]);
  return 2;
}
