// Repository search and blast radius on a large generated checkout, side by side with
// `git grep -n` on the same tree and patterns. The tree (30,000 files in ~2,100
// directories, ~80 MB, committed to git) is generated once per run into a temporary
// directory, or taken from ZENTRIVO_BENCH_TREE (a git checkout) when set.
//
//   make bench && ./build/grep_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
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
const char* const kWords[] = {"alpha",   "beta",     "gamma",  "delta",  "parse",  "render",
                              "compute", "fetch",    "store",  "load",   "value",  "index",
                              "count",   "buffer",   "stream", "token",  "widget", "handler",
                              "request", "response", "config", "session"};
const char* const kExts[] = {"rs", "ts", "tsx", "js", "py", "go", "md", "txt"};

void git(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv{
      "git", "-C", dir.string(), "-c", "user.name=b", "-c", "user.email=b@example.com"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::run_process(argv);
}

// Source-like files: definitions of "<word>_<n>", calls of common words, comments.
void generate(const fs::path& root) {
  std::mt19937 rng(7);
  auto word = [&] { return kWords[rng() % std::size(kWords)]; };
  std::ofstream(root / ".gitignore") << "*.log\nbuild/\n";
  for (int i = 0; i < kFiles; ++i) {
    const fs::path dir = zentrivo::bench::generated_dir(root, i);
    fs::create_directories(dir);
    std::string text;
    const int lines = 20 + int(rng() % 100);
    for (int j = 0; j < lines; ++j) {
      if (j % 9 == 0) {
        text += "fn " + std::string(word()) + "_" + std::to_string(i) + "(x: u32) -> u32 {\n";
      } else if (j % 13 == 0) {
        text +=
            "    let r = " + std::string(word()) + "(" + word() + ", " + std::to_string(j) + ");\n";
      } else {
        text += "    // " + std::string(word()) + " " + word() + " " + word() + " " +
                std::to_string(i * j) + "\n";
      }
    }
    std::ofstream(dir / ("file" + std::to_string(i) + "." + kExts[i % std::size(kExts)])) << text;
  }
  git(root, {"init", "-q"});
  git(root, {"add", "-A"});
  git(root, {"commit", "-qm", "bench"});
}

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
    generate(root);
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
    auto r = platform::run_process({"git", "-C", tree().root.string(), "grep", "-n", "-P", pattern},
                                   {.discard_stderr = true});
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

// Rare to dense patterns, for a real tree (ZENTRIVO_BENCH_TREE=$(bench/real_tree.sh)/repo).
const char* const kRealPatterns[] = {"xyzzy_never_there",     "EXPORT_SYMBOL_GPL",
                                     "pthread_mutex_lock\\(", "^#include",
                                     "\\bstruct\\b",          "^\\s+return\\b"};

// One process of `argv`, its wall time in seconds.
double timed_process(const std::vector<std::string>& argv, size_t& lines) {
  const auto start = std::chrono::steady_clock::now();
  auto r = platform::run_process(argv, {.discard_stderr = true});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  lines = size_t(std::count(r.out.begin(), r.out.end(), '\n'));
  return took.count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The machine's one-minute load average.
double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// repo::grep, `git grep -n -P` and `rg -n` (when installed) in turn inside every
// iteration, so the three share the machine's load; the counters are the medians of
// the per-iteration ratios (repo::grep over each peer; below 1 is faster) and the
// load average at the end.
void BM_Interleaved(benchmark::State& state) {
  const char* pattern = kRealPatterns[state.range(0)];
  state.SetLabel(pattern);
  const std::string root = tree().root.string();
  const bool have_rg = platform::run_process({"sh", "-c", "command -v rg"}).success();
  std::vector<double> over_git, over_rg;
  size_t lines = 0, git_lines = 0, rg_lines = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    lines = repo::grep(tree().root, pattern, UINT64_MAX, 0).lines.size();
    const double ours =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    over_git.push_back(ours /
                       timed_process({"git", "-C", root, "grep", "-n", "-P", pattern}, git_lines));
    if (have_rg) over_rg.push_back(ours / timed_process({"rg", "-n", pattern, root}, rg_lines));
  }
  state.counters["lines"] = double(lines);
  state.counters["git_lines"] = double(git_lines);
  state.counters["over_git"] = median(over_git);
  if (have_rg) {
    state.counters["rg_lines"] = double(rg_lines);
    state.counters["over_rg"] = median(over_rg);
  }
  state.counters["load"] = load_average();
}
BENCHMARK(BM_Interleaved)
    ->DenseRange(0, int(std::size(kRealPatterns)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
