// Quote anchoring on one large file: a diff adding 200,000 lines (a third of them
// "}" or blank, as real code has) and 20 findings that each quote 5 lines, each
// step beside a named peer in the same iterations (bench/paired.hpp).
//   cmake --build build --target anchor_bench && ./build/anchor_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "diff/diff.hpp"
#include "paired.hpp"
#include "review/anchor.hpp"

namespace {

using namespace zentrivo;

constexpr uint64_t kLines = 200000;

std::string line_text(uint64_t i) {
  switch (i % 3) {
    case 0:
      return "}";
    case 1:
      return "    let value_" + std::to_string(i) + " = compute(" + std::to_string(i % 97) + ");";
    default:
      return "    if ready { emit(" + std::to_string(i) + "); }";
  }
}

const std::string& big_diff() {
  static const std::string diff = [] {
    std::string d =
        "diff --git a/gen.rs b/gen.rs\nnew file mode 100644\n--- /dev/null\n+++ b/gen.rs\n";
    d += "@@ -0,0 +1," + std::to_string(kLines) + " @@\n";
    for (uint64_t i = 1; i <= kLines; ++i) d += "+" + line_text(i) + "\n";
    return d;
  }();
  return diff;
}

std::vector<std::string> quotes() {
  std::vector<std::string> out;
  for (uint64_t k = 0; k < 20; ++k) {
    const uint64_t start = 1000 + k * 9973;
    std::string q;
    for (uint64_t i = start; i < start + 5; ++i) q += "+" + line_text(i) + "\n";
    out.push_back(q);
  }
  return out;
}

// What finish_review does (both line maps from the diff, one index, 20 quotes),
// beside `diff::split_diff` of the same diff: one pass that finds the sections and
// copies them, the floor any reader of the diff pays.
void BM_Paired_AnchorOverSplitDiff(benchmark::State& state) {
  const auto qs = quotes();
  big_diff();  // built once, outside the timing
  bench::paired(
      state,
      [&] {
        const auto lines = diff::new_side_lines_by_file(big_diff());
        const auto commentable = diff::commentable_lines_by_file(big_diff());
        const review::QuoteIndex index(lines.at("gen.rs"));
        size_t found = 0;
        for (const auto& q : qs)
          found += review::resolve_quoted_code(q, index, std::nullopt) ? 1 : 0;
        if (found != qs.size()) state.SkipWithError("a quote was not found");
        benchmark::DoNotOptimize(commentable);
      },
      [&] { benchmark::DoNotOptimize(diff::split_diff(big_diff())); });
}
BENCHMARK(BM_Paired_AnchorOverSplitDiff)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two line maps of the diff alone (the diff reader's share of the above).
void BM_Paired_LineMapsOverSplitDiff(benchmark::State& state) {
  big_diff();
  bench::paired(
      state,
      [&] {
        benchmark::DoNotOptimize(diff::new_side_lines_by_file(big_diff()));
        benchmark::DoNotOptimize(diff::commentable_lines_by_file(big_diff()));
      },
      [&] { benchmark::DoNotOptimize(diff::split_diff(big_diff())); });
}
BENCHMARK(BM_Paired_LineMapsOverSplitDiff)->Unit(benchmark::kMillisecond)->UseRealTime();

// Indexing the file's 200,000 lines by normalised text and resolving the 20 quotes
// on the index, beside the baseline without an index: every quote scans and
// normalises the whole file again.
void BM_Paired_IndexOverPerQuoteScan(benchmark::State& state) {
  const auto qs = quotes();
  const auto lines = diff::new_side_lines_by_file(big_diff());
  const auto& file = lines.at("gen.rs");
  bench::paired(
      state,
      [&] {
        const review::QuoteIndex index(file);
        for (const auto& q : qs) benchmark::DoNotOptimize(review::resolve_quoted_code(q, index, 5));
      },
      [&] {
        for (const auto& q : qs) benchmark::DoNotOptimize(review::resolve_quoted_code(q, file, 5));
      });
}
BENCHMARK(BM_Paired_IndexOverPerQuoteScan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
