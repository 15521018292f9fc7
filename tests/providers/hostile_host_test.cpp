// Hostile code hosts, one table for reading and one for posting: a host that never
// answers, one that answers a byte at a time, a body that never ends, a listing
// that always offers one more page, an answer nested 70,000 deep. Under limits
// shrunk to seconds, every case ends with an error naming the operation and
// the limit, after reading no more than its size cap.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "fakes/bitbucket_server.hpp"
#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "http/client.hpp"
#include "platform/log.hpp"
#include "providers/host_setup.hpp"
#include "providers/mod.hpp"

namespace zentrivo::providers {
namespace {

using namespace std::chrono_literals;
using fakes::Fault;
using fakes::HostServer;
using Json = nlohmann::ordered_json;
using testing::guarded_error;

// A client that kept reading an endless body for the whole exchange limit would
// have taken gigabytes on loopback; one that stops at the cap takes the cap and
// what the sockets held.
constexpr uint64_t kStreamedBound = uint64_t{64} << 20;

Config hostile_config() {
  Config c = testing::host_config();
  c.host_limits = testing::shrunk_host_limits();
  return c;
}

// The three fakes with one pull request each, and the settings that reach them.
struct Hosts {
  fakes::GitHubServer gh;
  fakes::GitLabServer gl;
  fakes::BitbucketServer bb;
  HostSettings settings = host_settings(hostile_config());
  // Last: closed before the fakes stop.
  http::Client client;

