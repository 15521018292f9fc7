// The Bitbucket client against the fake Bitbucket: the credential, the pull
// request with its source commit as head and the build statuses, the diff, the
// source at a ref, and one table of error mapping.
#include "providers/bitbucket.hpp"

#include <gtest/gtest.h>

#include "fakes/bitbucket_server.hpp"
#include "http/client.hpp"
#include "providers/host_setup.hpp"
#include "providers/mod.hpp"

namespace zentrivo::providers {
namespace {

using fakes::BitbucketServer;
using fakes::Fault;
using Json = nlohmann::ordered_json;
using testing::guarded_error;
using testing::host_config;

// Gives each test its own fake Bitbucket, HTTP client and settings pointed at that fake. Tests
// change the settings or queue faults on the fake first and only then open a provider, so the
// provider is built from the settings as they stand at that moment.
class BitbucketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = host_settings(host_config());
    settings_.bitbucket_api_base = bb_.api_base();
    // The head here is 12 hex digits because a shorter or odd one would be taken for no head:
    // meta() would then send no statuses request, and the tests that expect one would fail.
    bb_.put_pull("ws/repo", 3, "BB PR", "main", "c0ffee123456");
  }
  // Opens a fresh provider per call, so a change to settings_ between two calls takes effect on
  // the second, as StatusEdges relies on when it turns ci_status off.
  PrMeta meta() { return open(ProviderKind::Bitbucket, client_, settings_, "ws/repo", 3)->meta(); }
  std::string auth() const { return http::basic_auth_value(testing::kBbEmail, testing::kBbToken); }

  // Declared before client_, so it is destroyed after it: members go in reverse order, and the
  // client's kept-alive connections are closed by the time the server shuts down. Swapping the two
  // would leave the shutdown waiting on them.
  BitbucketServer bb_;
  http::Client client_;
  HostSettings settings_;
};

TEST_F(BitbucketTest, Credential) {
  EXPECT_EQ(bitbucket::auth_header(settings_), auth());
  EXPECT_EQ(bitbucket::auth_header(settings_).substr(0, 6), "Basic ");
  HostSettings c = settings_;
  c.bitbucket_token.clear();
  EXPECT_EQ(guarded_error([&] { bitbucket::auth_header(c); }),
            "Missing required env var: BB_API_TOKEN");
  // The token is still empty at this point, so both values are missing; the error names BB_EMAIL,
  // which fixes the order of the checks: email first, then token.
  c.bitbucket_email.clear();
  EXPECT_EQ(guarded_error([&] { bitbucket::auth_header(c); }),
            "Missing required env var: BB_EMAIL");
  EXPECT_EQ(guarded_error([&] { open(ProviderKind::Bitbucket, client_, c, "ws/repo", 3)->meta(); }),
            "Missing required env var: BB_EMAIL");
  // A missing credential has to be noticed before anything goes out, so even the attempt through
  // meta() leaves the fake without a request.
  EXPECT_EQ(bb_.request_count(), 0u);
}

TEST_F(BitbucketTest, MetaWithStatusesAndTheSourceCommitAsHead) {
  // Three statuses for the three ways a line gets its label. Without a name the key is used ("k:
  // FAILED"); a name that is present but empty is kept as it is, giving "- : OK" and not "- k:
  // OK"; with neither, the line reads "(unnamed build)", and a missing state reads "unknown".
  bb_.put_statuses(
      "ws/repo", "c0ffee123456",
      Json::array({Json{{"key", "k"}, {"state", "FAILED"}},
                   Json{{"key", "k"}, {"name", ""}, {"state", "OK"}}, Json::object()}));
  PrMeta m = meta();
  EXPECT_EQ(m.title, "BB PR");
  EXPECT_EQ(m.body, "description");
  EXPECT_EQ(m.base_branch, "main");
  EXPECT_EQ(m.head_sha, "c0ffee123456");
  EXPECT_EQ(m.ci_status, "- k: FAILED\n- : OK\n- (unnamed build): unknown");
  EXPECT_FALSE(m.author_permission);
  auto reqs = bb_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/2.0/repositories/ws/repo/pullrequests/3");
  // The commit in this path is the head taken from the first answer, so the two requests can only
  // go in this order.
  EXPECT_EQ(reqs[1].target, "/2.0/repositories/ws/repo/commit/c0ffee123456/statuses?pagelen=50");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Authorization"), auth());
    EXPECT_EQ(r.header("Accept"), "application/json");
  }
}

