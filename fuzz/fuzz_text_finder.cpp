// The searches every row's URL replacement rests on, against plain
// reference searches over the same dump text: one needle (TextFinder) must
// find what std::string_view::find finds, and a set of search texts found
// through old host names (one-pass mode) must find, from every place, the
// leftmost occurrence and there the longest text, with and without a shared
// cursor. Input: a length byte and a needle, then up to five search texts
// each as a length byte and the text, then the text searched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "handler/search_replace.h"
#include "handler/text_finder.h"

using namespace coralvane;
using handler::SearchReplace;
using handler::TextFinder;

namespace {

// A length byte and that many bytes (fewer at the end of the input).
std::string_view take(std::string_view& input) {
  if (input.empty()) return {};
  size_t n = static_cast<unsigned char>(input[0]) % 24;
  input.remove_prefix(1);
  n = std::min(n, input.size());
  std::string_view part = input.substr(0, n);
  input.remove_prefix(n);
  return part;
}

// Leftmost occurrence of any text at or after from, the longest there.
size_t referenceFind(const std::vector<std::string>& texts, std::string_view text, size_t from,
                     size_t& size) {
  for (size_t at = from; at < text.size(); ++at) {
    size = 0;
    bool found = false;
    for (const auto& t : texts) {
      if (text.substr(at).starts_with(t) && (!found || t.size() > size)) {
        size = t.size();
        found = true;
      }
    }
    if (found) return at;
  }
  return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string needle(take(input));
  const size_t count = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 6;
  if (!input.empty()) input.remove_prefix(1);
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    std::string t(take(input));
    if (!t.empty() && std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(t);
  }
  const std::string_view text = input;

  const TextFinder finder(needle);
  for (size_t from = 0; from <= text.size() + 1; ++from) {
    const size_t expected =
        needle.empty() || from > text.size() ? std::string_view::npos : text.find(needle, from);
    if (finder.Find(text, from) != expected) std::abort();
  }

  if (texts.empty()) return 0;
  // The needle stands for an old host: texts that hold it are found
  // through it, the others as a whole.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& t : texts) pairs.emplace_back(t, "");
  const SearchReplace::Pair pair(pairs, {needle});
  SearchReplace::Pair::Cursor cursor;
  size_t from = 0;
  for (;;) {
    size_t which = 0;
    size_t expectedSize = 0;
    const size_t expected = referenceFind(texts, text, from, expectedSize);
    const size_t fresh = pair.Find(text, from, which, nullptr);
    if (fresh != expected) std::abort();
    if (expected == std::string_view::npos) break;
    if (pair.texts[which].search.size() != expectedSize) std::abort();
    // Walking on with the cursor, as a replacement does.
    if (pair.Find(text, from, which, &cursor) != expected) std::abort();
    if (pair.texts[which].search.size() != expectedSize) std::abort();
    from = expected + expectedSize;
  }
  return 0;
}
