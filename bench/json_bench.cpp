// The JSON string of a large real diff as the chat request body carries it, in
// the same iterations as its floors (bench/paired.hpp): the size pass
// (StreamedText::string, which checks the UTF-8 and counts the escapes) beside
// the plain UTF-8 check of the same text, and the escaped text written out in
// 2 MiB pieces, as libcurl pulls the body, beside a plain copy of the same bytes
// into the same buffer.
//
//   make bench && ZENTRIVO_BENCH_DIFF=$(bench/real_tree.sh)/real.diff \
//     ./build/json_bench --benchmark_min_time=3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "core/text.hpp"
#include "paired.hpp"

namespace {

using zentrivo::json::StreamedText;

// The diff named by ZENTRIVO_BENCH_DIFF, read once; empty when not set.
const std::string& diff() {
  static const std::string text = [] {
    const char* path = std::getenv("ZENTRIVO_BENCH_DIFF");
    if (!path) return std::string();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  return text;
}

constexpr size_t kPiece = 2 << 20;

bool have_diff(benchmark::State& state) {
  if (!diff().empty()) return true;
  state.SkipWithError("set ZENTRIVO_BENCH_DIFF to a large diff (bench/real_tree.sh makes one)");
  return false;
}

void BM_Paired_SizePassOverUtf8Check(benchmark::State& state) {
  if (!have_diff(state)) return;
  zentrivo::bench::paired(
      state,
      [] {
        StreamedText text;
        text.string({diff()});
        benchmark::DoNotOptimize(text.size());
      },
      [] { benchmark::DoNotOptimize(zentrivo::text::is_valid_utf8(diff())); });
}
BENCHMARK(BM_Paired_SizePassOverUtf8Check)->UseRealTime();

void BM_Paired_EscapedWriteOverCopy(benchmark::State& state) {
  if (!have_diff(state)) return;
  StreamedText text;
  text.string({diff()});
  std::string buf(kPiece, '\0');
  zentrivo::bench::paired(
      state,
      [&] {
        text.rewind();
        while (text.write(buf.data(), buf.size())) benchmark::ClobberMemory();
      },
      [&] {
        for (size_t at = 0; at < diff().size(); at += kPiece) {
          std::memcpy(buf.data(), diff().data() + at, std::min(kPiece, diff().size() - at));
          benchmark::ClobberMemory();
        }
      });
}
BENCHMARK(BM_Paired_EscapedWriteOverCopy)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