// Bodies with little or nothing in them must not make meta() fail. An empty hash stops after the
// pull request, hence one request. With a usable hash the statuses are asked for, hence two, and a
// missing, null or wrongly typed "values" leaves the CI status unset. A list holding one empty
// object still counts as one build and gives one line.
TEST_F(BitbucketTest, StatusEdges) {
  struct Case {
    Json pull;
    // Unset means that no statuses fault is queued, which suits the empty hash, where that page is
    // not requested.
    std::optional<std::string> statuses_reply;  // fault body for the statuses page
    size_t requests;
    std::optional<std::string> ci;
  } cases[] = {
      {Json{{"source", {{"commit", {{"hash", ""}}}}}}, std::nullopt, 1, std::nullopt},
      {Json{{"source", {{"commit", {{"hash", "c0ffee654321"}}}}}}, R"({})", 2, std::nullopt},
      {Json{{"source", {{"commit", {{"hash", "c0ffee654321"}}}}}}, R"({"values":null})", 2,
       std::nullopt},
      {Json{{"source", {{"commit", {{"hash", "c0ffee654321"}}}}}}, R"({"values":[{}]})", 2,
       "- (unnamed build): unknown"},
      {Json{{"source", {{"commit", {{"hash", "c0ffee654321"}}}}}}, R"({"values":"x"})", 2,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pull.dump());
    BitbucketServer bb;
    bb.put_pull("ws/repo", 3, c.pull);
    if (c.statuses_reply) bb.fail("statuses", Fault::with_status(200, *c.statuses_reply));
    HostSettings cfg = settings_;
    cfg.bitbucket_api_base = bb.api_base();
    http::Client client;  // closed before the server stops
    PrMeta m = open(ProviderKind::Bitbucket, client, cfg, "ws/repo", 3)->meta();
    EXPECT_EQ(bb.request_count(), c.requests);
    EXPECT_EQ(m.ci_status, c.ci);
  }
  // Back on the fixture's own fake, whose head is valid: with the setting off, the statuses
  // request is left out although it could be made.
  settings_.ci_status = false;
  meta();
  EXPECT_EQ(bb_.requests_to("statuses").size(), 0u);
}

// Bitbucket reports a pull request's source commit cut to 12 digits; that form and
// a whole id name the commit in the statuses path and are the ref of the file reads
// at the head; anything else is no head, and is never sent.
TEST_F(BitbucketTest, AHeadThatIsNotACommitIdIsNoHead) {
  struct Case {
    std::string hash;
    // Whether the hash counts as a commit id. The refused ones have a path in place of digits, 11
    // digits, 13 digits, and 12 characters ending in "z"; the accepted ones have 12, 40 and 64 hex
    // digits, the last in capitals.
    bool read;
  } cases[] = {
      {"../../../../user", false},  {"c0ffee12345", false}, {"c0ffee1234567", false},
      {"c0ffee12345z", false},      {"c0ffee123456", true}, {std::string(40, 'b'), true},
      {std::string(64, 'C'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    BitbucketServer bb;
    bb.put_pull("ws/repo", 3, "t", "main", c.hash);
    // Statuses are stored for the refused hashes too, so a missing CI status there comes from not
    // asking and not from the fake having nothing to give.
    bb.put_statuses("ws/repo", c.hash, Json::array({Json{{"key", "k"}, {"state", "OK"}}}));
    HostSettings cfg = settings_;
    cfg.bitbucket_api_base = bb.api_base();
    platform::log::Capture logs;
    http::Client client;  // closed before the server stops
    PrMeta m = open(ProviderKind::Bitbucket, client, cfg, "ws/repo", 3)->meta();
    EXPECT_EQ(m.ci_status.has_value(), c.read);
    EXPECT_EQ(m.head_sha.has_value(), c.read);
    EXPECT_EQ(bb.requests_to("statuses").size(), c.read ? 1u : 0u);
    EXPECT_EQ(bb.request_count(), c.read ? 2u : 1u);
    const std::vector<std::string> warned{"WARN ws/repo#3: the head commit \"" + c.hash +
                                          "\" is not a commit id; nothing is read at it"};
    // Compared before the second open below, since the capture is still running and a refused head
    // may be logged again there. An accepted head must log nothing at all.
    EXPECT_EQ(logs.lines(), c.read ? std::vector<std::string>{} : warned);
    // Without CI status the head is checked all the same.
    cfg.ci_status = false;
    EXPECT_EQ(open(ProviderKind::Bitbucket, client, cfg, "ws/repo", 3)->meta().head_sha.has_value(),
              c.read);
  }
}

// Build statuses are an extra: when their request fails, meta() still returns, with ci_status
// unset and the reason in a warning, whereas a failure of the pull request itself throws, as
// ErrorMapping shows.
TEST_F(BitbucketTest, StatusFailureIsLoggedAndSkipped) {
  bb_.fail("statuses", Fault::html(503));
  platform::log::Capture logs;
  EXPECT_FALSE(meta().ci_status);
  EXPECT_TRUE(
      logs.contains("WARN could not fetch build statuses for ws/repo@c0ffee123456: "
                    "Bitbucket getStatuses 503 Service Unavailable: <html>"));
}

// Decoding is strict about repeated fields and wrong types, but lenient about nulls and fields it
// does not know, which the last case combines. For a wrong type the column is the one just past
// the value: "main" fills columns 26 to 31, so the error says 32.
TEST_F(BitbucketTest, PullRequestDecoding) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"title":"a","title":"b"})",
       "error decoding response body: duplicate field `title` at line 1 column 22"},
      {R"({"destination":{"branch":"main"}})",
       "error decoding response body: invalid type: string \"main\", expected struct Branch at "
       "line 1 column 32"},
      {R"({"destination":null,"source":{"commit":null},"x":{"y":[1]}})", "<no error>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    bb_.fail("pull", Fault::with_status(200, c.body));
    EXPECT_EQ(guarded_error([&] { meta(); }), c.want);
  }
}

