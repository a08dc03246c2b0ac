// A small dump through the normaliser, as extraction runs it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "handler/normalize_db.h"
#include "scratch_file.h"

using namespace coralvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string in = fuzz::ScratchPath("crlvndb.sql");
  static const std::string out = fuzz::ScratchPath("normalized.sql");
  fuzz::WriteScratch(in, data, size);

  types::Metadata metadata;
  metadata.SiteUrl = "http://old.test";
  metadata.HomeUrl = "http://old.test/home";
  metadata.DbPrefix = "wp_";
  metadata.IsWpBakeryActive = size % 2 == 0;
  handler::NormalizeSettings settings{.SiteUrl = "https://new.example.org",
                                      .HomeUrl = "https://new.example.org/home",
                                      .DbPrefix = "site_",
                                      .IsUrlForms = size % 4 >= 2};
  // A failure is a result like any other here; crashes are what is looked for.
  (void)handler::NormalizeDbFile(in, out, metadata, settings, Reporter{});
  return 0;
}
