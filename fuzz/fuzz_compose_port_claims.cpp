// Fuzzes the port lines read from other sites' compose files (the claims
// that move a new site's ports aside).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dockerize/addresses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& claim : coralvane::dockerize::ParseComposePortClaims(text, "site.local")) {
    // A claim always names an address and a port that can be published.
    if (claim.IP.empty() || claim.Port <= 0) __builtin_trap();
    if (claim.Hostname != "site.local") __builtin_trap();
  }
  return 0;
}