TEST_F(BitbucketTest, DiffFollowsTheSameOriginRedirectWithItsCredential) {
  bb_.put_diff("ws/repo", 3, "diff --git a/x b/x\n");
  // Bitbucket answers the diff resource with a redirect to where the diff is served.
  bb_.fail("diff", Fault::redirect("/2.0/repositories/ws/repo/pullrequests/3/diff"));
  const PrDiff d = open(ProviderKind::Bitbucket, client_, settings_, "ws/repo", 3)->diff();
  EXPECT_EQ(d.text, "diff --git a/x b/x\n");
  EXPECT_TRUE(d.complete);
  auto reqs = bb_.requests_to("diff");
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("Authorization"), auth());
    EXPECT_FALSE(r.has_header("User-Agent") && r.header("User-Agent") == "zentrivo-test");
  }
}

TEST_F(BitbucketTest, SourceAtARef) {
  bb_.put_file("ws/repo", "c0ffee123456", "src/a b.rs", "fn main() {}\n");
  EXPECT_EQ(open(ProviderKind::Bitbucket, client_, settings_, "ws/repo", 3)
                ->file_at("c0ffee123456", "src/a b.rs"),
            "fn main() {}\n");
  // The path is encoded piece by piece: the space becomes %20 while the slash stays a separator.
  EXPECT_EQ(bb_.requests().back().target,
            "/2.0/repositories/ws/repo/src/c0ffee123456/src/a%20b.rs");
  // A file the fake does not hold gives no value instead of an error; a refusal such as the 403 in
  // ErrorMapping does throw.
  EXPECT_EQ(open(ProviderKind::Bitbucket, client_, settings_, "ws/repo", 3)->file_at("main", "x"),
            std::nullopt);
}

TEST_F(BitbucketTest, ErrorMapping) {
  struct Case {
    std::string route;
    Fault fault;
    // Run only in the loop below, after the case's fault has been queued.
    std::function<void()> call;
    std::string want_prefix;
  } cases[] = {
      {"pull", Fault::with_status(401, "unauthorized"), [&] { meta(); },
       "Bitbucket getMeta 401 Unauthorized: unauthorized"},
      {"pull", Fault::with_status(200, "<html/>", "text/html"), [&] { meta(); },
       "error decoding response body: "},
      {"pull", Fault::drop(), [&] { meta(); }, "connection error for url"},
      {"diff", Fault::with_status(404, "gone"),
       [&] { open(ProviderKind::Bitbucket, client_, settings_, "ws/repo", 3)->diff(); },
       "Bitbucket getDiff 404 Not Found: gone"},
      {"src", Fault::with_status(403, std::string(500, 'f')),
       [&] { open(ProviderKind::Bitbucket, client_, settings_, "ws/repo", 3)->file_at("m", "a"); },
       "Bitbucket getFileContents 403 Forbidden: " + std::string(300, 'f')},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    bb_.fail(c.route, c.fault);
    std::string err = guarded_error(c.call);
    // Only the start is compared, because decoding and connection errors go on with details the
    // table leaves open.
    EXPECT_EQ(err.substr(0, c.want_prefix.size()), c.want_prefix) << err;
  }
}

}  // namespace
}  // namespace zentrivo::providers

