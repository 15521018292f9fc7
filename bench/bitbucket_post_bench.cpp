// Posting a review on a busy Bitbucket pull request: 1000 comments by others, the
// bot's 50 inline comments of the previous run and its summary; the new review
// has 50 inline comments on the same file. One post is 11 comment pages, GET /user,
// 50 inline POSTs, 50 DELETEs and the summary PUT. In the same iterations, the
// peer: the same 113 exchanges made by the bare HTTP client, bodies neither built
// from records nor decoded (the fake server's own time plus transport).
//
//   make bench && ./build/bitbucket_post_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include "fakes/bitbucket_server.hpp"
#include "http/client.hpp"
#include "paired.hpp"
#include "providers/common.hpp"
#include "providers/mod.hpp"

namespace {

using zentrivo::Config;
using zentrivo::InlineComment;
using zentrivo::PrMeta;
using zentrivo::ProviderKind;
using zentrivo::ReviewPost;
using zentrivo::fakes::BitbucketServer;
namespace http = zentrivo::http;
namespace providers = zentrivo::providers;

constexpr int kOthers = 1000;
constexpr int kFindings = 50;

struct Setup {
  BitbucketServer bb;
  Config cfg;
  PrMeta meta{"ws/repo", 1};
  ReviewPost post;
  Setup() {
    cfg.bitbucket_api_base = bb.api_base();
    cfg.bitbucket_email = "bench@example.com";
    cfg.bitbucket_token = "bench";
    bb.put_pull("ws/repo", 1, "busy", "main", "c0ffee");
    const auto alice = BitbucketServer::account("alice");
    for (int i = 0; i < kOthers; ++i) {
      bb.add_comment("ws/repo", 1, "Looks fine to me, but what about line " + std::to_string(i),
                     alice, i % 2 ? std::optional<std::string>("src/lib.rs") : std::nullopt, i);
    }
    bb.add_comment("ws/repo", 1, providers::signed_text("summary", cfg.comment_marker), bb.me());
    post.body = "## Review\n\nSummary of the change.";
    post.reviewed_paths = {"src/lib.rs"};
    for (int i = 0; i < kFindings; ++i) {
      post.comments.push_back(InlineComment{
          "src/lib.rs", static_cast<uint64_t>(10 + i), std::nullopt,
          "**HIGH**: the handle opened here leaks on the error path " + std::to_string(i)});
      bb.add_comment("ws/repo", 1,
                     providers::signed_text(post.comments.back().body, cfg.comment_marker), bb.me(),
                     "src/lib.rs", 10 + i);
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// The post beside the peer: the same exchanges, their bodies prepared and the ids
// of the comments to delete read from the fake before the clock runs. Between the
// two, the deleted comments are purged so both meet the same pull request.
void BM_Paired_PostOverExchanges(benchmark::State& state) {
  auto& s = setup();
  http::Client client;
  const auto host = providers::open(ProviderKind::Bitbucket, client,
                                    providers::host_settings(s.cfg), s.meta.repo, s.meta.pr);
  const std::string pr = s.cfg.bitbucket_api_base + "/repositories/ws/repo/pullrequests/1";
  const std::string auth = http::basic_auth_value(s.cfg.bitbucket_email, s.cfg.bitbucket_token);
  auto send = [&](http::Method m, std::string url, std::optional<std::string> body = {}) {
    auto req = http::Request::make(m, std::move(url));
    req.header("Authorization", auth);
    if (body) req.json_body(*body);
    benchmark::DoNotOptimize(client.send(req));
  };
  std::vector<std::string> bodies;
  for (const auto& c : s.post.comments) {
    bodies.push_back(zentrivo::json::compact(zentrivo::json::Sorted{
        {"content", {{"raw", providers::signed_text(c.body, s.cfg.comment_marker)}}},
        {"inline", {{"path", c.path}, {"to", c.line}}}}));
  }
  std::vector<uint64_t> old;
  uint64_t summary = 0;
  size_t pages = 0;
  zentrivo::bench::paired(
      state, [&] { benchmark::DoNotOptimize(host->post_review(s.post, s.meta.head_sha)); },
      [&] {
        for (size_t page = 1; page <= pages; ++page) {
          send(http::Method::Get, pr + "/comments?pagelen=100&page=" + std::to_string(page));
        }
        send(http::Method::Get, s.cfg.bitbucket_api_base + "/user");
        for (const auto& b : bodies) send(http::Method::Post, pr + "/comments", b);
        for (uint64_t id : old) send(http::Method::Delete, pr + "/comments/" + std::to_string(id));
        send(http::Method::Put, pr + "/comments/" + std::to_string(summary),
             R"({"content":{"raw":"summary"}})");
      },
      [&] {
        s.bb.purge_deleted();
        old.clear();
        for (const auto& c : s.bb.live_comments("ws/repo", 1)) {
          if (c.user != s.bb.me()) continue;
          if (c.path) {
            old.push_back(c.id);
          } else {
            summary = c.id;
          }
        }
        pages = (s.bb.comments("ws/repo", 1).size() + 99) / 100;
      });
}
BENCHMARK(BM_Paired_PostOverExchanges)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
