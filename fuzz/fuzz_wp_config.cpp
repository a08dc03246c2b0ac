// Fuzzes the wp-config.php reader line by line and the mapping of what it
// found onto the restore's options.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "restore/register_wp_options.h"
#include "wpcore/wp_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  coralvane::wpcore::WpConfig config;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    coralvane::wpcore::ParseConfigLine(text.substr(0, end), config);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  for (const auto& [name, value] : config) {
    // Names are word characters; values never hold a quote.
    if (name.empty() || name.find_first_of("\"' ") != std::string::npos) __builtin_trap();
    if (value.find_first_of("\"'") != std::string::npos) __builtin_trap();
  }
  coralvane::types::Options options;
  options.BackupType = "network-subsite";
  options.BlogId = 7;
  (void)coralvane::restore::applyWpConfig(config, options);
  return 0;
}
