// Search and replace on value shapes that used to take quadratic time or
// memory, over growing sizes; Google Benchmark fits the complexity, which
// must come out as N (not N^2):
//
//   cmake --build build --target search_replace_bench
//   ./build/bench/search_replace_bench
#include <benchmark/benchmark.h>

#include <string>

#include "handler/search_replace.h"
#include "util/sql_escape.h"

namespace {

using namespace coralvane;

const std::string kOld = "https://old.example.com";
const std::string kNew = "https://staging.example.org";

std::string serializedString(const std::string& text) {
  return "s:" + std::to_string(text.size()) + ":\"" + text + "\";";
}

// A serialized string of N bytes made of raw-HTML opening tags, each ending
// its line, and one closing tag at the end.
void BM_RawHtmlOpensBeforeLineFeeds(benchmark::State& state) {
  auto sr = handler::setupSearchReplaceUrl(kOld, kOld, true, kNew, kNew);
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += "[vc_raw_html]\n";
  text += "[/vc_raw_html]" + kOld;
  const std::string value = serializedString(text);
  for (auto _ : state) benchmark::DoNotOptimize(sr.ReplaceExtended(value));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}
BENCHMARK(BM_RawHtmlOpensBeforeLineFeeds)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// A row holding one value of N bytes wrapped in 500 serialized strings.
void BM_NestedSerializedStringsInARow(benchmark::State& state) {
  auto sr = handler::setupSearchReplaceUrl(kOld, kOld, false, kNew, kNew);
  std::string value = kOld + std::string(static_cast<size_t>(state.range(0)), 'x');
  for (int i = 0; i < 500; ++i) value = serializedString(value);
  const std::string row = "INSERT INTO `wp_options` VALUES ('" + util::EscapeSQL(value) + "');";
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(sr.ReplaceInsertQueryInto(row, out));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * row.size()));
}
BENCHMARK(BM_NestedSerializedStringsInARow)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// A value of N bytes full of the site's host in every URL form, with the
// URL forms on and a home URL on another host that never occurs: that
// host must be looked for once per value, not once per match.
void BM_UrlFormsInAValueFullOfTheHost(benchmark::State& state) {
  auto sr = handler::setupSearchReplaceUrl(kOld, "https://home.example.net", false, kNew, kNew,
                                           handler::UrlForms::yes);
  const std::string forms[] = {kOld + "/a ",
                               "//old.example.com/b ",
                               "http://old.example.com/c ",
                               R"(https:\/\/old.example.com\/d )",
                               "https%3A%2F%2Fold.example.com%2Fe ",
                               "old.example.com "};
  std::string value;
  for (size_t i = 0; value.size() < static_cast<size_t>(state.range(0)); ++i) {
    value += forms[i % std::size(forms)];
  }
  const std::string row = "INSERT INTO `wp_posts` VALUES ('" + value + "');";
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(sr.ReplaceInsertQueryInto(row, out));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * row.size()));
}
BENCHMARK(BM_UrlFormsInAValueFullOfTheHost)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
