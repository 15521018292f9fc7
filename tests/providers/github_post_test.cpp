// Posting a review on GitHub against the stateful fake, run after run on the same
// pull request: the batched review and its fallbacks, matching findings to the
// bot's threads, settling the threads no longer flagged, and the summary comment
// found again and updated. The assertions read what the fake holds afterwards.
#include "providers/github_post.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "fakes/github_server.hpp"
#include "platform/log.hpp"
#include "providers/common.hpp"
#include "providers/fingerprint.hpp"
#include "providers/host_setup.hpp"
#include "providers/mod.hpp"

namespace zentrivo::providers {
namespace {

using fakes::Fault;
using fakes::GitHubServer;
using Thread = GitHubServer::Thread;
using Json = nlohmann::ordered_json;
using testing::guarded_error;

constexpr const char* kSig = "\xF0\x9F\xA4\x96 quorbel";
const std::string kC1 = "c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1";
const std::string kC2 = "c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2";
const std::string kC3 = "c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3";

InlineComment comment(std::string path, uint64_t line, std::string body) {
  return {std::move(path), line, std::nullopt, std::move(body)};
}

std::string reply_on(const std::string& head) {
  return "\u2705 Resolved \u2014 no longer flagged as of `" + head.substr(0, 7) + "`.\n\n_" + kSig +
         "_";
}

class GitHubPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = host_settings(testing::host_config());
    settings_.github_api_base = gh_->base_url();
    settings_.comment_marker = kSig;
  }
  std::optional<std::string> post(std::optional<std::string> head,
                                  std::vector<InlineComment> comments,
                                  std::vector<std::string> paths, std::string body = "Summary") {
    PrMeta meta;
    meta.repo = "o/r";
    meta.pr = 7;
    meta.head_sha = std::move(head);
    return open(ProviderKind::GitHub, client_, settings_, meta.repo, meta.pr)
        ->post_review(ReviewPost{std::move(body), std::move(comments), std::move(paths)},
                      meta.head_sha);
  }
  std::vector<Thread> threads() const { return gh_->threads("o/r", 7); }
  // The thread whose first comment holds `text`.
  Thread thread_with(const std::string& text) const {
    for (const auto& t : threads()) {
      if (t.comments.front().body.find(text) != std::string::npos) return t;
    }
    ADD_FAILURE() << "no thread with " << text;
    return {};
  }
  // An own thread as an earlier run would have left it.
  std::string own_thread(const InlineComment& c, const std::string& commit,
                         const std::string& author = "zentrivo-bot", bool resolved = false) {
    return gh_->add_thread(
        "o/r", 7,
        {"",
         resolved,
         c.path,
         c.line,
         std::nullopt,
         {{0, append_fingerprint_marker(kSig, c, fingerprint(c.path, c.body)), author, commit}}});
  }
  std::vector<GitHubServer::IssueComment> summaries() const {
    std::vector<GitHubServer::IssueComment> out;
    for (const auto& c : gh_->issue_comments("o/r", 7)) {
      if (c.author == "zentrivo-bot") out.push_back(c);
    }
    return out;
  }
  size_t graphql_requests(const std::string& op) const {
    size_t n = 0;
    for (const auto& r : gh_->requests_to("graphql")) n += r.body.find(op) != std::string::npos;
    return n;
  }

  // A new fake with nothing on it. The old client goes first: a fake stopping
  // with a kept-alive connection open waits for it to time out.
  GitHubServer& fresh() {
    client_ = http::Client();
    gh_ = std::make_unique<GitHubServer>();
    settings_.github_api_base = gh_->base_url();
    return *gh_;
  }

  std::unique_ptr<GitHubServer> gh_ = std::make_unique<GitHubServer>();
  HostSettings settings_;
  http::Client client_;
};