namespace zentrivo::providers {
namespace {

// Each page is flattened to one string, "id raw inline|plain deleted|live" per comment, then the
// next address, with "-" for a missing text. A null "inline" or "deleted" counts as absent, so
// comment 1 of the third case reads "1 - plain live". A missing "id" or "values" is an error,
// reported just past the end of the object that lacks it: {"next":"n"} is 12 characters long, so
// column 13.
TEST(BitbucketRecords, CommentsPages) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"values":[{"id":7}]})", "7 - plain live; next -"},
      {R"({"values":[],"next":null})", "; next -"},
      {R"({"values":[{"id":1,"inline":null,"deleted":null,"content":{}},{"id":2,"inline":{"path":"a"},"deleted":true,"content":{"raw":"t"}}],"next":"https://x/2"})",
       "1 - plain live,2 t inline deleted; next https://x/2"},
      {R"({"next":"n"})",
       "error decoding response body: missing field `values` at line 1 column 13"},
      {R"({"values":null})",
       "error decoding response body: invalid type: null, expected a sequence "
       "at line 1 column 15"},
      {R"({"values":[{"id":12.0}]})",
       "error decoding response body: invalid type: floating point "
       "`12.0`, expected u64 at line 1 column 22"},
      {R"({"values":[{"id":-1}]})",
       "error decoding response body: invalid value: integer `-1`, expected u64 at line 1 column "
       "20"},
      {R"({"values":[{"id":1,"deleted":"true"}]})",
       "error decoding response body: invalid type: string \"true\", expected a boolean at line 1 "
       "column 36"},
      {R"({"values":[{"id":1,"inline":"x"}]})",
       "error decoding response body: invalid type: string \"x\", expected struct Inline at line 1 "
       "column 32"},
      {R"({"values":[{"content":{"raw":"x"}}]})",
       "error decoding response body: missing field `id` at line 1 column 35"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string got;
    std::string err = testing::guarded_error([&] {
      // Throws before got is touched, so a failed case leaves got empty and the comparison below
      // falls back to the error text.
      auto page = bitbucket::decode_comments_page(c.body);
      std::vector<std::string> parts;
      for (const auto& v : page.values) {
        parts.push_back(std::to_string(v.id) + " " + v.raw.value_or("-") + " " +
                        (v.is_inline ? "inline" : "plain") + " " +
                        (v.deleted.value_or(false) ? "deleted" : "live"));
      }
      for (size_t i = 0; i < parts.size(); ++i) got += (i ? "," : "") + parts[i];
      // Added even when the page has no comments, which is why an empty page reads "; next -".
      got += "; next " + page.next.value_or("-");
    });
    EXPECT_EQ(err == "<no error>" ? got : err, c.want);
  }
}

// A created comment may come back without an address: missing links or a missing html entry give
// no value, not an error, since the answer is still an object.
TEST(BitbucketRecords, CreatedAddress) {
  EXPECT_EQ(bitbucket::decode_created(R"({"links":{"html":{"href":"X"}}})"), "X");
  EXPECT_EQ(bitbucket::decode_created(R"({"links":{}})"), std::nullopt);
  EXPECT_EQ(bitbucket::decode_created("{}"), std::nullopt);
  // An answer that is no object is no written comment, null included.
  for (const char* body : {"null", "[]", "\"X\"", "7"}) {
    SCOPED_TRACE(body);
    std::string err = testing::guarded_error([&] { bitbucket::decode_created(body); });
    // The text between these two checks names the type that was found and differs from body to
    // body, so the start and the expected type are looked for separately.
    EXPECT_TRUE(err.starts_with("error decoding response body: invalid type: ")) << err;
    EXPECT_NE(err.find("expected struct Created"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace zentrivo::providers
