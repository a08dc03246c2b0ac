// One dump line through search and replace as normalisation and import use
// it: the row rewrite, and the value-level replacements on the same text.
// The first byte picks the page-builder flag, whether a second pair (home
// URL) is used, the URL forms, and a new site URL whose host begins with
// the old one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "handler/search_replace.h"

using namespace coralvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
  auto sr = handler::setupSearchReplaceUrl(
      "http://old.test", (flags & 2) ? "http://old.test/home" : "http://old.test", (flags & 1) != 0,
      (flags & 8) ? "https://old.test.local/it's" : "https://new.example.org/it's",
      "https://home.example.org", (flags & 4) ? handler::UrlForms::yes : handler::UrlForms::no);
  std::string out;
  sr.ReplaceInsertQueryInto(line, out);
  sr.ReplaceExtended(line);
  return 0;
}
