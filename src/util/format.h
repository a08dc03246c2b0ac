// Size, duration and prefixed-line texts for the console.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace coralvane::util {

// "%d B" below 1024 (and for negative counts), else "%.2f %cB" in the
// largest binary unit from K to E that the count reaches.
std::string FormatBytes(int64_t bytes);

// The time since `start` as "hh:mm:ss", preceded by days, months and years
// when they are non-zero (365-day years, 30-day months).
std::string ElapsedTime(std::chrono::system_clock::time_point start);
// The same text for a given duration.
std::string FormatElapsed(std::chrono::nanoseconds elapsed);

// prefix + ": " + text, applied to every line of a multi-line text.
std::string StringWithPrefix(std::string_view prefix, std::string_view text);

}  // namespace coralvane::util
