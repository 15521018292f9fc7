// Posting a review on Bitbucket, played run after run against the stateful fake:
// what stays on the pull request after each run (findings fixed, kept, new and
// moved; summary reused), the wire form of the writes, the comment pages, refused
// and dropped writes, and comments signed by someone else.
#include "providers/bitbucket_post.hpp"

#include "providers/bitbucket.hpp"

#include <gtest/gtest.h>

#include "fakes/bitbucket_server.hpp"
#include "http/client.hpp"
#include "platform/log.hpp"
#include "providers/common.hpp"
#include "providers/host_setup.hpp"
#include "providers/mod.hpp"

namespace zentrivo::providers {
namespace {

using fakes::BitbucketServer;
using fakes::Fault;
using Json = nlohmann::ordered_json;
using testing::guarded_error;
using testing::host_config;

InlineComment ic(std::string path, uint64_t line, std::string body) {
  return InlineComment{std::move(path), line, std::nullopt, std::move(body)};
}

class BitbucketPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = host_settings(host_config());
    settings_.bitbucket_api_base = bb_.api_base();
    bb_.put_pull("ws/repo", 3, "BB PR", "main", "c0ffee");
    meta_.repo = "ws/repo";
    meta_.pr = 3;
  }

  std::optional<std::string> post(std::string body, std::vector<InlineComment> comments,
                                  std::vector<std::string> reviewed) {
    return post_on(client_, std::move(body), std::move(comments), std::move(reviewed));
  }
  // Through `client`: a test's own fake must outlive the client's kept-alive
  // connections to it, or its shutdown waits for them to time out.
  std::optional<std::string> post_on(const http::Client& client, std::string body,
                                     std::vector<InlineComment> comments,
                                     std::vector<std::string> reviewed) {
    return post_on(client, ReviewPost{std::move(body), std::move(comments), std::move(reviewed)});
  }
  std::optional<std::string> post_on(const http::Client& client, const ReviewPost& review) {
    return open(ProviderKind::Bitbucket, client, settings_, meta_.repo, meta_.pr)
        ->post_review(review, meta_.head_sha);
  }
  std::string sig(std::string_view text) const {
    return signed_text(text, settings_.comment_marker);
  }
  std::string auth() const { return http::basic_auth_value(testing::kBbEmail, testing::kBbToken); }

  // The live comments as "path:line text" (inline) or "top text", the bot's
  // signature shortened to "+sig" and another author's nickname appended.
  std::vector<std::string> state() const {
    std::vector<std::string> out;
    const std::string tail = "\n\n_" + settings_.comment_marker + "_";
    for (const auto& c : bb_.live_comments("ws/repo", 3)) {
      std::string raw = c.raw;
      if (raw.size() >= tail.size() &&
          raw.compare(raw.size() - tail.size(), tail.size(), tail) == 0)
        raw = raw.substr(0, raw.size() - tail.size()) + "+sig";
      std::string s = c.path ? *c.path + ":" + std::to_string(*c.line) + " " + raw : "top " + raw;
      if (c.user["nickname"] != "quorbel-bot") s += " @" + c.user["nickname"].get<std::string>();
      out.push_back(s);
    }
    return out;
  }
  // "METHOD route" of every request since `from`.
  std::vector<std::string> calls(size_t from = 0) const {
    std::vector<std::string> out;
    auto reqs = bb_.requests();
    for (size_t i = from; i < reqs.size(); ++i) out.push_back(reqs[i].method + " " + reqs[i].route);
    return out;
  }

  BitbucketServer bb_;
  http::Client client_;
  HostSettings settings_;
  PrMeta meta_;
};

using Strings = std::vector<std::string>;

