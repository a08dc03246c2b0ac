/*
 * Turns byte counts, elapsed times and multi-line messages into console text with fmt's
 * printf-style formatting; ElapsedTime only measures the time since a start and passes it to
 * FormatElapsed.
 */
#include "util/format.h"

#include <fmt/printf.h>

#include "util/strings.h"

namespace coralvane::util {

std::string FormatBytes(int64_t bytes) {
  if (bytes < 1024) return fmt::sprintf("%d B", bytes);
  static const char units[] = {'K', 'M', 'G', 'T', 'P', 'E'};
  int k = 0;
  double scaled = static_cast<double>(bytes);
  // Largest k (1..6) with bytes >= 1024^k; 1024^6 still fits in int64.
  for (int i = 1; i <= 6; ++i) {
    if (bytes >= (int64_t{1} << (10 * i))) k = i;
  }
  scaled /= static_cast<double>(int64_t{1} << (10 * k));
  // For 1536 bytes k is 1, giving "1.50 KB"; for 3 GiB k is 3, giving "3.00 GB".
  return fmt::sprintf("%.2f %cB", scaled, units[k - 1]);
}

std::string FormatElapsed(std::chrono::nanoseconds elapsed) {
  using namespace std::chrono;
  double totalHours = duration<double, std::ratio<3600>>(elapsed).count();
  // Days come from whole hours; the split uses 365-day years and 30-day months, so 400 days gives
  // 1 year, 1 month and 5 days.
  int64_t days = static_cast<int64_t>(totalHours / 24);
  int64_t years = days / 365;
  int64_t months = (days % 365) / 30;
  int64_t restDays = (days % 365) % 30;
  // Hours, minutes and seconds are each taken modulo the next unit, so 90061 s prints as "1 days,
  // 01:01:01".
  int64_t hours = static_cast<int64_t>(totalHours) % 24;
  int64_t minutes = duration_cast<std::chrono::minutes>(elapsed).count() % 60;
  int64_t seconds = duration_cast<std::chrono::seconds>(elapsed).count() % 60;
  if (years > 0) {
    return fmt::sprintf("%d years, %d months, %d days, %02d:%02d:%02d", years, months, restDays,
                        hours, minutes, seconds);
  }
  if (months > 0) {
    return fmt::sprintf("%d months, %d days, %02d:%02d:%02d", months, restDays, hours, minutes,
                        seconds);
  }
  if (days > 0) return fmt::sprintf("%d days, %02d:%02d:%02d", restDays, hours, minutes, seconds);
  return fmt::sprintf("%02d:%02d:%02d", hours, minutes, seconds);
}

std::string ElapsedTime(std::chrono::system_clock::time_point start) {
  return FormatElapsed(std::chrono::system_clock::now() - start);
}

std::string StringWithPrefix(std::string_view prefix, std::string_view text) {
  std::string lead = std::string(prefix) + ": ";
  // A text without a line feed skips the split and join.
  if (text.find('\n') == std::string_view::npos) return lead + std::string(text);
  std::vector<std::string> lines = Split(text, "\n");
  for (auto& line : lines) line = lead + line;
  return Join(lines, "\n");
}

}  // namespace coralvane::util
