// Reading `.vexil.toml` and answering get-rules for a checkout: both run once per
// operation, so they only have to stay far below a model call; the worst case is a
// file at the size cap that is rejected. Each runs beside the TOML reader alone in
// the same iterations (bench/paired.hpp).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <toml++/toml.h>

#include <fstream>
#include <string>

#include "config/repo_config.hpp"
#include "core/error.hpp"
#include "paired.hpp"
#include "platform/temp_dir.hpp"
#include "review/rules.hpp"

namespace {

using namespace zentrivo;

const std::string kTypical = R"(# review settings for this repository
model = "anthropic/claude-sonnet-4.5"
include_globs = ["src/**", "lib/**"]
exclude_globs = ["**/*.snap", "**/fixtures/**"]
vendored = ["third_party/**"]
min_confidence = 60
max_findings = 12
suggestions = false
pr_body_max_chars = 20000
instructions = """
Be strict about SQL built from strings.
Prefer the project's Result type over exceptions.
"""
)";

// Each beside the TOML reader alone (TOML++ parsing the same text, no checks, no
// settings applied): the floor our reading adds to.
void BM_Paired_ParseTypical(benchmark::State& state) {
  bench::paired(
      state, [&] { benchmark::DoNotOptimize(RepoConfig::parse(kTypical)); },
      [&] { benchmark::DoNotOptimize(toml::parse(kTypical)); });
}
BENCHMARK(BM_Paired_ParseTypical)->UseRealTime();

// A valid file at the size cap: one long instructions string.
const std::string& at_size_cap() {
  static const std::string text =
      "instructions = \"" + std::string(config::MAX_FILE_BYTES - 20, 'x') + "\"\n";
  return text;
}

void BM_Paired_ParseAtSizeCap(benchmark::State& state) {
  bench::paired(
      state, [&] { benchmark::DoNotOptimize(RepoConfig::parse(at_size_cap())); },
      [&] { benchmark::DoNotOptimize(toml::parse(at_size_cap())); });
}
BENCHMARK(BM_Paired_ParseAtSizeCap)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rejected before parsing: as deep as the cap allows in one dotted key. The TOML
// reader nests such a key recursively, so its peer is the reader on the valid file
// of the same size: what refusing costs against what reading a legitimate file does.
void BM_Paired_RejectDeepDottedKey(benchmark::State& state) {
  std::string text = "a";
  while (text.size() < config::MAX_FILE_BYTES - 10) text += ".a";
  text += " = 1\n";
  bench::paired(
      state,
      [&] {
        try {
          RepoConfig::parse(text);
          state.SkipWithError("the deep key was accepted");
        } catch (const Error& e) {
          benchmark::DoNotOptimize(e.message().size());
        }
      },
      [&] { benchmark::DoNotOptimize(toml::parse(at_size_cap())); });
}
BENCHMARK(BM_Paired_RejectDeepDottedKey)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The whole checkout form of get-rules (read, parse, apply, settings, injected rules,
// compact JSON), beside reading the same file and parsing it with the TOML reader.
void BM_Paired_GetRulesLocal(benchmark::State& state) {
  platform::TempDir dir;
  const auto path = dir.path() / ".vexil.toml";
  std::ofstream(path) << kTypical;
  Config config;
  config.exclude_globs = config::DEFAULT_EXCLUDE_GLOBS;
  spdlog::set_level(spdlog::level::warn);  // the INFO line per run is not what is measured
  bench::paired(
      state,
      [&] {
        benchmark::DoNotOptimize(
            json::compact(review::get_rules_local(config, dir.path()).to_json()));
      },
      [&] { benchmark::DoNotOptimize(toml::parse_file(path.string())); });
}
BENCHMARK(BM_Paired_GetRulesLocal)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