TEST_F(GitHubPostTest, FindingsFixedKeptNewAndMovedOverSeveralCommits) {
  const auto a = comment("a.rs", 10, "Unchecked unwrap on user input");
  const auto b = comment("a.rs", 20, "SQL built by string concatenation");
  const auto c = comment("b.rs", 5, "Lock held across await");
  const std::vector<std::string> both = {"a.rs", "b.rs"};

  // Commit 1: every finding is new, one review carries them.
  auto url = post(kC1, {a, b, c}, both);
  ASSERT_EQ(gh_->reviews("o/r", 7).size(), 1u);
  EXPECT_EQ(gh_->reviews("o/r", 7)[0].comments, 3u);
  EXPECT_EQ(gh_->reviews("o/r", 7)[0].commit, kC1);
  EXPECT_EQ(gh_->reviews("o/r", 7)[0].event, "COMMENT");
  ASSERT_EQ(threads().size(), 3u);
  EXPECT_EQ(threads()[0].comments[0].body,
            append_fingerprint_marker(kSig, a, fingerprint(a.path, a.body)));
  ASSERT_EQ(summaries().size(), 1u);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary", kSig));
  EXPECT_EQ(url, GitHubServer::html_url("o/r", 7, *summaries()[0].id));

  // Commit 2 inserts three lines above b; a is fixed, b kept (now line 23), c
  // reworded two lines lower, d new.
  gh_->shift_lines("o/r", 7, "a.rs", 15, 3);
  const auto b2 = comment("a.rs", 23, b.body);
  const auto c2 = comment("b.rs", 7, "The lock is held across an await point");
  const auto d = comment("b.rs", 40, "Unbounded retry loop");
  post(kC2, {b2, c2, d}, both);
  ASSERT_EQ(gh_->reviews("o/r", 7).size(), 2u);
  EXPECT_EQ(gh_->reviews("o/r", 7)[1].comments, 1u);
  EXPECT_EQ(gh_->reviews("o/r", 7)[1].body,
            std::string("_") + kSig + "_ \u2014 1 new finding(s) this round.");
  const Thread ta = thread_with(a.body), tb = thread_with(b.body), tc = thread_with(c.body);
  EXPECT_TRUE(ta.resolved);
  ASSERT_EQ(ta.comments.size(), 2u);
  EXPECT_EQ(ta.comments[1].body, reply_on(kC2));
  for (const auto& t : {tb, tc}) {
    EXPECT_FALSE(t.resolved);
    EXPECT_EQ(t.comments.size(), 1u);
  }
  EXPECT_FALSE(thread_with(d.body).resolved);
  ASSERT_EQ(summaries().size(), 1u);  // updated in place
  EXPECT_EQ(summaries()[0].body, signed_text("Summary" + resolved_section({"`a.rs`"}), kSig));

  // Commit 3 repeats commit 2's findings: nothing new, nothing settled.
  post(kC3, {b2, c2, d}, both);
  EXPECT_EQ(gh_->reviews("o/r", 7).size(), 2u);
  EXPECT_EQ(threads().size(), 4u);
  const auto now = threads();
  EXPECT_EQ(std::count_if(now.begin(), now.end(), [](auto& t) { return t.resolved; }), 1);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary", kSig));

  // A clean review of a.rs alone settles a.rs and leaves b.rs, which it did not read.
  post("c4", {}, {"a.rs"}, "Clean");
  EXPECT_TRUE(thread_with(b.body).resolved);
  EXPECT_FALSE(thread_with(c.body).resolved);
  EXPECT_FALSE(thread_with(d.body).resolved);
  EXPECT_EQ(summaries()[0].body, signed_text("Clean" + resolved_section({"`a.rs`"}), kSig));
  ASSERT_EQ(summaries().size(), 1u);
}

TEST_F(GitHubPostTest, WhichUnflaggedThreadsAreSettled) {
  own_thread(comment("a.rs", 1, "written on the head commit"), kC2);
  own_thread(comment("a.rs", 2, "from an older commit"), kC1);
  own_thread(comment("z.rs", 3, "on a file this review did not read"), kC1);
  gh_->add_thread("o/r", 7,
                  {"",
                   false,
                   "a.rs",
                   4u,
                   std::nullopt,
                   {{0, signed_text("own, without a fingerprint", kSig), "zentrivo-bot", kC1}}});
  own_thread(comment("a.rs", 5, "done"), kC1, "zentrivo-bot", true);

  // The placeholder and the advisory-only review read no file: nothing is even listed.
  post(kC2, {}, {});
  EXPECT_EQ(gh_->requests_to("graphql").size(), 0u);
  const auto untouched = threads();
  EXPECT_TRUE(std::none_of(untouched.begin(), untouched.end(),
                           [](auto& t) { return t.comments.size() > 1; }));
  EXPECT_FALSE(thread_with("from an older commit").resolved);

  post(kC2, {}, {"a.rs"});
  EXPECT_FALSE(thread_with("written on the head commit").resolved);
  EXPECT_TRUE(thread_with("from an older commit").resolved);
  EXPECT_FALSE(thread_with("did not read").resolved);
  EXPECT_TRUE(thread_with("without a fingerprint").resolved);  // settled, not listed
  EXPECT_EQ(thread_with("done").comments.size(), 1u);          // already resolved: no reply
  EXPECT_EQ(summaries()[0].body, signed_text("Summary" + resolved_section({"`a.rs`"}), kSig));
}

