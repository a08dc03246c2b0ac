// Fuzzes the reader of the settings file handed to the elevated copy: any
// bytes give variables or an error, and what it reads it writes back the
// same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/elevated_handover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto variables = coralvane::platform::DecodeHandover(text);
  if (!variables) return 0;
  auto again = coralvane::platform::DecodeHandover(coralvane::platform::EncodeHandover(*variables));
  if (!again || *again != *variables) __builtin_trap();
  return 0;
}
