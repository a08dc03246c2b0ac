// The splitting of a PAGER value into words: any text either fails or gives
// words that, each put in single quotes, split back into the same words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/pager.h"
#include "util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace coralvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto words = util::SplitCommandWords(text);
  if (!words) return 0;
  std::string quoted;
  for (const auto& word : *words) {
    quoted += " '" + util::ReplaceAll(word, "'", "'\\''") + "'";
  }
  auto again = util::SplitCommandWords(quoted);
  if (!again || *again != *words) abort();
  return 0;
}