TEST_F(GitHubPostTest, RefusedReviewFallsBackToSingleCommentsAndCountsTheRefusedOne) {
  gh_->refuse_line("o/r", 7, "b.rs", 9);
  const auto a = comment("a.rs", 1, "first"), b = comment("b.rs", 9, "second");
  auto c = comment("c.rs", 12, "third");
  c.line = 15;
  c.start_line = 12;
  platform::log::Capture logs;
  post(kC1, {a, b, c}, {"a.rs", "b.rs", "c.rs"});
  EXPECT_TRUE(gh_->reviews("o/r", 7).empty());
  ASSERT_EQ(threads().size(), 2u);
  EXPECT_EQ(threads()[1].start_line, 12u);
  EXPECT_EQ(threads()[1].comments[0].commit, kC1);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary" + not_confirmed_section(1), kSig));
  EXPECT_TRUE(
      logs.contains("WARN GitHub refused the batched review for o/r#7 (422 Unprocessable Entity: "
                    "{\"message\":\"Unprocessable Entity\""));
  EXPECT_TRUE(logs.contains("posting 3 comment(s) individually"));
  EXPECT_TRUE(logs.contains(
      "WARN GitHub inline comment failed (422 Unprocessable Entity) on b.rs:9: {\"message\""));

  // The next run matches the two that landed and tries the refused one again.
  gh_->fail("reviews", Fault::with_status(422, "{}"));
  post(kC2, {a, b, c}, {"a.rs", "b.rs", "c.rs"});
  EXPECT_EQ(gh_->requests_to("review-comment").size(), 4u);
  EXPECT_EQ(threads().size(), 2u);
}

TEST_F(GitHubPostTest, UnknownOutcomeRepostsNothingAndStillSettles) {
  struct Case {
    const char* name;
    Fault fault;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"502", Fault::html(502),
       "batched review outcome unknown for o/r#7 (GitHub batched review 502 Bad Gateway (outcome "
       "unknown, not reposting): <html>"},
      {"429", Fault::with_status(429, "slow down"),
       "(GitHub batched review 429 Too Many Requests (outcome unknown, not reposting): slow "
       "down); dropping 2 new finding(s) this round rather than risking duplicates"},
      {"connection reset", Fault::drop(), "batched review outcome unknown for o/r#7 ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& gh = fresh();
    own_thread(comment("a.rs", 3, "old"), kC1);
    gh.fail("reviews", c.fault);
    platform::log::Capture logs;
    post(kC2, {comment("a.rs", 30, "x"), comment("b.rs", 1, "y")}, {"a.rs", "b.rs"});
    EXPECT_TRUE(logs.contains(c.logged)) << ::testing::PrintToString(logs.lines());
    EXPECT_EQ(gh.requests_to("reviews").size(), 1u);
    EXPECT_EQ(gh.requests_to("review-comment").size(), 0u);
    ASSERT_EQ(gh.threads("o/r", 7).size(), 1u);
    EXPECT_TRUE(gh.threads("o/r", 7)[0].resolved);
    auto own = gh.issue_comments("o/r", 7);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(
        own[0].body,
        signed_text("Summary" + resolved_section({"`a.rs`"}) + not_confirmed_section(2), kSig));
  }
}

TEST_F(GitHubPostTest, ConnectionDroppedDuringTheFallbackCountsTheRest) {
  own_thread(comment("a.rs", 50, "old finding"), kC1);
  gh_->fail("reviews", Fault::with_status(422, "{}"));
  gh_->fail_on("review-comment", 2, Fault::drop());
  platform::log::Capture logs;
  post(kC2, {comment("a.rs", 1, "x"), comment("a.rs", 2, "y"), comment("a.rs", 3, "z")}, {"a.rs"});
  EXPECT_EQ(gh_->requests_to("review-comment").size(), 2u);
  EXPECT_TRUE(logs.contains("WARN GitHub inline comment on a.rs:2 got no answer ("));
  // The first landed; the dropped one and the one never sent are not confirmed, and
  // the round stops there: no thread is settled.
  EXPECT_EQ(threads().size(), 2u);
  EXPECT_FALSE(thread_with("old finding").resolved);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary" + not_confirmed_section(2), kSig));
}

