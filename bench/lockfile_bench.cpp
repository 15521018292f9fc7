// Reading changed packages from lockfile diffs of 20,000 changed lines, one diff per
// kind of reader (a package-lock.json bump walk, a Cargo.lock walk, pnpm keys and
// yarn entries), beside `diff::split_diff` of the same diff: splitting is the floor
// any reader pays, so the ratio (both in the same iterations, bench/paired.hpp) is
// what the lockfile readers add on top of it.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "deps/lockfiles.hpp"
#include "diff/diff.hpp"
#include "paired.hpp"

namespace {

using namespace zentrivo;

constexpr int kChangedLines = 20'000;

// package-lock.json: every entry bumped (one removed and one added version line,
// two more changed lines for resolved/integrity), the key as hunk context.
std::string package_lock_diff() {
  std::string d =
      "diff --git a/package-lock.json b/package-lock.json\n--- a/package-lock.json\n"
      "+++ b/package-lock.json\n";
  for (int i = 0; i * 4 < kChangedLines; ++i) {
    d += fmt::format(
        "@@ -{0},5 +{0},5 @@\n     \"node_modules/@scope/pkg-{1}\": {{\n"
        "-      \"version\": \"1.0.{1}\",\n-      \"integrity\": \"sha512-old{1}\",\n"
        "+      \"version\": \"1.1.{1}\",\n+      \"integrity\": \"sha512-new{1}\",\n"
        "       \"dev\": true\n",
        i * 8 + 1, i);
  }
  return d;
}

// Cargo.lock: new [[package]] blocks, four added lines each.
std::string cargo_diff() {
  std::string d = "diff --git a/Cargo.lock b/Cargo.lock\n--- a/Cargo.lock\n+++ b/Cargo.lock\n";
  d += fmt::format("@@ -0,0 +1,{} @@\n", kChangedLines);
  for (int i = 0; i * 4 < kChangedLines; ++i) {
    d += fmt::format(
        "+[[package]]\n+name = \"crate-{0}\"\n+version = \"0.{0}.1\"\n"
        "+checksum = \"3e0b8a7a9a4a0e3bc4a3b8d26b9a1e8a5f3b4c6d7e8f9a0b1c2d3e4f5a6b7c8d9\"\n",
        i);
  }
  return d;
}

// pnpm-lock.yaml (v9 keys) and yarn.lock entries, two added lines each.
std::string pnpm_and_yarn_diff() {
  std::string d =
      "diff --git a/pnpm-lock.yaml b/pnpm-lock.yaml\n--- a/pnpm-lock.yaml\n+++ b/pnpm-lock.yaml\n";
  d += fmt::format("@@ -0,0 +1,{} @@\n", kChangedLines / 2);
  for (int i = 0; i * 4 < kChangedLines; ++i)
    d += fmt::format("+  '@scope/pkg-{0}@2.{0}.0(react@18.2.0)':\n+    resolution: {{}}\n", i);
  d += "diff --git a/yarn.lock b/yarn.lock\n--- a/yarn.lock\n+++ b/yarn.lock\n";
  d += fmt::format("@@ -0,0 +1,{} @@\n", kChangedLines / 2);
  for (int i = 0; i * 4 < kChangedLines; ++i)
    d += fmt::format("+\"pkg-{0}@^3.0.0\", \"pkg-{0}@^3.1.0\":\n+  version \"3.1.{0}\"\n", i);
  return d;
}

// The readers and the splitter on the same diff, in the same iterations.
void paired_with_split(benchmark::State& state, const std::string& diff) {
  size_t n = 0;
  bench::paired(
      state,
      [&] {
        auto packages = deps::changed_packages(diff);
        n = packages.size();
        benchmark::DoNotOptimize(packages);
      },
      [&] { benchmark::DoNotOptimize(diff::split_diff(diff)); });
  state.counters["packages"] = static_cast<double>(n);
}

void BM_Paired_PackageLock(benchmark::State& state) {
  static const std::string diff = package_lock_diff();
  paired_with_split(state, diff);
}
void BM_Paired_CargoLock(benchmark::State& state) {
  static const std::string diff = cargo_diff();
  paired_with_split(state, diff);
}
void BM_Paired_PnpmAndYarn(benchmark::State& state) {
  static const std::string diff = pnpm_and_yarn_diff();
  paired_with_split(state, diff);
}

BENCHMARK(BM_Paired_PackageLock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paired_CargoLock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paired_PnpmAndYarn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