TEST_F(BitbucketPostTest, FindingsOverSeveralCommits) {
  // Commit 1: two findings.
  EXPECT_EQ(post("Review 1", {ic("a.rs", 10, "Unchecked unwrap"), ic("b.rs", 5, "SQL injection")},
                 {"a.rs", "b.rs"}),
            "https://bitbucket.org/ws/repo/pull-requests/3/_/diff#comment-103");
  EXPECT_EQ(state(), (Strings{"a.rs:10 Unchecked unwrap+sig", "b.rs:5 SQL injection+sig",
                              "top Review 1+sig"}));
  EXPECT_EQ(calls(), (Strings{"GET comments", "POST comment_post", "POST comment_post",
                              "POST comment_post"}));

  // Commit 2: the unwrap is fixed, the injection stays but moved two lines down, a
  // new finding appears. The new comments go up before the old ones come down.
  size_t mark = bb_.request_count();
  EXPECT_EQ(post("Review 2", {ic("b.rs", 7, "SQL injection"), ic("a.rs", 20, "Leaked handle")},
                 {"a.rs", "b.rs"}),
            "https://bitbucket.org/ws/repo/pull-requests/3/_/diff#comment-103");
  EXPECT_EQ(state(),
            (Strings{"top Review 2+sig", "b.rs:7 SQL injection+sig", "a.rs:20 Leaked handle+sig"}));
  EXPECT_EQ(calls(mark),
            (Strings{"GET comments", "GET user", "POST comment_post", "POST comment_post",
                     "DELETE comment_delete", "DELETE comment_delete", "PUT comment_put"}));
  EXPECT_EQ(bb_.comment(103)->edits, 1);

  // An advisory-only review read no file: it settles nothing.
  post("Advisories only", {}, {});
  EXPECT_EQ(state(), (Strings{"top Advisories only+sig", "b.rs:7 SQL injection+sig",
                              "a.rs:20 Leaked handle+sig"}));

  // Commit 3's review read c.rs only and is clean: a.rs and b.rs, still changed,
  // were not read again.
  post_on(client_, ReviewPost{"Review 3", {}, {"c.rs"}, {"a.rs", "b.rs"}});
  EXPECT_EQ(state(),
            (Strings{"top Review 3+sig", "b.rs:7 SQL injection+sig", "a.rs:20 Leaked handle+sig"}));

  // Commit 4 fixes both: a finished review without comments clears its paths.
  post("Review 4", {}, {"a.rs", "b.rs", "c.rs"});
  EXPECT_EQ(state(), (Strings{"top Review 4+sig"}));
  EXPECT_EQ(bb_.comments("ws/repo", 3).size(), 5u);

  // Commit 5's review, posted twice, shows the same both times: each finding once,
  // another user's comment kept.
  bb_.add_comment("ws/repo", 3, "why?", BitbucketServer::account("dev"), "a.rs", 20);
  for (int run = 0; run < 2; ++run) {
    post("Review 5", {ic("a.rs", 20, "Leaked handle")}, {"a.rs"});
    EXPECT_EQ(state(),
              (Strings{"top Review 5+sig", "a.rs:20 why? @dev", "a.rs:20 Leaked handle+sig"}));
  }
}

TEST_F(BitbucketPostTest, WireForm) {
  InlineComment range{"src/a b.rs", 12, 10, "Range \"quoted\""};
  EXPECT_TRUE(post("Sum", {range}, {"src/a b.rs"}));
  auto reqs = bb_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/2.0/repositories/ws/repo/pullrequests/3/comments?pagelen=100");
  EXPECT_EQ(reqs[1].target, "/2.0/repositories/ws/repo/pullrequests/3/comments");
  // A range is posted on its last line.
  const Json inline_body{{"content", {{"raw", sig("Range \"quoted\"")}}},
                         {"inline", {{"path", "src/a b.rs"}, {"to", 12}}}};
  const Json summary_body{{"content", {{"raw", sig("Sum")}}}};
  EXPECT_EQ(reqs[1].body, inline_body.dump());
  EXPECT_EQ(reqs[2].body, summary_body.dump());
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("Authorization"), auth());
    EXPECT_FALSE(r.has_header("Accept") && r.header("Accept") != "*/*") << r.header("Accept");
    if (r.method == "POST") {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
  }
}

