// A small dump through the normaliser, as extraction runs it.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "handler/normalize_db.h"

namespace {

using namespace coralvane;

const std::string& workDir() {
  static const std::string path = [] {
    // Memory-backed where there is such a file system: a rename over an
    // existing file can wait for the disk on others.
    static char dir[] = "/dev/shm/coralvane-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) {
      std::strcpy(dir, "/tmp/coralvane-fuzz-XXXXXX");
      if (!::mkdtemp(dir)) abort();
    }
    std::atexit([] {
      std::remove((std::string(dir) + "/crlvndb.sql").c_str());
      std::remove((std::string(dir) + "/normalized.sql").c_str());
      ::rmdir(dir);
    });
    return std::string(dir);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = workDir() + "/crlvndb.sql";
  const std::string out = workDir() + "/normalized.sql";
  std::FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  if (std::fclose(f) != 0) abort();

  types::Metadata metadata;
  metadata.SiteUrl = "http://old.test";
  metadata.HomeUrl = "http://old.test/home";
  metadata.DbPrefix = "wp_";
  metadata.IsWpBakeryActive = size % 2 == 0;
  handler::NormalizeSettings settings{.SiteUrl = "https://new.example.org",
                                      .HomeUrl = "https://new.example.org/home",
                                      .DbPrefix = "site_"};
  // A failure is a result like any other here; crashes are what is looked for.
  (void)handler::NormalizeDbFile(in, out, metadata, settings, Reporter{});
  return 0;
}
