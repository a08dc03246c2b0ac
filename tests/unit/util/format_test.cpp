/*
 * These table tests pin down the text helpers: byte counts scaled by powers of 1024, durations
 * split into years, months, days and clock time, the time since a start point, and a prefix put
 * before each line of a message. Each table case streams its input after a failed check, so a
 * failure names the case.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace coralvane::util {
namespace {

// Values below 1024 stay in bytes. From each power of 1024 up, the value is shown in the next unit
// with two decimals. 1048575 is still below 1 MB, so it shows as 1024.00 KB. The most negative
// int64 value is expected as raw bytes.
TEST(FormatBytes, Table) {
  struct Case {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {int64_t{1} << 30, "1.00 GB"},
      {int64_t{1} << 40, "1.00 TB"},
      {int64_t{1} << 50, "1.00 PB"},
      {int64_t{1} << 60, "1.00 EB"},
      {std::numeric_limits<int64_t>::max(), "8.00 EB"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.in), c.want) << c.in;
}

// Fractions of a second are dropped, so 5999 ms shows as 00:00:05. A month counts as 30 days and a
// year as 365 days, and larger units appear only once they are reached. For example, 400 days is
// 365 + 30 + 5, giving "1 years, 1 months, 5 days".
TEST(ElapsedTime, Table) {
  using namespace std::chrono;
  struct Case {
    nanoseconds in;
    const char* want;
  } cases[] = {
      {seconds(0), "00:00:00"},
      {seconds(5), "00:00:05"},
      {milliseconds(5999), "00:00:05"},
      {hours(1) + minutes(2) + seconds(3), "01:02:03"},
      {hours(24), "1 days, 00:00:00"},
      {hours(24 * 29 + 23) + minutes(59) + seconds(59), "29 days, 23:59:59"},
      {hours(24 * 30), "1 months, 0 days, 00:00:00"},
      {hours(24 * 365), "1 years, 0 months, 0 days, 00:00:00"},
      {hours(24 * 400), "1 years, 1 months, 5 days, 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatElapsed(c.in), c.want) << c.in.count();
}

TEST(ElapsedTime, MeasuresFromTheStart) {
  // This check assumes the call happens within the same second, so that 65 s reads as one minute
  // and five seconds.
  auto start = std::chrono::system_clock::now() - std::chrono::seconds(65);
  EXPECT_EQ(ElapsedTime(start), "00:01:05");
}

// Every line gets the prefix, including the empty line after a final feed and an empty message.
TEST(StringWithPrefix, SingleAndMultiLine) {
  EXPECT_EQ(StringWithPrefix("Extract", "done"), "Extract: done");
  EXPECT_EQ(StringWithPrefix("Extract", ""), "Extract: ");
  EXPECT_EQ(StringWithPrefix("Restore", "a\nb"), "Restore: a\nRestore: b");
  EXPECT_EQ(StringWithPrefix("R", "a\n"), "R: a\nR: ");
}

}  // namespace
}  // namespace coralvane::util
