// The PHP serialization codec: whatever UnMarshal accepts, Marshal must
// encode, and the encoding must decode and encode again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "serialize/is_serialized.h"
#include "serialize/marshal.h"
#include "serialize/unmarshal.h"

using namespace coralvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  serialize::IsSerialized(text);
  auto tree = serialize::UnMarshal(text);
  if (!tree) return 0;
  auto encoded = serialize::Marshal(*tree);
  if (!encoded) abort();  // depth is limited the same way both ways
  auto again = serialize::UnMarshal(*encoded);
  if (!again) abort();
  auto reencoded = serialize::Marshal(*again);
  if (!reencoded || *reencoded != *encoded) abort();
  return 0;
}
