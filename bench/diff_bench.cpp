// Diff splitting and preparation on generated git diffs of 1, 10 and 100 MB, each in
// the same iterations as a peer (bench/paired.hpp): `diff::split_diff`, the floor,
// and `git apply --numstat` parsing the same diff. With DIFF_BENCH_PEAK_MB=N set, the
// binary instead builds one N MB diff, prepares it once and prints the sizes, for a
// peak-memory reading under /usr/bin/time -v (DIFF_BENCH_GENERATE_ONLY=1 stops after
// building the diff, for the baseline).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "config/config.hpp"
#include "diff/diff.hpp"
#include "paired.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "review/prepare_diff.hpp"

namespace {

using namespace zentrivo;

// A well-formed git diff of about `bytes` bytes over `files` files: modified
// sources, tests, docs and lockfiles (excluded by default), new files.
std::string make_diff(size_t bytes, size_t files) {
  std::string d;
  d.reserve(bytes + bytes / 8);  // headers and the last hunk overshoot the target
  const size_t per_file = bytes / files;
  for (size_t i = 0; i < files; ++i) {
    std::string path;
    switch (i % 10) {
      case 0:
        path = "pkg" + std::to_string(i) + "/Cargo.lock";
        break;
      case 1:
        path = "src/mod" + std::to_string(i) + "/thing_test.rs";
        break;
      case 2:
        path = "docs/page" + std::to_string(i) + ".md";
        break;
      default:
        path = "src/mod" + std::to_string(i / 3) + "/file" + std::to_string(i) + ".rs";
    }
    const bool fresh = i % 17 == 0;
    d += "diff --git a/" + path + " b/" + path + "\n";
    if (fresh) {
      d += "new file mode 100644\nindex 0000000..1111111\n--- /dev/null\n";
    } else {
      d += "index 1234567..89abcde 100644\n--- a/" + path + "\n";
    }
    d += "+++ b/" + path + "\n";
    const size_t start = d.size();
    uint64_t old_line = 1, new_line = 1;
    while (d.size() - start < per_file) {
      // One hunk: 3 context, 2 removed, 3 added, 3 context (none for a new file).
      std::string body;
      uint64_t old_n = 0, new_n = 0;
      auto line = [&](char mark, const char* what) {
        body += mark;
        body += "    let value_";
        body += what;
        body += " = compute(input, factor) + offset; // ";
        body += std::to_string(new_line + new_n);
        body += "\n";
        old_n += mark != '+';
        new_n += mark != '-';
      };
      if (!fresh) {
        for (int k = 0; k < 3; ++k) line(' ', "ctx");
        for (int k = 0; k < 2; ++k) line('-', "old");
      }
      for (int k = 0; k < 3; ++k) line('+', "new");
      if (!fresh) {
        for (int k = 0; k < 3; ++k) line(' ', "ctx");
      }
      d += "@@ -" + std::to_string(fresh ? 0 : old_line) + "," + std::to_string(old_n) + " +" +
           std::to_string(new_line) + "," + std::to_string(new_n) + " @@ fn f()\n";
      d += body;
      old_line += old_n + (fresh ? 0 : 20);
      new_line += new_n + (fresh ? 0 : 20);
    }
  }
  return d;
}

const std::string& diff_of(size_t mb) {
  static std::map<size_t, std::string> cache;
  auto it = cache.find(mb);
  if (it == cache.end()) it = cache.emplace(mb, make_diff(mb << 20, mb * 100)).first;
  return it->second;
}

std::string diff_file(size_t mb) {
  static std::map<size_t, std::string> files;
  static platform::TempDir dir("diff_bench");
  auto it = files.find(mb);
  if (it != files.end()) return it->second;
  std::string path = (dir.path() / (std::to_string(mb) + "mb.diff")).string();
  std::ofstream(path, std::ios::binary) << diff_of(mb);
  return files.emplace(mb, path).first->second;
}

Config prepare_config() {
  Config config;
  config.exclude_globs = config::DEFAULT_EXCLUDE_GLOBS;
  return config;
}

// The whole preparation (splitting, glob filters, hygiene findings, ranking,
// bundling, packing) beside `diff::split_diff` of the same diff: the owning section
// list, one pass and one copy, the floor of any reader.
void BM_Paired_PrepareOverSplit(benchmark::State& state) {
  const std::string& d = diff_of(static_cast<size_t>(state.range(0)));
  const Config config = prepare_config();
  bench::paired(
      state, [&] { benchmark::DoNotOptimize(review::prepare_diff(config, d)); },
      [&] { benchmark::DoNotOptimize(diff::split_diff(d)); });
}

// The same preparation beside git's own patch parser, a child process reading the
// diff from a file (so the peer also pays a process start and the read).
void BM_Paired_PrepareOverNumstat(benchmark::State& state) {
  const size_t mb = static_cast<size_t>(state.range(0));
  const std::string& d = diff_of(mb);
  const std::string path = diff_file(mb);
  const Config config = prepare_config();
  bench::paired(
      state, [&] { benchmark::DoNotOptimize(review::prepare_diff(config, d)); },
      [&] {
        auto r = platform::run_process({"git", "apply", "--numstat", path});
        if (r.exit_code != 0) state.SkipWithError(("git apply --numstat failed: " + r.err).c_str());
        benchmark::DoNotOptimize(r.out);
      });
}

// One line map over the whole diff beside splitting it.
void BM_Paired_LineMapsOverSplit(benchmark::State& state) {
  const std::string& d = diff_of(static_cast<size_t>(state.range(0)));
  bench::paired(
      state, [&] { benchmark::DoNotOptimize(diff::commentable_lines_by_file(d)); },
      [&] { benchmark::DoNotOptimize(diff::split_diff(d)); });
}

BENCHMARK(BM_Paired_PrepareOverSplit)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Paired_PrepareOverNumstat)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Paired_LineMapsOverSplit)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The skip and omission lines list thousands of paths; they are not what is timed.
  spdlog::set_level(spdlog::level::off);
  if (const char* peak = std::getenv("DIFF_BENCH_PEAK_MB")) {
    const size_t mb = std::strtoull(peak, nullptr, 10);
    std::string d = make_diff(mb << 20, mb * 100);
    if (std::getenv("DIFF_BENCH_GENERATE_ONLY")) {  // the baseline: the diff buffer alone
      std::printf("diff %zu bytes\n", d.size());
      return 0;
    }
    auto p = review::prepare_diff(prepare_config(), d);
    std::printf("diff %zu bytes, prepared %zu bytes, %zu hygiene findings\n", d.size(),
                p.text.size(), p.hygiene_findings.size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