TEST_F(BitbucketPostTest, EveryPageIsReadBeforeAnyWrite) {
  bb_.set_max_page_size(2);
  const Json bot = bb_.me();
  const Json alice = BitbucketServer::account("alice");
  uint64_t gone = bb_.add_comment("ws/repo", 3, sig("deleted summary"), bot);
  bb_.mark_deleted(gone);
  bb_.add_comment("ws/repo", 3, "LGTM", alice);
  uint64_t first = bb_.add_comment("ws/repo", 3, sig("old summary"), bot);
  bb_.add_comment("ws/repo", 3, "question", alice);
  bb_.add_comment("ws/repo", 3, sig("second summary"), bot);
  uint64_t dead_inline = bb_.add_comment("ws/repo", 3, sig("old"), bot, "a.rs", 1);
  bb_.mark_deleted(dead_inline);
  bb_.add_comment("ws/repo", 3, sig("old finding"), bot, "a.rs", 4);

  post("new summary", {ic("a.rs", 9, "new finding")}, {"a.rs"});
  // Whose a signed comment is is asked as it is read: on page 2, the first to hold one.
  EXPECT_EQ(calls(),
            (Strings{"GET comments", "GET comments", "GET user", "GET comments", "GET comments",
                     "POST comment_post", "DELETE comment_delete", "PUT comment_put"}));
  for (const auto& r : bb_.requests_to("comments"))
    EXPECT_EQ(r.header("Authorization"), auth()) << r.target;
  EXPECT_EQ(bb_.requests_to("comment_put").at(0).raw_path,
            "/2.0/repositories/ws/repo/pullrequests/3/comments/" + std::to_string(first));
  EXPECT_EQ(state(), (Strings{"top LGTM @alice", "top new summary+sig", "top question @alice",
                              "top second summary+sig", "a.rs:9 new finding+sig"}));
}

// How a post that could not list the bot's summary whole ends its error: nothing is
// written.
const std::string kNotWritten =
    "; the summary was not written, since the bot's earlier one may be among what the listing did "
    "not read";

// A page's `next` comes from the answer: it is followed only to another page of the
// same listing (the same origin and path, another query), so the credential and the
// deletes that follow never go where the answer points.
TEST_F(BitbucketPostTest, NextPageOutsideTheListingIsNotFollowed) {
  BitbucketServer other;
  // "@" stands for the API base of the host answering, "!" for another host's.
  const std::string leaves[] = {
      "!/repositories/ws/repo/pullrequests/3/comments",
      "@/user",
      "@/repositories/ws/repo/pullrequests/4/comments?page=2",
      "@/repositories/ws/repo/pullrequests/3/comments/../../4/comments?page=2",
      "../4/comments?page=2",
      "@/repositories/ws/repo/pullrequests/3/comments/9",
      "@/repositories/ws/repo/pullrequests/3/comments%2F..%2F..%2F4%2Fcomments",
  };
  for (const auto& leave : leaves) {
    SCOPED_TRACE(leave);
    BitbucketServer bb;
    http::Client client;
    settings_.bitbucket_api_base = bb.api_base();
    bb.put_pull("ws/repo", 3, "BB PR", "main", "c0ffee");
    std::string next = leave;
    if (leave[0] == '@') next = bb.api_base() + leave.substr(1);
    if (leave[0] == '!') next = other.api_base() + leave.substr(1);
    bb.fail("comments",
            Fault::with_status(200, Json{{"values", Json::array()}, {"next", next}}.dump()));
    std::string err =
        guarded_error([&] { post_on(client, "Sum", {ic("a.rs", 1, "x")}, {"a.rs"}); });
    EXPECT_EQ(err,
              "Bitbucket listComments: the next page address is not a page of this pull "
              "request's comments" +
                  kNotWritten);
    EXPECT_EQ(bb.request_count(), 1u);
  }
  EXPECT_EQ(other.request_count(), 0u);
}

