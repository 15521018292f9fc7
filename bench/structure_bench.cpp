// Symbol extraction and complexity over a large generated source tree (about 48 MB
// across the six languages), beside the tree-sitter parse of the same file, the two
// timed file by file in the same iterations. With argument 1
// every line counts as changed (a tree of new files, the heaviest case for the
// per-line lookups); with 10, every tenth line.
//   make bench && ./build/structure_bench --benchmark_filter='ParseExtractMeasure/1/'
// Run each argument in its own process: `peak_rss_mb` is the process's peak.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <string>
#include <vector>

#include "code/changemap.hpp"
#include "code/structure.hpp"
#include "paired.hpp"

namespace {

using namespace zentrivo;
using code::structure::Language;

constexpr size_t kBytesPerLanguage = 8u << 20;
constexpr size_t kBytesPerFile = 64u << 10;

// One unit of ordinary code per language: a type, a method with branches, loops,
// logical operators and a closure, so every walk has real work.
std::string unit(Language lang, size_t i) {
  std::string n = std::to_string(i);
  switch (lang) {
    case Language::Rust:
      return "pub struct S" + n + " { a: i32, b: Vec<String> }\n\nimpl S" + n + " {\n    pub fn m" +
             n +
             "(&self, x: i32) -> i32 {\n        if x > 0 && self.a < 10 {\n"
             "            for k in 0..x { if k % 2 == 0 { continue; } }\n"
             "        } else if x < -5 || x == 3 {\n"
             "            match x { 1 => return 1, 2 => return 2, _ => {} }\n        }\n"
             "        let f = |y: i32| if y > 1 { y } else { 0 };\n"
             "        while let Some(v) = self.b.first() { let _ = v; break; }\n"
             "        f(x) + self.a\n    }\n}\n\n";
    case Language::TypeScript:
    case Language::JavaScript: {
      bool ts = lang == Language::TypeScript;
      return "export class C" + n + " {\n  items" + (ts ? ": number[]" : "") + " = [];\n  run(x" +
             (ts ? ": number" : "") +
             ") {\n    if (x > 0 && this.items.length < 10) {\n"
             "      for (const k of this.items) { if (k % 2 === 0) { continue; } }\n"
             "    } else if (x < -5 || x === 3) {\n"
             "      switch (x) { case 1: return 1; case 2: return 2; default: break; }\n    }\n"
             "    const f = (y) => (y > 1 ? y : 0);\n"
             "    try { return f(x); } catch (e) { return -1; }\n  }\n}\n\n"
             "export function helper" +
             n + "(a, b) {\n  while (a < b) { a += 1; }\n  return a;\n}\n\n";
    }
    case Language::Tsx:
      return "export function Widget" + n +
             "({ items }: Props) {\n  const f = (y: number) => (y > 1 ? y : 0);\n"
             "  if (items.length === 0 || !items) {\n    return <Empty />;\n  }\n"
             "  return (\n    <ul>\n      {items.map((it) => (\n"
             "        <li key={it.id}>{it.ok && it.name}</li>\n      ))}\n    </ul>\n  );\n}\n\n";
    case Language::Python:
      return "class C" + n +
             ":\n    def run(self, x):\n        if x > 0 and self.a < 10:\n"
             "            for k in range(x):\n                if k % 2 == 0:\n"
             "                    continue\n        elif x < -5 or x == 3:\n"
             "            while x:\n                x -= 1\n"
             "        try:\n            return 1 if x else 2\n"
             "        except ValueError:\n            return -1\n\n\n";
    case Language::Go:
      return "type S" + n + " struct {\n\ta int\n}\n\nfunc (s *S" + n +
             ") Run(x int) int {\n\tif x > 0 && s.a < 10 {\n"
             "\t\tfor k := 0; k < x; k++ {\n\t\t\tif k%2 == 0 {\n\t\t\t\tcontinue\n\t\t\t}\n\t\t}\n"
             "\t} else if x < -5 || x == 3 {\n\t\tswitch x {\n\t\tcase 1:\n\t\t\treturn 1\n"
             "\t\tdefault:\n\t\t}\n\t}\n\tf := func(y int) int { if y > 1 { return y }; return 0 "
             "}\n"
             "\treturn f(x)\n}\n\n";
  }
  return {};
}

struct SourceFile {
  Language lang;
  std::string path;
  std::string text;
  code::structure::LineSet lines;        // every line: a tree of new files
  code::structure::LineSet tenth_lines;  // every tenth line: a typical modification
};

const std::vector<SourceFile>& corpus() {
  static const std::vector<SourceFile> files = [] {
    std::vector<SourceFile> out;
    const char* ext[] = {"rs", "ts", "tsx", "js", "py", "go"};
    size_t counter = 0;
    for (int l = 0; l < 6; ++l) {
      Language lang = static_cast<Language>(l);
      for (size_t total = 0; total < kBytesPerLanguage;) {
        SourceFile f{lang, "gen/f" + std::to_string(out.size()) + "." + ext[l], {}, {}};
        if (lang == Language::Go) f.text = "package gen\n\n";
        while (f.text.size() < kBytesPerFile) f.text += unit(lang, counter++);
        uint64_t lines = 1;
        for (char c : f.text) lines += c == '\n';
        for (uint64_t i = 1; i <= lines; ++i) {
          f.lines.insert(f.lines.end(), i);
          if (i % 10 == 0) f.tenth_lines.insert(f.tenth_lines.end(), i);
        }
        total += f.text.size();
        out.push_back(std::move(f));
      }
    }
    return out;
  }();
  return files;
}

size_t corpus_bytes() {
  size_t n = 0;
  for (const auto& f : corpus()) n += f.text.size();
  return n;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.counters["files"] = static_cast<double>(corpus().size());
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Parse, then symbols and metrics on the same tree, as the change map does. The
// two phases are also timed apart (thread CPU time, file by file), so their ratio
// holds even on a loaded machine where wall-clock runs drift.
void BM_ParseExtractMeasure(benchmark::State& state) {
  corpus();
  const bool every_line = state.range(0) == 1;
  size_t symbols = 0, functions = 0;
  double parse_s = 0, extract_s = 0;
  std::vector<double> per_file;  // extraction over parse, file by file
  for (auto _ : state) {
    symbols = functions = 0;
    for (const auto& f : corpus()) {
      double t0 = thread_cpu_seconds();
      auto tree = code::structure::parse(f.lang, f.text);
      double t1 = thread_cpu_seconds();
      if (!tree) continue;
      const auto& lines = every_line ? f.lines : f.tenth_lines;
      auto syms = code::structure::collect_symbols(f.lang, tree->root(), f.text, lines);
      auto fns = code::changemap::function_complexity(f.path, tree->root(), f.text, lines);
      double t2 = thread_cpu_seconds();
      parse_s += t1 - t0;
      extract_s += t2 - t1;
      if (t1 > t0) per_file.push_back((t2 - t1) / (t1 - t0));
      symbols += syms.size();
      functions += fns.size();
      benchmark::DoNotOptimize(syms);
      benchmark::DoNotOptimize(fns);
    }
  }
  report(state);
  state.counters["symbols"] = static_cast<double>(symbols);
  state.counters["functions"] = static_cast<double>(functions);
  state.counters["extract_over_parse_pct"] = parse_s > 0 ? 100.0 * extract_s / parse_s : 0;
  state.counters["median_file_pct"] = 100.0 * bench::median(per_file);
  state.counters["rss_over_corpus"] =
      state.counters["peak_rss_mb"] * double(1 << 20) / double(corpus_bytes());
  state.counters["load"] = bench::load_average();
}

// Argument: 1 = every line changed, 10 = every tenth line changed.
BENCHMARK(BM_ParseExtractMeasure)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(5);

}  // namespace

BENCHMARK_MAIN();
