// Digests of texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace coralvane::util {

// The MD5 digest of the text as 32 lower-case hexadecimal digits.
std::string MD5Hash(std::string_view text);

// The CRC-32 (IEEE) of the bytes, continuing from `crc` (0 to start).
uint32_t Crc32(std::string_view bytes, uint32_t crc = 0);

}  // namespace coralvane::util
