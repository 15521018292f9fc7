// get-findings on a pull request holding 1,000 of the bot's review threads on the
// fake GitHub: the pull request, `.vexil.toml` at the base branch (absent) and ten
// GraphQL pages of 100 threads, decoded into the listing. In the same iterations
// (bench/paired.hpp): the very same exchanges (recorded from one listing, then
// replayed) made by the bare HTTP client without decoding, which is the fake host's
// own serving time plus transport, the floor the listing adds to; and the client's
// own steps beside the JSON library doing comparable work.
//
//   make bench && ./build/findings_bench --benchmark_min_time=2 --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include "core/json.hpp"
#include "fakes/github_server.hpp"
#include "findings/handoff.hpp"
#include "findings/listing.hpp"
#include "http/client.hpp"
#include "paired.hpp"
#include "providers/fingerprint.hpp"
#include "providers/mod.hpp"

namespace {

using zentrivo::Config;
namespace fakes = zentrivo::fakes;
namespace findings = zentrivo::findings;
namespace http = zentrivo::http;

constexpr int kThreads = 1000;

struct Setup {
  fakes::GitHubServer gh;
  Config cfg;
  std::vector<fakes::HostRequest> exchanges;  // one listing's requests, in order

  Setup() {
    gh.put_pull("o/r", 1, "many threads", "main", "head", "alice");
    cfg.github_api_base = gh.base_url();
    cfg.github_token = "bench";
    cfg.ci_status = false;
    for (int i = 0; i < kThreads; ++i) {
      // A typical inline comment: a paragraph, the signature and the marker;
      // a tenth resolved, a twentieth written before the head.
      std::string path =
          "src/module_" + std::to_string(i / 40) + "/file_" + std::to_string(i) + ".rs";
      const std::string text =
          "\xE2\x9A\xA0\xEF\xB8\x8F **HIGH** \xE2\x80\x94 The error from `parse_header` is "
          "dropped here, so a malformed request is treated as an empty one and the handler "
          "answers 200. Return the error instead (" +
          std::to_string(i) + ").";
      const std::string body =
          text + "\n\n_" + cfg.comment_marker + "_\n" +
          zentrivo::providers::fingerprint_marker(zentrivo::providers::fingerprint(path, text));
      gh.add_thread(
          "o/r", 1,
          fakes::GitHubServer::Thread{"",
                                      i % 10 == 0,
                                      path,
                                      uint64_t(10 + i % 300),
                                      std::nullopt,
                                      {{0, body, "zentrivo-bot", i % 20 == 0 ? "older" : "head"}}});
    }
    size_t before = gh.request_count();
    findings::get_findings(cfg, "github", "o/r", 1);
    auto all = gh.requests();
    exchanges.assign(all.begin() + static_cast<long>(before), all.end());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// The recorded exchanges as bare requests.
// With `graphql_only`, only the thread pages.
std::vector<http::Request> replay_requests(const Setup& s, bool graphql_only = false) {
  std::vector<http::Request> requests;
  for (const auto& r : s.exchanges) {
    if (graphql_only && r.target.find("graphql") == std::string::npos) continue;
    auto req = http::Request::make(r.method == "POST" ? http::Method::Post : http::Method::Get,
                                   s.cfg.github_api_base + r.target);
    for (const auto& [name, value] : r.headers) {
      if (name == "Accept" || name == "Authorization" || name == "X-GitHub-Api-Version")
        req.header(name, value);
    }
    if (!r.body.empty()) req.json_body(r.body);
    requests.push_back(std::move(req));
  }
  return requests;
}

// The listing beside the bare exchanges, in the same iterations (bench/paired.hpp).
void BM_Paired_ListingOverExchanges_1000Threads(benchmark::State& state) {
  auto& s = setup();
  http::Client client;
  const auto requests = replay_requests(s);
  zentrivo::bench::paired(
      state,
      [&] {
        auto text = findings::get_findings(s.cfg, "github", "o/r", 1).to_json();
        benchmark::DoNotOptimize(text);
      },
      [&] {
        for (const auto& req : requests) benchmark::DoNotOptimize(client.send(req));
      });
}
BENCHMARK(BM_Paired_ListingOverExchanges_1000Threads)->UseRealTime()->Unit(benchmark::kMillisecond);

// The host client's share: the ten GraphQL pages requested and decoded, beside the
// same ten exchanges replayed bare.
void BM_Paired_ThreadPagesOverExchanges_1000Threads(benchmark::State& state) {
  auto& s = setup();
  http::Client client;
  const auto requests = replay_requests(s, true);
  const auto host = zentrivo::providers::open(zentrivo::ProviderKind::GitHub, client,
                                              zentrivo::providers::host_settings(s.cfg), "o/r", 1);
  zentrivo::bench::paired(
      state, [&] { benchmark::DoNotOptimize(host->review_threads()); },
      [&] {
        for (const auto& req : requests) benchmark::DoNotOptimize(client.send(req));
      });
  state.counters["pages"] = static_cast<double>(requests.size());
}
BENCHMARK(BM_Paired_ThreadPagesOverExchanges_1000Threads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Writing the listing as the command prints it, from a listing already made, beside
// the JSON library writing the same document from a generic value.
void BM_Paired_WriteListingOverJsonDump_1000Threads(benchmark::State& state) {
  auto& s = setup();
  const auto listing = findings::get_findings(s.cfg, "github", "o/r", 1);
  const auto generic = zentrivo::json::Sorted::parse(listing.to_json());
  zentrivo::bench::paired(
      state, [&] { benchmark::DoNotOptimize(listing.to_json()); },
      [&] { benchmark::DoNotOptimize(generic.dump()); });
}
BENCHMARK(BM_Paired_WriteListingOverJsonDump_1000Threads)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The hand-off of every active finding from a listing already made (no network),
// beside the same JSON library peer: writing the listing it reads from.
void BM_Paired_HandoffOverJsonDump_1000Threads(benchmark::State& state) {
  auto& s = setup();
  const auto listing = findings::get_findings(s.cfg, "github", "o/r", 1);
  const auto generic = zentrivo::json::Sorted::parse(listing.to_json());
  zentrivo::bench::paired(
      state, [&] { benchmark::DoNotOptimize(findings::handoffs_from_listing(listing, {})); },
      [&] { benchmark::DoNotOptimize(generic.dump()); });
}
BENCHMARK(BM_Paired_HandoffOverJsonDump_1000Threads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
