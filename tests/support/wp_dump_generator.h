// A WordPress-like database dump in the backup's dump format, for the
// benchmarks and for tests that need a realistic dump: comment and DDL lines
// with the prefix placeholder, CREATE TABLE with page-compression options, a
// view with DEFINER, SQL SECURITY and ALGORITHM, transaction lines, and
// one-row INSERTs of posts, postmeta, comments and options whose values are
// quoted and escaped, full of the old site URL (now and then over http,
// scheme-less, JSON-escaped or URL-encoded), serialized values, NULL and
// binary tokens; the last line has no line feed. Deterministic.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace coralvane::testing {

// The site URL the dump was made on, and the one a restore moves it to.
inline constexpr std::string_view kWpDumpOldUrl = "https://old.example.com";
inline constexpr std::string_view kWpDumpNewUrl = "https://staging.example.org";
// The backup's own table prefix.
inline constexpr std::string_view kWpDumpPrefix = "wp_";

struct WpDumpSize {
  int64_t bytes = 0;
  int64_t rows = 0;  // INSERT lines
};

enum class WpDumpLayout {
  // Rows of posts, postmeta and comments interleaved post by post.
  Interleaved,
  // Each table's rows together, one table after the other, the way a
  // backup writes them.
  TablesInSequence,
};

// Writes the dump until it holds at least targetBytes bytes and at least
// targetRows rows. Returns what was written.
WpDumpSize WriteWpDump(std::FILE* out, int64_t targetBytes, int64_t targetRows = 0,
                       WpDumpLayout layout = WpDumpLayout::Interleaved);

}  // namespace coralvane::testing
