// Posting a review on GitHub against the stateful fake, run after run on the same
// pull request: the batched review and its fallbacks, matching findings to the
// bot's threads, settling the threads no longer flagged, and the summary comment
// found again and updated. The assertions read what the fake holds afterwards.
#include "providers/github_post.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "core/text.hpp"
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
    return post(std::move(head),
                ReviewPost{std::move(body), std::move(comments), std::move(paths)});
  }
  std::optional<std::string> post(std::optional<std::string> head, const ReviewPost& review) {
    return open(ProviderKind::GitHub, client_, settings_, "o/r", 7)->post_review(review, head);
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
  // An own thread as an earlier run would have left it (`author`, when given,
  // imitating one).
  std::string own_thread(const InlineComment& c, const std::string& commit,
                         const std::optional<std::string>& author = std::nullopt,
                         bool resolved = false) {
    return gh_->add_thread("o/r", 7,
                           {"",
                            resolved,
                            c.path,
                            c.line,
                            std::nullopt,
                            {{0, append_fingerprint_marker(kSig, c, fingerprint(c.path, c.body)),
                              author.value_or(gh_->account()), commit}}});
  }
  std::vector<GitHubServer::IssueComment> summaries() const {
    std::vector<GitHubServer::IssueComment> out;
    for (const auto& c : gh_->issue_comments("o/r", 7)) {
      if (c.author == gh_->account()) out.push_back(c);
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
  std::string alices;  // a person's own thread, which no run may touch
  // The open threads' findings, each as many times as it shows.
  const auto shown = [&] {
    std::vector<std::string> out;
    for (const auto& t : threads())
      if (!t.resolved && t.id != alices) out.push_back(t.comments[0].body);
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto marked = [](std::vector<InlineComment> cs) {
    std::vector<std::string> out;
    for (const auto& x : cs)
      out.push_back(append_fingerprint_marker(kSig, x, fingerprint(x.path, x.body)));
    std::sort(out.begin(), out.end());
    return out;
  };

  // Commit 1: every finding is new, one review carries them.
  auto url = post(kC1, {a, b, c}, both);
  ASSERT_EQ(gh_->reviews("o/r", 7).size(), 1u);
  EXPECT_EQ(gh_->reviews("o/r", 7)[0].comments, 3u);
  EXPECT_EQ(gh_->reviews("o/r", 7)[0].commit, kC1);
  EXPECT_EQ(gh_->reviews("o/r", 7)[0].event, "COMMENT");
  ASSERT_EQ(threads().size(), 3u);
  EXPECT_EQ(threads()[0].comments[0].body,
            append_fingerprint_marker(kSig, a, fingerprint(a.path, a.body)));
  EXPECT_EQ(shown(), marked({a, b, c}));
  ASSERT_EQ(summaries().size(), 1u);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary", kSig));
  EXPECT_EQ(url, GitHubServer::html_url("o/r", 7, *summaries()[0].id));
  alices = gh_->add_thread(
      "o/r", 7, {"", false, "a.rs", 11u, std::nullopt, {{0, "Why not a Result?", "alice", kC1}}});

  // Commit 2 inserts three lines above b; a is fixed, b kept (now line 23), c
  // reworded two lines lower (its thread now says so), d new.
  const std::string c_thread = thread_with(c.body).id;
  gh_->shift_lines("o/r", 7, "a.rs", 15, 3);
  const auto b2 = comment("a.rs", 23, b.body);
  const auto c2 = comment("b.rs", 7, "The lock is held across an await point");
  const auto d = comment("b.rs", 40, "Unbounded retry loop");
  post(kC2, {b2, c2, d}, both);
  ASSERT_EQ(gh_->reviews("o/r", 7).size(), 2u);
  EXPECT_EQ(gh_->reviews("o/r", 7)[1].comments, 1u);
  EXPECT_EQ(gh_->reviews("o/r", 7)[1].body,
            std::string("_") + kSig + "_ \u2014 1 new finding(s) this round.");
  const Thread ta = thread_with(a.body), tb = thread_with(b.body), tc = thread_with(c2.body);
  EXPECT_EQ(tc.id, c_thread);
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

  EXPECT_EQ(shown(), marked({b2, c2, d}));
  gh_->add_reply(tb.id, "alice", "on it");

  // Commit 3 repeats commit 2's findings: nothing new, nothing settled, nothing
  // rewritten, the person's words where they were.
  const size_t writes = gh_->requests_to("update-review-comment").size();
  post(kC3, {b2, c2, d}, both);
  EXPECT_EQ(gh_->reviews("o/r", 7).size(), 2u);
  EXPECT_EQ(threads().size(), 4u + 1);  // and alice's
  const auto now = threads();
  EXPECT_EQ(std::count_if(now.begin(), now.end(), [](auto& t) { return t.resolved; }), 1);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary", kSig));
  EXPECT_EQ(shown(), marked({b2, c2, d}));
  EXPECT_EQ(gh_->requests_to("update-review-comment").size(), writes);
  EXPECT_EQ(thread_with(b.body).comments.at(1).body, "on it");

  // A clean review of a.rs alone settles a.rs and leaves b.rs, which it did not read.
  post("c4", ReviewPost{"Clean", {}, {"a.rs"}, {"b.rs"}});
  EXPECT_TRUE(thread_with(b.body).resolved);
  EXPECT_FALSE(thread_with(c2.body).resolved);
  EXPECT_FALSE(thread_with(d.body).resolved);
  EXPECT_EQ(summaries()[0].body, signed_text("Clean" + resolved_section({"`a.rs`"}), kSig));
  ASSERT_EQ(summaries().size(), 1u);
  for (const auto& t : threads()) {
    if (t.id != alices) continue;
    EXPECT_FALSE(t.resolved);
    EXPECT_EQ(t.comments.size(), 1u);
  }
}

TEST_F(GitHubPostTest, WhichUnflaggedThreadsAreSettled) {
  own_thread(comment("a.rs", 1, "written on the head commit"), kC2);
  own_thread(comment("a.rs", 2, "from an older commit"), kC1);
  own_thread(comment("z.rs", 3, "on a file this review did not read"), kC1);
  own_thread(comment("gone.rs", 3, "on a file the pull request no longer changes"), kC1);
  gh_->add_thread("o/r", 7,
                  {"",
                   false,
                   "a.rs",
                   4u,
                   std::nullopt,
                   {{0, signed_text("own, without a fingerprint", kSig), "zentrivo-bot", kC1}}});
  own_thread(comment("a.rs", 5, "done"), kC1, std::nullopt, true);

  // The placeholder and the advisory-only review read no file: nothing is even listed.
  post(kC2, {}, {});
  EXPECT_EQ(gh_->requests_to("graphql").size(), 0u);
  const auto untouched = threads();
  EXPECT_TRUE(std::none_of(untouched.begin(), untouched.end(),
                           [](auto& t) { return t.comments.size() > 1; }));
  EXPECT_FALSE(thread_with("from an older commit").resolved);

  post(kC2, ReviewPost{"Summary", {}, {"a.rs"}, {"z.rs"}});
  EXPECT_FALSE(thread_with("written on the head commit").resolved);
  EXPECT_TRUE(thread_with("from an older commit").resolved);
  EXPECT_FALSE(thread_with("did not read").resolved);
  EXPECT_TRUE(thread_with("no longer changes").resolved);
  EXPECT_TRUE(thread_with("without a fingerprint").resolved);  // settled, not listed
  EXPECT_EQ(thread_with("done").comments.size(), 1u);          // already resolved: no reply
  EXPECT_EQ(summaries()[0].body,
            signed_text("Summary" + resolved_section({"`a.rs`", "`gone.rs`"}), kSig));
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

// One failed look-up of the token's account must not let a signature anyone can
// paste decide: the post changes nothing that exists and fails, naming the look-up.
TEST_F(GitHubPostTest, WithoutTheViewerNothingThatExistsIsTouched) {
  const std::string lookup = "could not learn which GitHub user the token acts as for o/r#7: ";
  struct Case {
    const char* name;
    Fault fault;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"502", Fault::html(502), lookup + "GitHub GraphQL 502 Bad Gateway: null"},
      {"200 with errors", Fault::with_status(200, R"({"errors":[{"type":"FORBIDDEN"}]})"),
       lookup + R"(GitHub GraphQL 200 OK: {"errors":[{"type":"FORBIDDEN"}]})"},
      {"null login", Fault::with_status(200, R"({"data":{"viewer":{"login":null}}})"),
       lookup + "GitHub named no viewer login"},
      {"empty login", Fault::with_status(200, R"({"data":{"viewer":{"login":""}}})"),
       lookup + "GitHub named no viewer login"},
      {"no kind", Fault::with_status(200, R"({"data":{"viewer":{"login":"zentrivo-bot"}}})"),
       lookup + "GitHub did not say whether the viewer zentrivo-bot is a user or a bot"},
  };
  const auto writes = [](const GitHubServer& gh) {
    size_t n = 0;
    for (const char* route :
         {"reviews", "review-comment", "update-review-comment", "delete-review-comment",
          "post-issue-comment", "update-issue-comment"})
      n += gh.requests_to(route).size();
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& gh = fresh();
    gh.add_issue_comment("o/r", 7, "someone", signed_text("their text", kSig));
    own_thread(comment("a.rs", 40, "quoted by someone"), kC1, "someone");
    own_thread(comment("a.rs", 50, "the bot's own"), kC1);
    gh.fail_on("graphql:viewer", 1, c.fault);
    EXPECT_EQ(guarded_error([&] { post(kC2, {comment("a.rs", 60, "new")}, {"a.rs"}); }), c.error);
    EXPECT_EQ(writes(gh), 0u);
    EXPECT_EQ(graphql_requests("resolveReviewThread"), 0u);
    for (const auto& t : gh.threads("o/r", 7)) {
      EXPECT_FALSE(t.resolved);
      EXPECT_EQ(t.comments.size(), 1u);
    }
    EXPECT_EQ(gh.issue_comments("o/r", 7).at(0).body, signed_text("their text", kSig));
  }
  // Only a signed summary to tell apart: it is neither taken over nor doubled.
  auto& gh = fresh();
  gh.add_issue_comment("o/r", 7, "someone", signed_text("their text", kSig));
  gh.fail_on("graphql:viewer", 1, Fault::html(502));
  EXPECT_EQ(guarded_error([&] { post(std::nullopt, {}, {}); }),
            lookup + "GitHub GraphQL 502 Bad Gateway: null");
  EXPECT_EQ(
      gh.requests_to("update-issue-comment").size() + gh.requests_to("post-issue-comment").size(),
      0u);
}

// A thread resolved by a person answers for its own finding only: a new finding
// that lands near it is posted, not swallowed by it.
TEST_F(GitHubPostTest, AResolvedThreadTakesPartOnlyByItsFingerprint) {
  const auto a = comment("a.rs", 10, "Unchecked unwrap on user input");
  post(kC1, {a}, {"a.rs"});
  gh_->resolve_thread(threads()[0].id, "alice");
  const auto b = comment("a.rs", 12, "Buffer length read from the request is trusted");
  post(kC2, {b}, {"a.rs"});
  ASSERT_EQ(threads().size(), 2u);
  EXPECT_FALSE(thread_with(b.body).resolved);
  EXPECT_TRUE(thread_with(a.body).resolved);
  EXPECT_EQ(thread_with(a.body).comments.size(), 1u);
  EXPECT_EQ(gh_->requests_to("update-review-comment").size(), 0u);
}

// After the bot resolved a thread as no longer flagged, the finding coming back
// reopens it; a thread a person resolved stays resolved (they dismissed it). An
// App's token (GitHub Actions) never learns who resolved a thread it resolved:
// its own reply, last in the thread, tells.
TEST_F(GitHubPostTest, AFindingThatComesBackReopensTheThreadTheBotResolved) {
  struct Case {
    const char* name;
    bool app;
    std::optional<std::string> resolver_read_back;
  };
  for (const Case& c : {Case{"a user's token", false, "zentrivo-bot"},
                        Case{"an App's token", true, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    fresh().set_app(c.app);
    const auto a = comment("a.rs", 10, "Unchecked unwrap on user input");
    const auto p = comment("a.rs", 40, "Secret logged in clear");
    post(kC1, {a, p}, {"a.rs"});
    gh_->resolve_thread(thread_with(p.body).id, "alice");
    post(kC2, {}, {"a.rs"});  // a left out for one round: the bot resolves its thread
    ASSERT_TRUE(thread_with(a.body).resolved);
    EXPECT_EQ(thread_with(a.body).resolved_by, c.resolver_read_back);

    post(kC3, {a, p}, {"a.rs"});
    EXPECT_EQ(threads().size(), 2u);
    EXPECT_EQ(gh_->reviews("o/r", 7).size(), 1u);
    EXPECT_FALSE(thread_with(a.body).resolved);
    EXPECT_TRUE(thread_with(p.body).resolved);
    EXPECT_EQ(thread_with(p.body).resolved_by, "alice");
    EXPECT_EQ(graphql_requests("unresolveReviewThread"), 1u);
    EXPECT_EQ(summaries()[0].body, signed_text("Summary", kSig));

    // Open again, the thread is simply kept.
    post("c4", {a, p}, {"a.rs"});
    EXPECT_EQ(graphql_requests("unresolveReviewThread"), 1u);
    EXPECT_FALSE(thread_with(a.body).resolved);
  }
}

// An App's token learns no resolver, so the bot's own settling reply tells that the
// bot resolved a thread, whatever answers follow it: the finding coming back
// reopens it, after one person's reply or after more than a page of them. A
// resolver GitHub names stands, as does a resolution with no settling reply of
// the bot after the finding.
TEST_F(GitHubPostTest, AnAppsSettledThreadReopensAfterAPersonsReply) {
  struct Case {
    const char* name;
    size_t replies;        // a person's answers after the bot's settling reply
    const char* resolver;  // who resolves it after them, or null
    bool reopens;
  };
  for (const Case& c :
       {Case{"one reply", 1, nullptr, true}, Case{"replies past a page", 130, nullptr, true},
        Case{"a person resolves it again", 1, "alice", false}}) {
    SCOPED_TRACE(c.name);
    fresh().set_app(true);
    const auto a = comment("a.rs", 10, "Unchecked unwrap on user input");
    post(kC1, {a}, {"a.rs"});
    post(kC2, {}, {"a.rs"});  // a left out for one round: the bot settles its thread
    const std::string id = thread_with(a.body).id;
    ASSERT_TRUE(thread_with(a.body).resolved);
    ASSERT_EQ(thread_with(a.body).resolved_by, std::nullopt);
    for (size_t i = 0; i < c.replies; ++i)
      gh_->add_reply(id, "alice", i == 0 ? "thanks for fixing" : "+1");
    if (c.resolver) gh_->resolve_thread(id, c.resolver);

    post(kC3, {a}, {"a.rs"});
    EXPECT_EQ(threads().size(), 1u);
    EXPECT_EQ(gh_->reviews("o/r", 7).size(), 1u);
    EXPECT_EQ(thread_with(a.body).resolved, !c.reopens);
    EXPECT_EQ(graphql_requests("unresolveReviewThread"), c.reopens ? 1u : 0u);
    EXPECT_EQ(thread_with(a.body).comments.size(), 2 + c.replies);
    EXPECT_EQ(summaries()[0].body, signed_text("Summary", kSig));
  }

  // Resolved with no word of the bot after the finding, as another App leaves it.
  fresh().set_app(true);
  const auto b = comment("b.rs", 4, "Secret logged in clear");
  const std::string id = own_thread(b, kC1, std::nullopt, true);
  gh_->add_reply(id, "alice", "handled elsewhere");
  post(kC2, {b}, {"b.rs"});
  EXPECT_TRUE(thread_with(b.body).resolved);
  EXPECT_EQ(graphql_requests("unresolveReviewThread"), 0u);
  EXPECT_EQ(gh_->reviews("o/r", 7).size(), 0u);
}

// Who resolved a thread is not guessed from a reading of it cut short: when its
// comments cannot be read back to the bot's last word, the finding is not
// confirmed and the thread stays as it is.
TEST_F(GitHubPostTest, AThreadReadBackOnlyInPartIsLeftAsItIs) {
  const std::string stuck =
      R"({"data":{"node":{"comments":{"pageInfo":{"hasPreviousPage":true,"startCursor":"Y29t:1"},)"
      R"("nodes":[{"body":"+1","author":{"login":"alice"}}]}}}})";
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // of the reads of the thread's comments, in order
    std::string warning;
  };
  for (const Case& c : {
           Case{"no such thread",
                {R"({"data":{"node":null}})"},
                "WARN could not carry the finding on a.rs:10 in its earlier thread (GitHub sent no "
                "comments of review thread "},
           Case{"the same page again",
                {stuck, stuck},
                "in its earlier thread (GitHub promised earlier comments of review thread "},
       }) {
    SCOPED_TRACE(c.name);
    auto& gh = fresh();
    gh.set_app(true);
    const auto a = comment("a.rs", 10, "Unchecked unwrap on user input");
    post(kC1, {a}, {"a.rs"});
    post(kC2, {}, {"a.rs"});
    gh.add_reply(thread_with(a.body).id, "alice", "thanks for fixing");
    for (size_t i = 0; i < c.answers.size(); ++i)
      gh.fail_on("graphql:node", i + 1, Fault::with_status(200, c.answers[i]));
    platform::log::Capture logs;
    post(kC3, {a}, {"a.rs"});
    EXPECT_TRUE(logs.contains(c.warning)) << ::testing::PrintToString(logs.lines());
    EXPECT_TRUE(thread_with(a.body).resolved);
    EXPECT_EQ(graphql_requests("unresolveReviewThread"), 0u);
    EXPECT_EQ(gh.reviews("o/r", 7).size(), 1u);
    EXPECT_EQ(summaries()[0].body, signed_text("Summary" + not_confirmed_section(1), kSig));
  }
}

// Findings and threads pair one to one, the nearest line first: the thread of a
// fixed line is settled though another thread of the same text stays, and a
// resolved thread reopens only for the finding at or near its line.
TEST_F(GitHubPostTest, EachFindingKeepsTheThreadAtItsOwnLine) {
  const std::string text = "Unchecked unwrap on user input";
  const auto at = [&](uint64_t line) { return comment("a.rs", line, text); };
  const auto on_line = [&](uint64_t line) {
    for (const auto& t : threads())
      if (t.line == line) return t;
    ADD_FAILURE() << "no thread on line " << line;
    return Thread{};
  };
  post(kC1, {at(5), at(6)}, {"a.rs"});
  ASSERT_EQ(threads().size(), 2u);

  // Line 5 is fixed: its thread goes, line 6's stays.
  post(kC2, {at(6)}, {"a.rs"});
  EXPECT_TRUE(on_line(5).resolved);
  EXPECT_EQ(on_line(5).comments.size(), 2u);
  EXPECT_FALSE(on_line(6).resolved);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary" + resolved_section({"`a.rs`"}), kSig));

  // The same text at line 18 is another place: a thread of its own, line 5's left.
  post(kC3, {at(6), at(18)}, {"a.rs"});
  ASSERT_EQ(threads().size(), 3u);
  EXPECT_TRUE(on_line(5).resolved);
  EXPECT_FALSE(on_line(6).resolved);
  EXPECT_FALSE(on_line(18).resolved);
  EXPECT_EQ(graphql_requests("unresolveReviewThread"), 0u);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary", kSig));

  // Back at line 5 it reopens line 5's thread; a second identical run changes nothing.
  for (const char* head : {"c4", "c5"}) {
    post(head, {at(5), at(6), at(18)}, {"a.rs"});
    EXPECT_EQ(threads().size(), 3u);
    for (const auto& t : threads()) EXPECT_FALSE(t.resolved) << *t.line;
    EXPECT_EQ(graphql_requests("unresolveReviewThread"), 1u);
    EXPECT_EQ(gh_->reviews("o/r", 7).size(), 2u);
  }
}

// Pairing by position takes only a finding that restates the thread's own (a
// rewording, another severity): a person's answer never ends up under another
// finding that landed near it, and the rewording keeps its thread with its new
// text.
TEST_F(GitHubPostTest, APositionPairsAThreadOnlyWithItsOwnFindingReworded) {
  const auto medium = [](const std::string& path, uint64_t line, const std::string& claim) {
    return comment(path, line, finding_head("\xE2\x84\xB9\xEF\xB8\x8F", "MEDIUM", claim));
  };
  const auto blocking = [](const std::string& path, uint64_t line, const std::string& claim) {
    return comment(path, line, finding_head("\xF0\x9F\x9A\xA8", "BLOCKING", claim));
  };
  const auto answered = [&](const InlineComment& c, const std::string& answer) {
    return gh_->add_thread(
        "o/r", 7,
        {"",
         false,
         c.path,
         c.line,
         std::nullopt,
         {{0, append_fingerprint_marker(kSig, c, fingerprint(c.path, c.body)), "zentrivo-bot", kC1},
          {0, answer, "alice", kC1}}});
  };
  const auto raise = medium("a.rs", 10, "compute() may raise on an empty list");
  const auto config = medium("b.rs", 20, "Reading the config swallows its parse error");
  const std::string raise_id = answered(raise, "won't fix: compute never raises here");
  const std::string config_id = answered(config, "agreed, fixing in the next push");

  const auto sql = blocking("a.rs", 14, "SQL query built by string concatenation");
  const auto shell = blocking("b.rs", 22, "Shell command built from user input");
  const auto reworded = blocking("b.rs", 25, "Reading the config file swallows the parse error");
  post(kC2, {sql, shell, reworded}, {"a.rs", "b.rs"});
  const auto by_id = [&](const std::string& id) {
    for (const auto& t : threads())
      if (t.id == id) return t;
    ADD_FAILURE() << "no thread " << id;
    return Thread{};
  };
  // The answered claim is gone: its thread is settled as it stands, answer and all.
  const Thread r = by_id(raise_id);
  EXPECT_TRUE(r.resolved);
  EXPECT_EQ(r.comments.at(0).body,
            append_fingerprint_marker(kSig, raise, fingerprint(raise.path, raise.body)));
  EXPECT_EQ(r.comments.at(1).body, "won't fix: compute never raises here");
  // The rewording keeps its thread, now saying what is flagged.
  const Thread c = by_id(config_id);
  EXPECT_FALSE(c.resolved);
  EXPECT_EQ(c.comments.at(0).body,
            append_fingerprint_marker(kSig, reworded, fingerprint(reworded.path, reworded.body)));
  EXPECT_EQ(c.comments.at(1).body, "agreed, fixing in the next push");
  // The new claims are threads of their own.
  ASSERT_EQ(gh_->reviews("o/r", 7).size(), 1u);
  EXPECT_EQ(gh_->reviews("o/r", 7)[0].comments, 2u);
  EXPECT_EQ(thread_with("SQL query").comments.size(), 1u);
  EXPECT_EQ(thread_with("Shell command").comments.size(), 1u);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary" + resolved_section({"`a.rs`"}), kSig));

  // A second identical run changes nothing.
  post(kC3, {sql, shell, reworded}, {"a.rs", "b.rs"});
  EXPECT_EQ(gh_->requests_to("update-review-comment").size(), 1u);
  EXPECT_EQ(gh_->reviews("o/r", 7).size(), 1u);
  EXPECT_EQ(graphql_requests("resolveReviewThread"), 1u);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary", kSig));
}

// A finding paired by position with its older thread, reworded and at another
// severity, takes that thread over: its first comment now says what is flagged,
// with the new fingerprint, so the next run pairs them by fingerprint.
TEST_F(GitHubPostTest, AThreadKeptByPositionShowsTheFindingItNowCarries) {
  const auto m = comment(
      "a.rs", 10,
      "\xF0\x9F\x9F\xA1 **MEDIUM** \xE2\x80\x94 Possible null dereference of the config pointer");
  post(kC1, {m}, {"a.rs"});
  const auto h = comment(
      "a.rs", 12,
      "\xF0\x9F\x94\xB4 **HIGH** \xE2\x80\x94 Null dereference of the config pointer is possible");
  post(kC2, {h}, {"a.rs"});
  ASSERT_EQ(threads().size(), 1u);
  EXPECT_EQ(gh_->reviews("o/r", 7).size(), 1u);
  EXPECT_FALSE(threads()[0].resolved);
  EXPECT_EQ(threads()[0].comments[0].body,
            append_fingerprint_marker(kSig, h, fingerprint(h.path, h.body)));
  ASSERT_EQ(gh_->requests_to("update-review-comment").size(), 1u);
  EXPECT_EQ(gh_->requests_to("update-review-comment")[0].path,
            "/repos/o/r/pulls/comments/" + std::to_string(threads()[0].comments[0].id));

  post(kC3, {h}, {"a.rs"});
  EXPECT_EQ(gh_->requests_to("update-review-comment").size(), 1u);
  EXPECT_EQ(threads().size(), 1u);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary", kSig));
}

// A finding the review still reports is not "no longer flagged": one listed in the
// summary (its line left the diff) keeps its thread. Each finding keeps one
// thread: a second thread of it is settled.
TEST_F(GitHubPostTest, AFindingStillReportedKeepsItsThread) {
  const auto a = comment("a.rs", 10, "Unchecked unwrap on user input");
  const auto b = comment("a.rs", 30, "SQL built by string concatenation");
  post(kC1, {a, b}, {"a.rs"});
  own_thread(b, kC1);  // a second thread of b, as a race between two runs leaves one
  post(kC2, ReviewPost{"Summary", {b}, {"a.rs"}, {}, {{"a.rs", a.body}}});
  ASSERT_EQ(threads().size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(threads()[i].resolved);
    EXPECT_EQ(threads()[i].comments.size(), 1u);
  }
  EXPECT_TRUE(threads()[2].resolved);
  EXPECT_EQ(summaries()[0].body, signed_text("Summary" + resolved_section({"`a.rs`"}), kSig));
  // Reported nowhere any more, both go.
  post(kC3, {}, {"a.rs"});
  const auto now = threads();
  EXPECT_TRUE(std::all_of(now.begin(), now.end(), [](auto& t) { return t.resolved; }));
}

// A listed finding reworded keeps its thread as an inline one does: paired within
// 10 lines when it restates the thread's claim, the thread stays open and shows
// the finding it now carries. Farther off, or another claim, the thread goes.
TEST_F(GitHubPostTest, ARestatedListedFindingKeepsItsThread) {
  const auto high = [](uint64_t line, const std::string& claim) {
    return comment("a.rs", line, finding_head("\xF0\x9F\x94\xB4", "HIGH", claim));
  };
  const auto a = high(10, "Possible null dereference of the config pointer");
  struct Case {
    const char* name;
    InlineComment listed;
    bool kept;
  };
  for (const Case& c : {
           Case{"restated nearby", high(12, "Null dereference of the config pointer is possible"),
                true},
           Case{"restated at the window's edge",
                high(20, "The config pointer may be dereferenced while null"), true},
           Case{"restated too far", high(21, "Null dereference of the config pointer is possible"),
                false},
           Case{"another claim nearby", high(12, "SQL query built by string concatenation"), false},
       }) {
    SCOPED_TRACE(c.name);
    fresh();
    post(kC1, {a}, {"a.rs"});
    const ListedFinding listed{c.listed.path, c.listed.body, c.listed.line};
    for (const std::string& head : {kC2, kC3}) {
      SCOPED_TRACE(head);
      post(head, ReviewPost{"Summary", {}, {"a.rs"}, {}, {listed}});
      ASSERT_EQ(threads().size(), 1u);
      EXPECT_EQ(threads()[0].resolved, !c.kept);
      EXPECT_EQ(threads()[0].comments[0].body,
                append_fingerprint_marker(kSig, c.kept ? c.listed : a,
                                          fingerprint("a.rs", (c.kept ? c.listed : a).body)));
    }
    EXPECT_EQ(gh_->requests_to("update-review-comment").size(), c.kept ? 1u : 0u);
    EXPECT_EQ(gh_->reviews("o/r", 7).size(), 1u);
    EXPECT_EQ(summaries()[0].body, signed_text("Summary", kSig));
  }
}

// A person may edit the bot's comment and keep its signature and marker: the
// thread still carries the finding by its fingerprint, so the summary listing that
// finding 15 lines away keeps it open, with the person's words as they stand. An
// unedited comment is kept by its text, as before; an edited one whose finding is
// reported nowhere any more is settled.
TEST_F(GitHubPostTest, AnEditedCommentKeepsItsListedFinding) {
  const auto a = comment(
      "a.rs", 10, finding_head("\xF0\x9F\x94\xB4", "HIGH", "Unchecked unwrap on user input"));
  const ListedFinding listed{a.path, a.body, 25};
  // The person's words, under the bot's signature and marker.
  const std::string edited = append_fingerprint_marker(
      kSig, comment(a.path, a.line, a.body + " (see also #12: the parser has it too)"),
      fingerprint(a.path, a.body));
  struct Case {
    const char* name;
    bool edit;
    bool still_listed;
  };
  for (const Case& c : {
           Case{"edited, listed", true, true},
           Case{"unedited, listed", false, true},
           Case{"edited, reported nowhere", true, false},
       }) {
    SCOPED_TRACE(c.name);
    fresh();
    post(kC1, {a}, {"a.rs"});
    ASSERT_EQ(threads().size(), 1u);
    const std::string first = threads()[0].comments[0].body;
    if (c.edit) gh_->edit_comment(threads()[0].id, 0, edited);
    for (const std::string& head : {kC2, kC3}) {
      SCOPED_TRACE(head);
      post(head, ReviewPost{"Summary",
                            {},
                            {"a.rs"},
                            {},
                            c.still_listed ? std::vector<ListedFinding>{listed}
                                           : std::vector<ListedFinding>{}});
      ASSERT_EQ(threads().size(), 1u);
      EXPECT_EQ(threads()[0].resolved, !c.still_listed);
      EXPECT_EQ(threads()[0].comments[0].body, c.edit ? edited : first);
    }
    EXPECT_EQ(gh_->requests_to("update-review-comment").size(), 0u);
    EXPECT_EQ(gh_->reviews("o/r", 7).size(), 1u);
    EXPECT_EQ(summaries()[0].body, signed_text("Summary", kSig));
  }
}

// Every thread settled this round is counted in the summary, but its path is
// listed only as far as the comment stays within what GitHub takes.
TEST_F(GitHubPostTest, ResolvedPathsAreListedWithinTheSummarysLimit) {
  const std::string dir(200, 'd');
  for (int i = 0; i < 100; ++i)
    own_thread(comment(dir + "/f" + std::to_string(i) + ".rs", 1, "Old finding"), kC1);
  post(kC2, {}, {"a.rs"}, std::string(50000, 's'));
  ASSERT_EQ(summaries().size(), 1u);
  const std::string summary = *summaries()[0].body;
  EXPECT_LE(text::char_count(summary), GitHubServer::kMaxBodyChars);
  EXPECT_NE(summary.find("_100 previously-flagged finding(s) no longer present:_\n- `" + dir),
            std::string::npos);
  EXPECT_NE(summary.find(" more_\n\n\n_" + std::string(kSig) + "_"), std::string::npos);
}

// When GitHub does not take the reopening or the rewrite, the finding shows
// nowhere inline: the summary counts it as not confirmed.
TEST_F(GitHubPostTest, AFindingNotCarriedInItsThreadIsNotConfirmed) {
  const auto a = comment("a.rs", 10, "Unchecked unwrap on user input");
  const auto close_by = comment("a.rs", 13, "Unchecked unwrap of the user input");
  // A path is outside text: a line feed in it must not start a log line of its own.
  const auto fed = comment("x\ny.rs", 10, "Unchecked unwrap on user input");
  const auto fed_close_by = comment("x\ny.rs", 13, "Unchecked unwrap of the user input");
  struct Case {
    const char* name;
    std::function<void(GitHubServer&)> fault;
    bool bot_resolved;  // the thread was resolved by the bot before this round
    InlineComment first;
    InlineComment sent;
    std::string warning;
  };
  const auto refuse_rewrite = [](GitHubServer& gh) {
    gh.fail("update-review-comment", Fault::with_status(403, "{}"));
  };
  const std::vector<Case> cases = {
      {"reopen refused",
       [](GitHubServer& gh) {
         gh.fail_on("graphql:unresolveReviewThread", 1,
                    Fault::with_status(200, R"({"errors":[{"type":"FORBIDDEN"}]})"));
       },
       true, a, a,
       "WARN could not carry the finding on a.rs:10 in its earlier thread (GitHub GraphQL"},
      {"rewrite refused", refuse_rewrite, false, a, close_by,
       "WARN could not carry the finding on a.rs:13 in its earlier thread (GitHub "
       "updateReviewComment 403 Forbidden: {}); not confirmed"},
      {"rewrite refused on a path with a line feed", refuse_rewrite, false, fed, fed_close_by,
       "WARN could not carry the finding on x\\x0ay.rs:13 in its earlier thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& gh = fresh();
    post(kC1, {c.first}, {c.first.path});
    if (c.bot_resolved) post(kC2, {}, {c.first.path});
    c.fault(gh);
    platform::log::Capture logs;
    post(kC3, {c.sent}, {c.first.path});
    EXPECT_TRUE(logs.contains(c.warning)) << ::testing::PrintToString(logs.lines());
    EXPECT_EQ(gh.threads("o/r", 7).size(), 1u);
    EXPECT_EQ(gh.reviews("o/r", 7).size(), 1u);
    EXPECT_EQ(gh.issue_comments("o/r", 7).at(0).body,
              signed_text("Summary" + not_confirmed_section(1), kSig));
  }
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
  // A full page without the bot's comment leads on; an empty page ends the search,
  // and the two pages are read again from the last back before a summary is made.
  auto& gh = fresh();
  for (size_t i = 0; i < 100; ++i) gh.add_issue_comment("o/r", 7, "u", "hello");
  post(std::nullopt, {}, {});
  EXPECT_EQ(gh.requests_to("issue-comments").size(), 4u);
  EXPECT_EQ(gh.requests_to("issue-comments").at(2).param("page"), "2");
  EXPECT_EQ(gh.requests_to("issue-comments").at(3).param("page"), "1");
  EXPECT_EQ(gh.requests_to("post-issue-comment").size(), 1u);
}

// How a post that could not list the bot's summary whole ends its error.
const std::string kNotWritten =
    "; the summary was not written, since the bot's earlier one may be among what the listing did "
    "not read";

TEST_F(GitHubPostTest, SummaryFailures) {
  struct Case {
    const char* name;
    std::function<void(GitHubServer&)> setup;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"list refused", [](auto& gh) { gh.fail("issue-comments", Fault::with_status(403, "no")); },
       "GitHub listComments 403 Forbidden: no" + kNotWritten},
      {"comment without id",
       [](auto& gh) {
         gh.add_issue_comment("o/r", 7, {std::nullopt, "x", "u"});
       },
       "error decoding response body: missing field `id` at line 1 column 49" + kNotWritten},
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
  EXPECT_EQ(summaries()[0].body,
            signed_text("Summary" + not_posted_section(2, kNoHeadCommit), kSig));
}

TEST_F(GitHubPostTest, AFailedThreadListingStillPostsTheSummary) {
  gh_->fail_on("graphql:reviewThreads", 1, Fault::html(502));
  platform::log::Capture logs;
  post(kC1, {comment("a.rs", 1, "x"), comment("a.rs", 2, "y"), comment("a.rs", 3, "z")}, {"a.rs"});
  EXPECT_TRUE(logs.contains(
      "WARN inline reconcile failed for o/r#7: GitHub GraphQL 502 Bad Gateway: null; 3 inline "
      "comment(s) not posted, since an earlier one may be among the threads not read"));
  testing::expect_no_secret(logs.lines());
  EXPECT_TRUE(gh_->reviews("o/r", 7).empty());
  // None was sent: the summary says so, and why.
  EXPECT_EQ(summaries()[0].body,
            signed_text("Summary" + not_posted_section(3, kEarlierUnread), kSig));
}

TEST_F(GitHubPostTest, NoTokenSendsNothing) {
  settings_.github_token.clear();
  EXPECT_EQ(guarded_error([&] { post(kC1, {}, {}); }), "Missing required env var: GH_TOKEN");
  EXPECT_EQ(gh_->request_count(), 0u);
}

}  // namespace
}  // namespace zentrivo::providers