TEST_F(BitbucketPostTest, NextPageRepeatingAnEarlierPageEndsTheListing) {
  http::Client client;
  bb_.fail("comments",
           Fault::with_status(
               200, Json{{"values", Json::array()},
                         {"next", bb_.api_base() +
                                      "/repositories/ws/repo/pullrequests/3/comments?pagelen=100"}}
                        .dump()));
  std::string err = guarded_error([&] { post_on(client, "Sum", {ic("a.rs", 1, "x")}, {"a.rs"}); });
  EXPECT_EQ(err,
            "Bitbucket listComments: the next page address repeats an earlier page" + kNotWritten);
  EXPECT_EQ(calls(), (Strings{"GET comments"}));
}

// The refused finding may still stand on the pull request only as an earlier
// comment on its file, so that file's earlier comments stay.
TEST_F(BitbucketPostTest, RefusedInlineCommentIsCountedAndItsFileKeepsItsEarlierComments) {
  bb_.add_comment("ws/repo", 3, sig("old a"), bb_.me(), "a.rs", 20);
  bb_.add_comment("ws/repo", 3, sig("old b"), bb_.me(), "b.rs", 1);
  bb_.fail_nth("comment_post", 2, Fault::with_status(400, std::string(250, 'e')));
  platform::log::Capture logs;
  post("Sum", {ic("a.rs", 3, "one"), ic("a.rs", 20, "two"), ic("b.rs", 1, "three")},
       {"a.rs", "b.rs"});
  EXPECT_TRUE(logs.contains("WARN Bitbucket inline comment failed (400 Bad Request) on a.rs:20: " +
                            std::string(200, 'e')));
  EXPECT_FALSE(logs.contains(std::string(201, 'e')));
  EXPECT_EQ(state(), (Strings{"a.rs:20 old a+sig", "a.rs:3 one+sig", "b.rs:1 three+sig",
                              "top Sum" + not_confirmed_section(1) + "+sig"}));
}

TEST_F(BitbucketPostTest, DroppedConnectionKeepsTheEarlierReview) {
  post("Review 1", {ic("a.rs", 10, "A"), ic("b.rs", 5, "B")}, {"a.rs", "b.rs"});
  const Strings before = state();

  size_t mark = bb_.request_count();
  bb_.fail_nth("comment_post", 2, Fault::drop());
  std::string err = guarded_error([&] {
    post("Review 2", {ic("a.rs", 11, "X"), ic("a.rs", 12, "Y"), ic("b.rs", 6, "Z")},
         {"a.rs", "b.rs"});
  });
  EXPECT_EQ(err.rfind("connection error for url", 0), 0u) << err;
  EXPECT_EQ(calls(mark),
            (Strings{"GET comments", "GET user", "POST comment_post", "POST comment_post"}));
  Strings kept = before;
  kept.push_back("a.rs:11 X+sig");
  EXPECT_EQ(state(), kept);

  // The next run tidies up, the half-posted comment included.
  post("Review 3", {ic("a.rs", 11, "X"), ic("a.rs", 12, "Y"), ic("b.rs", 6, "Z")},
       {"a.rs", "b.rs"});
  EXPECT_EQ(state(),
            (Strings{"top Review 3+sig", "a.rs:11 X+sig", "a.rs:12 Y+sig", "b.rs:6 Z+sig"}));
}

