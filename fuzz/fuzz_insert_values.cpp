// Rows of a batch read into values for the bulk protocol: the input is split
// at line feeds into rows appended to one batch. Every value must lie inside
// the bytes read, and each column keep one kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "handler/insert_rows.h"

using namespace coralvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  handler::InsertRows rows;
  size_t total = 0;
  while (!input.empty()) {
    const size_t feed = input.find('\n');
    const std::string_view row = input.substr(0, feed);
    input = feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);
    if (!rows.Append(row)) break;
    total += row.size();
  }
  for (size_t r = 0; r < rows.Rows(); ++r) {
    for (size_t c = 0; c < rows.Columns(); ++c) {
      const auto& value = rows.At(r, c);
      // Reading never makes a value longer than the text it came from.
      if (value.offset + value.length > total) std::abort();
      if (value.kind != handler::InsertRows::Kind::Null && value.kind != rows.ColumnKind(c)) {
        std::abort();
      }
    }
  }
  return 0;
}
