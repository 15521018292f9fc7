// A pull request of 3000 files on the fake hosts: GitHub refuses the diff media
// type, so the client lists 30 Files API pages and rebuilds the diff; GitLab
// serves 30 pages of its diffs list. In the same iterations (bench/paired.hpp): the
// same 31 (or 30) requests made by the bare HTTP client without decoding (the fake
// server's own time plus transport, the floor the host client adds to); and the
// decode-and-rebuild step alone beside the rebuilt diff read from a file.
//
//   make bench && ./build/providers_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <fstream>

#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "http/client.hpp"
#include "paired.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"
#include "providers/github.hpp"
#include "providers/gitlab.hpp"
#include "providers/mod.hpp"

namespace {

using zentrivo::Config;
using zentrivo::ProviderKind;
using Json = nlohmann::ordered_json;
namespace http = zentrivo::http;
namespace providers = zentrivo::providers;

constexpr int kFiles = 3000;

// About 25 changed lines per file, as a typical large refactor.
std::string patch_for(int i) {
  std::string p = "@@ -10,12 +10,13 @@ fn f" + std::to_string(i) + "() {\n";
  for (int k = 0; k < 12; ++k) p += " let x" + std::to_string(k) + " = compute(a, b, c);\n";
  for (int k = 0; k < 6; ++k) p += "-    old_call(" + std::to_string(k) + ");\n";
  for (int k = 0; k < 7; ++k) p += "+    new_call(" + std::to_string(k) + ", ctx);";
  return p;
}

struct Setup {
  zentrivo::fakes::GitHubServer gh;
  zentrivo::fakes::GitLabServer gl;
  Config cfg;
  zentrivo::platform::TempDir dir{"providers-bench"};
  std::filesystem::path diff_file;
  Setup() {
    std::vector<Json> files, entries;
    for (int i = 0; i < kFiles; ++i) {
      std::string name =
          "src/module_" + std::to_string(i / 50) + "/file_" + std::to_string(i) + ".rs";
      files.push_back({{"sha", "0123456789abcdef0123456789abcdef01234567"},
                       {"filename", name},
                       {"status", "modified"},
                       {"additions", 7},
                       {"deletions", 6},
                       {"changes", 13},
                       {"blob_url", "https://github.com/o/r/blob/x/" + name},
                       {"patch", patch_for(i)}});
      entries.push_back({{"old_path", name},
                         {"new_path", name},
                         {"a_mode", "100644"},
                         {"b_mode", "100644"},
                         {"new_file", false},
                         {"renamed_file", false},
                         {"deleted_file", false},
                         {"diff", patch_for(i)}});
    }
    gh.put_pull("o/r", 1, "big", "main", "sha", "alice");
    gh.put_files("o/r", 1, files);
    gl.put_mr("g/p", 1, Json{{"title", "big"}});
    gl.put_diffs("g/p", 1, entries);
    cfg.github_token = "bench";
    cfg.gitlab_token = "bench";
    cfg.github_api_base = gh.base_url();
    cfg.gitlab_api_base = gl.api_base();
    http::Client client;
    diff_file = dir.path() / "pr.diff";
    std::ofstream(diff_file) << providers::open(ProviderKind::GitHub, client,
                                                providers::host_settings(cfg), "o/r", 1)
                                    ->diff()
                                    .text;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// The 31 exchanges of a GitHub diff (the refused diff media type, then 30 Files API
// pages), bodies received but not decoded.
void github_pages_only(http::Client& client, const Config& cfg) {
  auto first = http::Request::get(cfg.github_api_base + "/repos/o/r/pulls/1");
  first.header("Accept", "application/vnd.github.diff");
  benchmark::DoNotOptimize(client.send(first));
  for (int page = 1; page <= 30; ++page) {
    benchmark::DoNotOptimize(client.send(
        http::Request::get(cfg.github_api_base +
                           "/repos/o/r/pulls/1/files?per_page=100&page=" + std::to_string(page))));
  }
}

// The 30 pages of GitLab's diffs list, not decoded.
void gitlab_pages_only(http::Client& client, const Config& cfg) {
  for (int page = 1; page <= 30; ++page) {
    benchmark::DoNotOptimize(
        client.send(http::Request::get(cfg.gitlab_api_base +
                                       "/projects/g%2Fp/merge_requests/1/diffs?per_page=100"
                                       "&page=" +
                                       std::to_string(page))));
  }
}

// The host client's diff beside the bare exchanges it makes, in the same iterations.
template <class Exchanges>
void diff_over_exchanges(benchmark::State& state, ProviderKind kind, const char* repo,
                         Exchanges exchanges) {
  auto& s = setup();
  http::Client client;
  const auto host = providers::open(kind, client, providers::host_settings(s.cfg), repo, 1);
  zentrivo::bench::paired(
      state, [&] { benchmark::DoNotOptimize(host->diff()); }, [&] { exchanges(client, s.cfg); });
}

void BM_Paired_GitHubDiffOverPages(benchmark::State& state) {
  diff_over_exchanges(state, ProviderKind::GitHub, "o/r", github_pages_only);
}
BENCHMARK(BM_Paired_GitHubDiffOverPages)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Paired_GitLabDiffOverPages(benchmark::State& state) {
  diff_over_exchanges(state, ProviderKind::GitLab, "g/p", gitlab_pages_only);
}
BENCHMARK(BM_Paired_GitLabDiffOverPages)->UseRealTime()->Unit(benchmark::kMillisecond);

// Decoding the 30 GitHub page bodies and rebuilding the text, without the network,
// beside reading the rebuilt diff from a file (with its UTF-8 check).
void BM_Paired_DecodeAndRebuildOverFileRead(benchmark::State& state) {
  auto& s = setup();
  http::Client client;
  std::vector<std::string> bodies;
  for (int page = 1; page <= 30; ++page) {
    bodies.push_back(client
                         .send(http::Request::get(
                             s.cfg.github_api_base +
                             "/repos/o/r/pulls/1/files?per_page=100&page=" + std::to_string(page)))
                         .body);
  }
  zentrivo::bench::paired(
      state,
      [&] {
        providers::github::FilesDiff diff(SIZE_MAX);
        for (const auto& b : bodies) {
          auto page = providers::github::decode_files_page(b);
          diff.add(page);
        }
        benchmark::DoNotOptimize(diff.finish(true));
      },
      [&] { benchmark::DoNotOptimize(zentrivo::platform::read_utf8(s.diff_file)); });
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(s.diff_file));
}
BENCHMARK(BM_Paired_DecodeAndRebuildOverFileRead)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