TEST_F(GitHubPostTest, AFailedResolveDeletesTheComment) {
  struct Case {
    const char* name;
    std::function<void(GitHubServer&)> faults;
    bool thread_left;
    bool listed;
  };
  const std::vector<Case> cases = {
      {"resolve refused, delete works",
       [](GitHubServer& gh) {
         gh.fail_on("graphql:resolveReviewThread", 1,
                    Fault::with_status(200, R"({"errors":[{"message":"FORBIDDEN"}]})"));
       },
       false, true},
      {"resolve dropped, delete works",
       [](GitHubServer& gh) { gh.fail_on("graphql:resolveReviewThread", 1, Fault::drop()); }, false,
       true},
      {"both fail",
       [](GitHubServer& gh) {
         gh.fail_on("graphql:resolveReviewThread", 1, Fault::html(502));
         gh.fail("delete-review-comment", Fault::with_status(500, "{}"));
       },
       true, false},
      {"resolved, reply fails",
       [](GitHubServer& gh) {
         gh.fail_on("graphql:addPullRequestReviewThreadReply", 1, Fault::html(502));
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& gh = fresh();
    own_thread(comment("a.rs", 3, "old"), kC1);
    c.faults(gh);
    post(kC2, {}, {"a.rs"});
    EXPECT_EQ(gh.threads("o/r", 7).size(), c.thread_left ? 1u : 0u);
    EXPECT_EQ(gh.issue_comments("o/r", 7).at(0).body,
              signed_text("Summary" + resolved_section(c.listed ? std::vector<std::string>{"`a.rs`"}
                                                                : std::vector<std::string>{}),
                          kSig));
  }
}

TEST_F(GitHubPostTest, ASignaturePastedByAnotherUserRedirectsNothing) {
  const auto f = comment("a.rs", 8, "Secret logged in clear");
  // mallory copies the bot's marks: a summary look-alike before the bot's, a thread
  // carrying the fingerprint of a current finding, and one no longer flagged.
  gh_->add_issue_comment("o/r", 7, "mallory", signed_text("I am the bot", kSig));
  own_thread(f, kC1, "mallory");
  own_thread(comment("a.rs", 40, "stale"), kC1, "mallory");

  post(kC2, {f}, {"a.rs"});
  post(kC3, {f}, {"a.rs"});
  auto all = gh_->issue_comments("o/r", 7);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].body, signed_text("I am the bot", kSig));  // neither patched ...
  EXPECT_EQ(all[1].author, "zentrivo-bot");                   // ... nor taken for the summary
  EXPECT_EQ(gh_->requests_to("update-issue-comment").size(), 1u);
  for (const auto& t : threads()) {
    if (t.comments[0].author != "mallory") continue;
    EXPECT_FALSE(t.resolved);
    EXPECT_EQ(t.comments.size(), 1u);
  }
  // The finding mallory's thread imitates was posted by the bot itself, once.
  EXPECT_EQ(threads().size(), 3u);
  EXPECT_EQ(gh_->reviews("o/r", 7).size(), 1u);
  EXPECT_EQ(graphql_requests("viewer"), 2u);  // once per post
  EXPECT_EQ(gh_->requests_to("delete-review-comment").size(), 0u);
}

TEST_F(GitHubPostTest, WithoutTheViewerTheSignatureAloneDecides) {
  gh_->add_issue_comment("o/r", 7, "someone", signed_text("old summary", kSig));
  own_thread(comment("a.rs", 40, "stale"), kC1, "someone");
  gh_->fail_on("graphql:viewer", 1,
               Fault::with_status(200, R"({"errors":[{"type":"FORBIDDEN"}]})"));
  platform::log::Capture logs;
  post(kC2, {}, {"a.rs"});
  auto lines = logs.lines();
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](auto& l) { return l.rfind("WARN could not learn which GitHub user", 0) == 0; }),
            1);
  EXPECT_EQ(graphql_requests("viewer"), 1u);
  EXPECT_TRUE(threads()[0].resolved);
  EXPECT_EQ(gh_->issue_comments("o/r", 7)[0].body,
            signed_text("Summary" + resolved_section({"`a.rs`"}), kSig));
}

