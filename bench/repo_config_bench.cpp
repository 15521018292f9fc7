// Reading `.vexil.toml` and answering get-rules for a checkout: both run once per
// operation, so they only have to stay far below a model call; the worst case is a
// file at the size cap that is rejected.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <string>

#include "config/repo_config.hpp"
#include "core/error.hpp"
#include "platform/platform.hpp"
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

void BM_ParseTypical(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(RepoConfig::parse(kTypical));
}
BENCHMARK(BM_ParseTypical);

// A valid file at the size cap: one long instructions string.
void BM_ParseAtSizeCap(benchmark::State& state) {
  std::string text =
      "instructions = \"" + std::string(repo_config::MAX_FILE_BYTES - 20, 'x') + "\"\n";
  for (auto _ : state) benchmark::DoNotOptimize(RepoConfig::parse(text));
}
BENCHMARK(BM_ParseAtSizeCap)->Unit(benchmark::kMillisecond);

// Rejected before parsing: as deep as the cap allows in one dotted key.
void BM_RejectDeepDottedKey(benchmark::State& state) {
  std::string text = "a";
  while (text.size() < repo_config::MAX_FILE_BYTES - 10) text += ".a";
  text += " = 1\n";
  for (auto _ : state) {
    try {
      RepoConfig::parse(text);
    } catch (const Error& e) {
      benchmark::DoNotOptimize(e.message().size());
    }
  }
}
BENCHMARK(BM_RejectDeepDottedKey)->Unit(benchmark::kMicrosecond);

void BM_GetRulesLocal(benchmark::State& state) {
  platform::TempDir dir;
  std::ofstream(dir.path() / ".vexil.toml") << kTypical;
  Config config;
  config.exclude_globs = DEFAULT_EXCLUDE_GLOBS;
  spdlog::set_level(spdlog::level::warn);  // the INFO line per run is not what is measured
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::compact(rules::get_rules_local(config, dir.path()).to_json()));
  }
}
BENCHMARK(BM_GetRulesLocal);

}  // namespace

BENCHMARK_MAIN();
