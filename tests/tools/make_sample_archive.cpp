// Writes the bundled sample archive: make_sample_archive <output.crlvn>
#include <cstdio>
#include <exception>

#include "support/sample_site.h"

// Builds the test support's sample site archive, writes it to the single path argument and prints
// its size and entry count; any other argument count returns 2, and a thrown exception is printed
// and returns 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_archive <output.crlvn>\n");
    return 2;
  }
  try {
    auto built = coralvane::testing::SampleSiteArchive().WriteTo(argv[1]);
    std::printf("%s: %zu bytes, %zu entries\n", argv[1], built.bytes.size(), built.entries.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_archive: %s\n", e.what());
    return 1;
  }
  return 0;
}
