// Fuzzes the reader of a site's .env file: any bytes give a record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dockerize/env_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  coralvane::dockerize::EnvConfig config = coralvane::dockerize::ParseEnvFile(text);
  // ExternalDBisFalse only ever accompanies a false ExternalDB.
  if (config.ExternalDBisFalse && config.ExternalDB) __builtin_trap();
  return 0;
}
