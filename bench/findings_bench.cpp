// get-findings on a pull request holding 1,000 of the bot's review threads on the
// fake GitHub: the pull request, `.vexil.toml` at the base branch (absent) and ten
// GraphQL pages of 100 threads, decoded into the listing. Beside it: the very same
// exchanges (recorded from one listing, then replayed) made by the bare HTTP
// client without decoding, which is the fake host's own serving time plus
// transport, the floor the listing adds to; and the client's own work alone.
//
//   make bench && ./build/findings_bench --benchmark_min_time=2 --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/json.hpp"
#include "fakes/github_server.hpp"
#include "findings/handoff.hpp"
#include "findings/listing.hpp"
#include "http/client.hpp"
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

void BM_GetFindings_1000Threads(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    // As the command prints it.
    auto text = findings::get_findings(s.cfg, "github", "o/r", 1).to_json();
    benchmark::DoNotOptimize(text);
  }
  state.counters["requests"] = static_cast<double>(s.exchanges.size());
}
BENCHMARK(BM_GetFindings_1000Threads)->UseRealTime()->Unit(benchmark::kMillisecond);

// The recorded exchanges as bare requests.
std::vector<http::Request> replay_requests(const Setup& s) {
  std::vector<http::Request> requests;
  for (const auto& r : s.exchanges) {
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

// The same exchanges with the bare client, bodies received but not decoded.
void BM_HostExchangesOnly_1000Threads(benchmark::State& state) {
  auto& s = setup();
  http::Client client;
  const auto requests = replay_requests(s);
  for (auto _ : state) {
    for (const auto& req : requests) benchmark::DoNotOptimize(client.send(req));
  }
}
BENCHMARK(BM_HostExchangesOnly_1000Threads)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both sides inside every iteration, so the machine's load drifts over both
// alike: `ratio` is the listing's total time over the bare exchanges' total.
void BM_PairedRatio_1000Threads(benchmark::State& state) {
  auto& s = setup();
  http::Client client;
  const auto requests = replay_requests(s);
  using Clock = std::chrono::steady_clock;
  Clock::duration listing{}, bare{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto text = findings::get_findings(s.cfg, "github", "o/r", 1).to_json();
    benchmark::DoNotOptimize(text);
    auto t1 = Clock::now();
    for (const auto& req : requests) benchmark::DoNotOptimize(client.send(req));
    auto t2 = Clock::now();
    listing += t1 - t0;
    bare += t2 - t1;
  }
  state.counters["ratio"] =
      std::chrono::duration<double>(listing).count() / std::chrono::duration<double>(bare).count();
}
BENCHMARK(BM_PairedRatio_1000Threads)->UseRealTime()->Unit(benchmark::kMillisecond);

// The host client's share: the ten GraphQL pages, requested and decoded.
void BM_ThreadPagesDecoded_1000Threads(benchmark::State& state) {
  auto& s = setup();
  http::Client client;
  for (auto _ : state) {
    auto threads = zentrivo::providers::list_review_threads(zentrivo::ProviderKind::GitHub, client,
                                                            s.cfg, "o/r", 1);
    benchmark::DoNotOptimize(threads);
  }
}
BENCHMARK(BM_ThreadPagesDecoded_1000Threads)->UseRealTime()->Unit(benchmark::kMillisecond);

// Writing the listing as the command prints it, from a listing already made.
void BM_WriteListing_1000Threads(benchmark::State& state) {
  auto& s = setup();
  const auto listing = findings::get_findings(s.cfg, "github", "o/r", 1);
  for (auto _ : state) {
    auto text = listing.to_json();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteListing_1000Threads)->UseRealTime()->Unit(benchmark::kMillisecond);

// The hand-off of every active finding from a listing already made: no network.
void BM_HandoffFromListing_1000Threads(benchmark::State& state) {
  auto& s = setup();
  const auto listing = findings::get_findings(s.cfg, "github", "o/r", 1);
  for (auto _ : state) {
    auto out = findings::handoffs_from_listing(listing, {});
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_HandoffFromListing_1000Threads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
