/*
 * Parses duration texts into nanoseconds: after an optional sign, ParseDuration reads
 * number-and-unit pairs in a loop, matches each unit against kUnits, and adds the value scaled to
 * nanoseconds into a double total that is rounded once at the end.
 */
#include "util/duration.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace coralvane::util {

namespace {

using Unit = std::pair<std::string_view, double>;

// Longer names first, so "ms" is not read as "m" followed by "s".
constexpr std::array<Unit, 7> kUnits = {{
    {"ns", 1},
    {"us", 1e3},
    {"\xC2\xB5s", 1e3},  // µs
    {"ms", 1e6},
    {"s", 1e9},
    {"m", 60e9},
    {"h", 3600e9},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Only a bare "0" may leave out the unit; "0s" goes through the loop.
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::nullopt;

  double total = 0;
  while (!text.empty()) {
    size_t i = 0;
    double value = 0;
    bool digits = false;
    for (; i < text.size() && isDigit(text[i]); ++i, digits = true) {
      value = value * 10 + (text[i] - '0');
    }
    if (i < text.size() && text[i] == '.') {
      double scale = 0.1;
      for (++i; i < text.size() && isDigit(text[i]); ++i, digits = true, scale /= 10) {
        value += (text[i] - '0') * scale;
      }
    }
    // A number needs one digit on either side of the point, so ".5s" and "5.s" pass and "." fails.
    if (!digits) return std::nullopt;
    text.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (text.starts_with(u.first)) {
        unit = &u;
        break;
      }
    }
    if (!unit) return std::nullopt;
    text.remove_prefix(unit->first.size());
    // For "1m30s": 1 × 60e9 plus 30 × 1e9 gives 90e9 ns.
    total += value * unit->second;
  }
  if (total > static_cast<double>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  auto nanoseconds = static_cast<int64_t>(std::llround(total));
  return std::chrono::nanoseconds(negative ? -nanoseconds : nanoseconds);
}

}  // namespace coralvane::util
