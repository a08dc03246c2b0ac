// Fuzzes the line reader of compose files (the read-back of a site's
// docker-compose.yml); the first byte chooses whether bind mounts are read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dockerize/compose_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool withVolumes = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto changes = coralvane::dockerize::ParseComposeChanges(text, withVolumes);
  // Bind mounts are only reported when asked for, and always in pairs.
  bool local = changes.Values.count("VOLUME_LOCAL") > 0;
  if (local != (changes.Values.count("VOLUME_DOCKER") > 0)) __builtin_trap();
  if (local && !withVolumes) __builtin_trap();
  return 0;
}