  Hosts() {
    settings.github_api_base = gh.base_url();
    settings.gitlab_api_base = gl.api_base();
    settings.bitbucket_api_base = bb.api_base();
    gh.put_pull("o/r", 7, "Title", "main", "abc123", "alice");
    gh.put_diff("o/r", 7, "diff --git a/x b/x\n");
    gl.put_mr(
        "g/p", 7,
        Json{{"iid", 7},
             {"sha", "abc123"},
             {"diff_refs", {{"base_sha", "b0"}, {"start_sha", "s0"}, {"head_sha", "abc123"}}}});
    gl.put_diffs("g/p", 7,
                 {Json{{"old_path", "src/a.cc"},
                       {"new_path", "src/a.cc"},
                       {"diff", "@@ -1,1 +1,2 @@\n one\n+two\n"}}});
    bb.put_pull("w/r", 7, "Title", "main", "abc123");
  }
  HostServer& server(ProviderKind kind) { return testing::fake_of(kind, gh, gl, bb); }
  std::unique_ptr<Session> session(ProviderKind kind) {
    const char* repo = kind == ProviderKind::GitHub   ? "o/r"
                       : kind == ProviderKind::GitLab ? "g/p"
                                                      : "w/r";
    return open(kind, client, settings, repo, 7);
  }
};

const std::string kDeep(70'000, '[');

std::string endless_threads_page(uint64_t n) {
  return Json{{"data",
               {{"repository",
                 {{"pullRequest",
                   {{"reviewThreads",
                     {{"pageInfo", {{"hasNextPage", true}, {"endCursor", "c" + std::to_string(n)}}},
                      {"nodes", Json::array()}}}}}}}}}}
      .dump();
}

// A full page of someone else's comments or notes, as GitHub and GitLab list them.
std::string full_page(uint64_t) {
  Json page = Json::array();
  for (int i = 0; i < 100; ++i) page.push_back({{"id", i + 1}, {"body", "not ours"}});
  return page.dump();
}

std::string full_discussions_page(uint64_t) {
  Json page = Json::array();
  for (int i = 0; i < 100; ++i)
    page.push_back({{"id", "d" + std::to_string(i)}, {"notes", Json::array()}});
  return page.dump();
}

struct HostCase {
  const char* name;
  ProviderKind kind;
  const char* route;  // the fake's route that misbehaves, for every request
  Fault fault;
  std::function<void(Session&)> call;
  // Parts of the error, in order; a post that goes on past a failed step warns
  // instead, so its log lines count too.
  std::vector<std::string> wanted;
  // When set, the call ends within this.
  std::optional<std::chrono::seconds> within = std::nullopt;
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.name;
}

void run_case(const HostCase& c) {
  Hosts hosts;
  HostServer& server = hosts.server(c.kind);
  server.fail_always(c.route, c.fault);
  auto session = hosts.session(c.kind);
  platform::log::Capture logs;
  const auto start = std::chrono::steady_clock::now();
  std::string err = guarded_error([&] { c.call(*session); });
  if (c.within) {
    EXPECT_LT(std::chrono::steady_clock::now() - start, *c.within);
  }
  for (const auto& line : logs.lines()) err += "\n" + line;
  size_t at = 0;
  for (const auto& part : c.wanted) {
    at = err.find(part, at);
    ASSERT_NE(at, std::string::npos) << "wanted \"" << part << "\" in: " << err;
  }
  EXPECT_LT(server.bytes_streamed(), kStreamedBound);
}

const auto kMeta = [](Session& s) { s.meta(); };
const auto kDiff = [](Session& s) { s.diff(); };

class HostileRead : public ::testing::TestWithParam<HostCase> {};
TEST_P(HostileRead, EndsWithAnErrorNamingTheOperationAndTheLimit) {
  run_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostileRead,
    ::testing::Values(
        HostCase{"GitHubSilent",
                 ProviderKind::GitHub,
                 "pull",
                 Fault::slow(1h),
                 kMeta,
                 {"GitHub getMeta: request timed out for url (http://127.0.0.1:",
                  "nothing moved for 5000 milliseconds"}},
        HostCase{"GitLabSilent",
                 ProviderKind::GitLab,
                 "mr",
                 Fault::slow(1h),
                 kMeta,
                 {"GitLab getMeta: request timed out", "nothing moved for 5000 milliseconds"}},
        HostCase{"BitbucketSilent",
                 ProviderKind::Bitbucket,
                 "pull",
                 Fault::slow(1h),
                 kMeta,
                 {"Bitbucket getMeta: request timed out", "nothing moved for 5000 milliseconds"}},
        // The exchange's 8 s ran out, not the stall limit. curl names the time the hop
        // took, which is the exchange's limit less what went before the hop.
        HostCase{"GitHubByteAtATime",
                 ProviderKind::GitHub,
                 "pull",
                 Fault::trickle(250ms),
                 kMeta,
                 {"GitHub getMeta: request timed out", "Operation timed out after "}},
        HostCase{"GitLabByteAtATime",
                 ProviderKind::GitLab,
                 "mr",
                 Fault::trickle(250ms),
                 kMeta,
                 {"GitLab getMeta: request timed out", "Operation timed out after "}},
        HostCase{"BitbucketByteAtATime",
                 ProviderKind::Bitbucket,
                 "pull",
                 Fault::trickle(250ms),
                 kMeta,
                 {"Bitbucket getMeta: request timed out", "Operation timed out after "}},
        // Every answer a redirect to the same address, well within the stall limit:
        // the one exchange limit ends it, where one limit per hop took eleven hops
        // (16.5 s).
        HostCase{"GitHubRedirectLoop",
                 ProviderKind::GitHub,
                 "pull",
                 Fault::redirect("7", 302, 1500ms),
                 kMeta,
                 {"GitHub getMeta: request timed out for url (http://127.0.0.1:"},
                 12s},
        HostCase{"GitLabRedirectLoop",
                 ProviderKind::GitLab,
                 "mr",
                 Fault::redirect("7", 307, 1500ms),
                 kMeta,
                 {"GitLab getMeta: request timed out"},
                 12s},
        HostCase{"BitbucketRedirectLoop",
                 ProviderKind::Bitbucket,
                 "pull",
                 Fault::redirect("7", 301, 1500ms),
                 kMeta,
                 {"Bitbucket getMeta: request timed out"},
                 12s},
        HostCase{"GitHubEndlessAnswer",
                 ProviderKind::GitHub,
                 "pull",
                 Fault::endless(),
                 kMeta,
                 {"GitHub getMeta: reply too large for url (", "over the 1 MiB limit"}},
        HostCase{"GitHubEndlessDiff",
                 ProviderKind::GitHub,
                 "pull",
                 Fault::endless(),
                 kDiff,
                 {"GitHub getDiff: reply too large", "over the 1 MiB limit"}},
        HostCase{"GitLabEndlessDiffPage",
                 ProviderKind::GitLab,
                 "diffs",
                 Fault::endless(),
                 kDiff,
                 {"GitLab getDiff: reply too large", "over the 1 MiB limit"}},
        HostCase{"BitbucketEndlessDiff",
                 ProviderKind::Bitbucket,
                 "diff",
                 Fault::endless(),
                 kDiff,
                 {"Bitbucket getDiff: reply too large", "over the 1 MiB limit"}},
        HostCase{"GitHubEndlessThreadPages",
                 ProviderKind::GitHub,
                 "graphql",
                 Fault::pages(endless_threads_page),
                 [](Session& s) { s.review_threads(); },
                 {"GitHub listReviewThreads: stopped after 3 pages"}},
        HostCase{"GitHubDeepAnswer",
                 ProviderKind::GitHub,
                 "pull",
                 Fault::with_status(200, kDeep),
                 kMeta,
                 {"error decoding response body: recursion limit exceeded"}},
        HostCase{"GitHubDeepThreads",
                 ProviderKind::GitHub,
                 "graphql",
                 Fault::with_status(200, kDeep),
                 [](Session& s) { s.review_threads(); },
                 {"GitHub GraphQL 200 OK: answer nested deeper than 128 levels"}},
        HostCase{"GitLabDeepAnswer",
                 ProviderKind::GitLab,
                 "mr",
                 Fault::with_status(200, kDeep),
                 kMeta,
                 {"error decoding response body: recursion limit exceeded"}},
        HostCase{"BitbucketDeepAnswer",
                 ProviderKind::Bitbucket,
                 "pull",
                 Fault::with_status(200, kDeep),
                 kMeta,
                 {"error decoding response body: recursion limit exceeded"}}),
    [](const auto& info) { return info.param.name; });

// A post that reads the bot's earlier comments first, with one finding.
const auto kPost = [](Session& s) {
  s.post_review(ReviewPost{"Summary", {{"src/a.cc", 2, std::nullopt, "Finding."}}, {"src/a.cc"}},
                std::string("abc123"));
};

class HostilePost : public ::testing::TestWithParam<HostCase> {};
TEST_P(HostilePost, EndsWithAnErrorNamingTheOperationAndTheLimit) {
  run_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostilePost,
    ::testing::Values(
        HostCase{"GitHubSilentSummary",
                 ProviderKind::GitHub,
                 "post-issue-comment",
                 Fault::slow(1h),
                 kPost,
                 {"GitHub postComment: request timed out", "nothing moved for 5000 milliseconds"}},
        HostCase{"GitLabSilentNotes",
                 ProviderKind::GitLab,
                 "notes",
                 Fault::slow(1h),
                 kPost,
                 {"GitLab listNotes: request timed out", "nothing moved for 5000 milliseconds"}},
        HostCase{
            "BitbucketSilentComments",
            ProviderKind::Bitbucket,
            "comments",
            Fault::slow(1h),
            kPost,
            {"Bitbucket listComments: request timed out", "nothing moved for 5000 milliseconds"}},
        HostCase{"GitHubByteAtATimeSummary",
                 ProviderKind::GitHub,
                 "post-issue-comment",
                 Fault::trickle(250ms),
                 kPost,
                 {"GitHub postComment: request timed out", "Operation timed out after "}},
        HostCase{"GitHubEndlessSummaryAnswer",
                 ProviderKind::GitHub,
                 "post-issue-comment",
                 Fault::endless(),
                 kPost,
                 {"GitHub postComment: reply too large", "over the 1 MiB limit"}},
        HostCase{"BitbucketEndlessCommentPage",
                 ProviderKind::Bitbucket,
                 "comments",
                 Fault::endless(),
                 kPost,
                 {"Bitbucket listComments: reply too large", "over the 1 MiB limit"}},
        HostCase{"GitHubEndlessCommentPages",
                 ProviderKind::GitHub,
                 "issue-comments",
                 Fault::pages(full_page),
                 kPost,
                 {"GitHub listComments: stopped after 3 pages"}},
        HostCase{"GitLabEndlessDiscussionPages",
                 ProviderKind::GitLab,
                 "discussions",
                 Fault::pages(full_discussions_page),
                 kPost,
                 {"GitLab listDiscussions: stopped after 3 pages"}},
        HostCase{"GitLabEndlessNotePages",
                 ProviderKind::GitLab,
                 "notes",
                 Fault::pages(full_page),
                 kPost,
                 {"GitLab listNotes: stopped after 3 pages"}},
        HostCase{"GitLabEndlessDraftPages",
                 ProviderKind::GitLab,
                 "drafts",
                 Fault::pages(full_page),
                 kPost,
                 {"GitLab list draft_notes: stopped after 3 pages"}},
        HostCase{"BitbucketEndlessNextPages",
                 ProviderKind::Bitbucket,
                 "comments",
                 Fault::pages([](uint64_t n) {
                   return Json{{"values", Json::array()},
                               {"next", "/2.0/repositories/w/r/pullrequests/7/comments?page=" +
                                            std::to_string(n + 1)}}
                       .dump();
                 }),
                 kPost,
                 {"Bitbucket listComments: stopped after 3 pages"}},
        HostCase{"GitHubDeepThreads",
                 ProviderKind::GitHub,
                 "graphql",
                 Fault::with_status(200, kDeep),
                 kPost,
                 {"GitHub GraphQL 200 OK: answer nested deeper than 128 levels"}},
        HostCase{"GitLabDeepNotes",
                 ProviderKind::GitLab,
                 "notes",
                 Fault::with_status(200, kDeep),
                 kPost,
                 {"recursion limit exceeded"}},
        HostCase{"BitbucketDeepComments",
                 ProviderKind::Bitbucket,
                 "comments",
                 Fault::with_status(200, kDeep),
                 kPost,
                 {"recursion limit exceeded"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zentrivo::providers
