// Repository search and blast radius on a large generated checkout, in process, beside
// `git grep -n` on the same tree and patterns. The tree (30,000 files in ~2,100
// directories, ~80 MB, committed to git) is generated once per run into a temporary
// directory, or taken from ZENTRIVO_BENCH_TREE (a git checkout) when set. The search
// paired with ripgrep as whole processes is bench/grep_pair.sh.
//
//   make bench && ./build/grep_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "code/blast.hpp"
#include "code/options.hpp"
#include "generated_tree.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "repo/grep.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zentrivo;

constexpr int kFiles = 30'000;

struct Tree {
  std::unique_ptr<platform::TempDir> tmp;
  fs::path root;
  Tree() {
    if (auto given = platform::get_env("ZENTRIVO_BENCH_TREE"); given && !given->empty()) {
      root = *given;
      return;
    }
    tmp = std::make_unique<platform::TempDir>("zentrivo-grep-bench");
    root = tmp->path();
    bench::generate_source_tree(root, kFiles);
  }
};

const Tree& tree() {
  static const Tree t;
  return t;
}

const char* const kPatterns[] = {"fetch\\(", "widget_12345\\b", "xyzzy", "^\\s+let r = \\w+\\("};

void BM_GitGrep(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  state.SetLabel(pattern);
  size_t lines = 0;
  for (auto _ : state) {
    auto r =
        platform::run_process({"git", "-C", tree().root.string(), "grep", "-n", "-P", pattern});
    // git grep exits 1 when nothing matches; more is a failure, not a count.
    if (r.exit_code > 1) state.SkipWithError(("git grep failed: " + r.err).c_str());
    lines = size_t(std::count(r.out.begin(), r.out.end(), '\n'));
  }
  state.counters["lines"] = double(lines);
}

void BM_RepoGrep(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  state.SetLabel(pattern);
  size_t lines = 0;
  for (auto _ : state) lines = repo::grep(tree().root, pattern, UINT64_MAX, 0).lines.size();
  state.counters["lines"] = double(lines);
}

// git grep and repo::grep on the same pattern, one after the other.
void Patterns(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < int(std::size(kPatterns)); ++i) b->Arg(i);
}
BENCHMARK(BM_GitGrep)->Apply(Patterns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepoGrep)->Apply(Patterns)->Unit(benchmark::kMillisecond)->UseRealTime();

// The blast-radius section for a diff that changes 12 definitions: six names every
// tenth file calls (their searches stop at the cap) and six that occur once.
void BM_BlastSection12(benchmark::State& state) {
  const fs::path root = tree().root;
  std::string changed, diff =
                           "diff --git a/changed.rs b/changed.rs\n--- a/changed.rs\n+++ "
                           "b/changed.rs\n@@ -1,12 +1,12 @@\n";
  const char* names[] = {"fetch",   "parse",   "render",  "store",   "token",   "widget",
                         "alpha_7", "beta_11", "delta_3", "gamma_5", "value_9", "index_2"};
  for (const char* n : names) {
    changed += std::string("fn ") + n + "() {}\n";
    diff += std::string("+fn ") + n + "() {}\n";
  }
  std::ofstream(root / "changed.rs") << changed;
  code::Options config;
  size_t bytes = 0;
  for (auto _ : state) bytes = code::blast::render_section(root, diff, config).size();
  fs::remove(root / "changed.rs");
  state.counters["section_bytes"] = double(bytes);
}
BENCHMARK(BM_BlastSection12)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
