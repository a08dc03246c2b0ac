// Readers of short texts that come from other programs or from the archive's
// metadata: the `php -i` output searched for the server's socket, a URL cut
// down to its host name, and a time-out setting.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "handler/db_connect.h"
#include "util/duration.h"
#include "wpcore/hostname.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)coralvane::handler::unixSocketFromPhpInfo(text);
  (void)coralvane::wpcore::ParseHostnameFromUrl(text);
  (void)coralvane::util::ParseDuration(text);
  return 0;
}