TEST_F(BitbucketPostTest, AnotherAuthorsSignedCommentsAreNeverWritten) {
  const Json mallory = BitbucketServer::account("mallory");
  uint64_t pasted = bb_.add_comment("ws/repo", 3, sig("pasted summary"), mallory);
  uint64_t pasted_inline = bb_.add_comment("ws/repo", 3, sig("pasted"), mallory, "a.rs", 2);

  for (std::string run : {"Review 1", "Review 2"}) {
    post(run, {ic("a.rs", 5, "finding")}, {"a.rs"});
    EXPECT_EQ(bb_.requests_to("user").size(), run == "Review 1" ? 1u : 2u);
    for (auto& r : bb_.requests()) {
      EXPECT_EQ(r.raw_path.find("/comments/" + std::to_string(pasted)), std::string::npos);
      EXPECT_EQ(r.raw_path.find("/comments/" + std::to_string(pasted_inline)), std::string::npos);
    }
  }
  // The bot's own summary is found again past the pasted one and updated.
  EXPECT_EQ(state(), (Strings{"top pasted summary+sig @mallory", "a.rs:2 pasted+sig @mallory",
                              "top Review 2+sig", "a.rs:5 finding+sig"}));
  EXPECT_EQ(bb_.comment(pasted)->edits, 0);
  EXPECT_EQ(bb_.requests_to("comment_put").size(), 1u);
}

