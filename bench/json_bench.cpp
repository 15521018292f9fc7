// The JSON string of a large real diff as the chat request body carries it, in
// the same iterations as its floors (bench/paired.hpp): the size pass
// (StreamedText::string, which checks the UTF-8 and counts the escapes) beside
// the plain UTF-8 check of the same text, and the escaped text written out in
// 2 MiB pieces, as libcurl pulls the body, beside a plain copy of the same bytes
// into the same buffer. And a model's review of one and three million members it does
// not know, each given once, read beside the same text passed over: the reading
// stays within a few times the passing over at both counts, where a set of every
// key, searched for each, took some 40 to 60 times as long.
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
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "llm/contract.hpp"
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

// A review whose `members` members after its summary and recommendation are
// distinct four-character names the review does not know.
std::string review_of_unknown_members(size_t members) {
  static constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text = R"({"summary":"s","recommendation":"r")";
  for (size_t i = 0; i < members; ++i) {
    text += ",\"";
    for (size_t k = 0, n = i; k < 4; ++k, n /= kChars.size()) text += kChars[n % kChars.size()];
    text += "\":0";
  }
  return text + "}";
}

void BM_Paired_ReviewOfUnknownMembersOverPassingThem(benchmark::State& state) {
  const std::string text = review_of_unknown_members(size_t(state.range(0)));
  zentrivo::bench::paired(
      state, [&] { benchmark::DoNotOptimize(zentrivo::llm::parse_review(text).summary); },
      [&] { zentrivo::json::JsonReader(text).skip_value(); });
}
BENCHMARK(BM_Paired_ReviewOfUnknownMembersOverPassingThem)
    ->Arg(1'000'000)
    ->Arg(3'000'000)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
