// Fuzzes the host-name discovery in nginx server files.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dockerize/nginx_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = coralvane::dockerize::ParseNginxServerFile(text);
  if (!parsed) return 0;
  for (const auto& name : parsed->Names) {
    // No wildcard and no blank name is ever published.
    if (name.empty() || name.find('*') != std::string::npos) __builtin_trap();
    if (std::count(parsed->Names.begin(), parsed->Names.end(), name) != 1) __builtin_trap();
  }
  return 0;
}