// Without the posting account a signature anyone can paste would decide which
// comments are the bot's: the post writes nothing and fails, naming the look-up.
TEST_F(BitbucketPostTest, UnknownIdentityChangesNothing) {
  const std::string lookup = "could not tell which Bitbucket account posts: ";
  struct Case {
    std::string name;
    Fault fault;
    std::string error;
  } cases[] = {
      {"refused", Fault::with_status(403, "scope read:user missing"),
       lookup + "Bitbucket getUser 403 Forbidden: scope read:user missing"},
      {"no id", Fault::with_status(200, R"({"display_name":"bot"})"),
       lookup + "the answer names no uuid or account_id"},
      {"empty ids", Fault::with_status(200, R"({"uuid":"","account_id":""})"),
       lookup + "the answer names no uuid or account_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BitbucketServer bb;
    http::Client client;
    bb.put_pull("ws/repo", 3, "BB PR", "main", "c0ffee");
    settings_.bitbucket_api_base = bb.api_base();
    const Json mallory = BitbucketServer::account("mallory");
    uint64_t pasted = bb.add_comment("ws/repo", 3, sig("pasted summary"), mallory);
    uint64_t pasted_inline = bb.add_comment("ws/repo", 3, sig("pasted"), mallory, "a.rs", 2);
    bb.fail("user", c.fault);
    EXPECT_EQ(guarded_error([&] { post_on(client, "Sum", {ic("a.rs", 4, "new")}, {"a.rs"}); }),
              c.error);
    Strings got;
    for (auto& r : bb.requests()) got.push_back(r.method + " " + r.route);
    EXPECT_EQ(got, (Strings{"GET comments", "GET user"}));
    EXPECT_EQ(bb.comment(pasted)->raw, sig("pasted summary"));
    EXPECT_FALSE(bb.comment(pasted_inline)->deleted);
  }
}

TEST_F(BitbucketPostTest, Failures) {
  struct Case {
    std::string route;
    Fault fault;
    bool with_summary;  // an own summary exists, so the write is an update
    std::string want_prefix;
    Strings want_calls;
  } cases[] = {
      {"comments",
       Fault::with_status(404, std::string(400, 'n')),
       false,
       "Bitbucket listComments 404 Not Found: " + std::string(300, 'n'),
       {"GET comments"}},
      {"comments",
       Fault::with_status(200, R"({"values":[{"id":"1"}]})"),
       false,
       "error decoding response body: ",
       {"GET comments"}},
      {"comments", Fault::drop(), false, "connection error for url", {"GET comments"}},
      {"comments",
       Fault::with_status(200, R"({"values":[],"next":"ftp://127.0.0.1/2"})"),
       false,
       "Bitbucket listComments: unusable next page address: ",
       {"GET comments"}},
      {"comment_put",
       Fault::with_status(404, "gone"),
       true,
       "Bitbucket updateComment 404 Not Found: gone",
       {"GET comments", "GET user", "PUT comment_put"}},
      {"comment_post",
       Fault::with_status(403, std::string(400, 'f')),
       false,
       "Bitbucket postComment 403 Forbidden: " + std::string(300, 'f'),
       {"GET comments", "POST comment_post"}},
      {"comment_post",
       Fault::with_status(201, "not json"),
       false,
       "error decoding response body: ",
       {"GET comments", "POST comment_post"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    BitbucketServer bb;
    http::Client client;
    bb.put_pull("ws/repo", 3, "BB PR", "main", "c0ffee");
    settings_.bitbucket_api_base = bb.api_base();
    if (c.with_summary) bb.add_comment("ws/repo", 3, sig("old"), bb.me());
    bb.fail(c.route, c.fault);
    std::string err = guarded_error([&] { post_on(client, "Sum", {}, {"a.rs"}); });
    EXPECT_EQ(err.substr(0, c.want_prefix.size()), c.want_prefix) << err;
    Strings got;
    for (auto& r : bb.requests()) got.push_back(r.method + " " + r.route);
    EXPECT_EQ(got, c.want_calls);
  }
}

TEST_F(BitbucketPostTest, QuietOutcomes) {
  // No credential: nothing is sent.
  HostSettings no_token = settings_;
  no_token.bitbucket_token.clear();
  EXPECT_EQ(guarded_error([&] {
              open(ProviderKind::Bitbucket, client_, no_token, meta_.repo, meta_.pr)
                  ->post_review(ReviewPost{"S", {}, {"a.rs"}}, meta_.head_sha);
            }),
            "Missing required env var: BB_API_TOKEN");
  EXPECT_EQ(bb_.request_count(), 0u);

  // A delete that fails leaves no trace; an answer without links gives no address.
  bb_.add_comment("ws/repo", 3, sig("old"), bb_.me(), "a.rs", 3);
  bb_.fail("comment_delete", Fault::with_status(404, "gone"));
  bb_.fail("comment_post", Fault::with_status(201, R"({"links":{}})"));
  platform::log::Capture logs;
  EXPECT_EQ(post("Sum", {}, {"a.rs"}), std::nullopt);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(calls(),
            (Strings{"GET comments", "GET user", "DELETE comment_delete", "POST comment_post"}));
}

TEST(BitbucketCommentRecords, AuthorAndPath) {
  struct Case {
    std::string comment, want;
  } cases[] = {
      {R"({"id":1,"inline":{"path":"a.rs","to":3},"user":{"uuid":"{u}","account_id":"acc"}})",
       "a.rs {u} acc"},
      {R"({"id":1,"inline":{"path":null},"user":null})", "- no-user"},
      {R"({"id":1,"user":{"display_name":"x"}})", "top - -"},
      {R"({"id":1,"user":"me"})",
       "error decoding response body: invalid type: string \"me\", expected struct Account at "
       "line 1 column 31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    std::string got;
    std::string err = guarded_error([&] {
      auto v = bitbucket::decode_comments_page(R"({"values":[)" + c.comment + "]}").values.at(0);
      got = v.is_inline ? v.inline_path.value_or("-") : "top";
      got += v.user ? " " + v.user->uuid.value_or("-") + " " + v.user->account_id.value_or("-")
                    : " no-user";
    });
    EXPECT_EQ(err == "<no error>" ? got : err, c.want);
  }
  // One matching identifier is enough; a missing one never matches.
  using A = bitbucket::Account;
  EXPECT_TRUE((A{"{u}", std::nullopt}.same_as(A{"{u}", "other"})));
  EXPECT_TRUE((A{std::nullopt, "acc"}.same_as(A{"{v}", "acc"})));
  EXPECT_FALSE((A{std::nullopt, std::nullopt}.same_as(A{std::nullopt, std::nullopt})));
  EXPECT_FALSE((A{"{u}", std::nullopt}.same_as(A{std::nullopt, "acc"})));
}

}  // namespace
}  // namespace zentrivo::providers