TEST_F(GitHubPostTest, TheSummaryIsFoundOnAnyPage) {
  struct Case {
    size_t others_before, others_after;
    size_t pages_read;
  };
  for (const Case& c : {Case{0, 150, 1}, Case{220, 5, 3}, Case{100, 0, 2}}) {
    SCOPED_TRACE(c.others_before);
    auto& gh = fresh();
    for (size_t i = 0; i < c.others_before; ++i) gh.add_issue_comment("o/r", 7, "u", "hello");
    uint64_t own = gh.add_issue_comment("o/r", 7, "zentrivo-bot", signed_text("old", kSig));
    for (size_t i = 0; i < c.others_after; ++i) gh.add_issue_comment("o/r", 7, "u", "hello");
    auto url = post(std::nullopt, {}, {});
    EXPECT_EQ(url, GitHubServer::html_url("o/r", 7, own));
    EXPECT_EQ(gh.requests_to("issue-comments").size(), c.pages_read);
    EXPECT_EQ(gh.requests_to("post-issue-comment").size(), 0u);
    EXPECT_EQ(gh.requests_to("update-issue-comment").at(0).path,
              "/repos/o/r/issues/comments/" + std::to_string(own));
  }
  // A full page without the bot's comment leads on; an empty page ends the search.
  auto& gh = fresh();
  for (size_t i = 0; i < 100; ++i) gh.add_issue_comment("o/r", 7, "u", "hello");
  post(std::nullopt, {}, {});
  EXPECT_EQ(gh.requests_to("issue-comments").size(), 2u);
  EXPECT_EQ(gh.requests_to("post-issue-comment").size(), 1u);
}

TEST_F(GitHubPostTest, SummaryFailures) {
  struct Case {
    const char* name;
    std::function<void(GitHubServer&)> setup;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"list refused", [](auto& gh) { gh.fail("issue-comments", Fault::with_status(403, "no")); },
       "GitHub listComments 403 Forbidden: no"},
      {"comment without id",
       [](auto& gh) {
         gh.add_issue_comment("o/r", 7, {std::nullopt, "x", "u"});
       },
       "error decoding response body: missing field `id` at line 1 column 35"},
      {"post refused",
       [](auto& gh) { gh.fail("post-issue-comment", Fault::with_status(403, "denied")); },
       "GitHub postComment 403 Forbidden: denied"},
      {"update refused",
       [](auto& gh) {
         gh.add_issue_comment("o/r", 7, "zentrivo-bot", signed_text("s", kSig));
         gh.fail("update-issue-comment", Fault::with_status(403, "denied"));
       },
       "GitHub updateComment 403 Forbidden: denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& gh = fresh();
    c.setup(gh);
    EXPECT_EQ(guarded_error([&] { post(std::nullopt, {}, {}); }), c.error);
  }
}

TEST_F(GitHubPostTest, SummaryEdgeAnswers) {
  // A null body is skipped; a created comment without html_url gives no address.
  gh_->add_issue_comment("o/r", 7, {5, std::nullopt, "zentrivo-bot"});
  gh_->fail("post-issue-comment", Fault::with_status(201, "{}"));
  EXPECT_EQ(post(std::nullopt, {}, {}), std::nullopt);
  EXPECT_EQ(gh_->requests_to("post-issue-comment").size(), 1u);
}

TEST_F(GitHubPostTest, NoHeadCommitCountsEveryComment) {
  platform::log::Capture logs;
  post(std::nullopt, {comment("a.rs", 1, "x"), comment("a.rs", 2, "y")}, {"a.rs"});
  EXPECT_TRUE(logs.contains("WARN no head SHA for o/r#7; skipping inline comments"));
  EXPECT_EQ(gh_->requests_to("graphql").size(), 0u);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary" + not_confirmed_section(2), kSig));
}

TEST_F(GitHubPostTest, AFailedThreadListingStillPostsTheSummary) {
  gh_->fail_on("graphql:reviewThreads", 1, Fault::html(502));
  platform::log::Capture logs;
  post(kC1, {comment("a.rs", 1, "x"), comment("a.rs", 2, "y"), comment("a.rs", 3, "z")}, {"a.rs"});
  EXPECT_TRUE(logs.contains(
      "WARN inline reconcile failed for o/r#7: GitHub GraphQL 502 Bad Gateway: null"));
  testing::expect_no_secret(logs.lines());
  EXPECT_TRUE(gh_->reviews("o/r", 7).empty());
  EXPECT_EQ(summaries()[0].body, signed_text("Summary" + not_confirmed_section(3), kSig));
}

TEST_F(GitHubPostTest, NoTokenSendsNothing) {
  settings_.github_token.clear();
  EXPECT_EQ(guarded_error([&] { post(kC1, {}, {}); }), "Missing required env var: GH_TOKEN");
  EXPECT_EQ(gh_->request_count(), 0u);
}

}  // namespace
}  // namespace zentrivo::providers
