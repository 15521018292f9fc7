// The bot's GitHub review threads over GraphQL against the stateful fake: paging
// by cursor, which threads count as the bot's, how each node's members become a
// ReviewThread, and how refusals, GraphQL errors and endless pages end.
#include "providers/github_threads.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fakes/github_server.hpp"
#include "providers/fingerprint.hpp"
#include "providers/host_setup.hpp"

namespace zentrivo::providers::github {
namespace {

using fakes::Fault;
using fakes::GitHubServer;
using Json = nlohmann::ordered_json;
using testing::guarded_error;

// The signature that marks a comment as the bot's. `SetUp` hands it to the client as
// `comment_marker`, and `own` puts it into comment bodies.
constexpr const char* kSig = "\xF0\x9F\xA4\x96 quorbel";

// Each test has its own fake, which answers either from the threads added to it or with a reply
// set by hand. The first way exercises paging and writes, the second feeds the decoder shapes that
// the stored threads would not produce.
class GitHubThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = host_settings(testing::host_config());
    settings_.github_api_base = gh_.base_url();
    settings_.comment_marker = kSig;
  }
  // Owner and name are passed separately here, while the fake stores the same repository under
  // "o/r".
  std::vector<ReviewThread> list() { return list_review_threads(client_, settings_, "o", "r", 7); }
  // The signature stands in the body's last paragraph, in italics, two newlines after the text.
  static std::string own(const std::string& body) { return body + "\n\n_" + kSig + "_"; }
  // One node of reviewThreads.nodes with a first comment built from `first`.
  static Json node(Json first, Json extra = Json::object()) {
    Json n{{"id", "T1"}, {"isResolved", false}, {"path", "a.rs"}, {"line", 3}};
    // `extra` replaces the defaults of the same name, so a case states only what differs, such as
    // a line of -1 in place of 3. The comments are set afterwards and come from `first` alone; a
    // null `first` gives a thread without comments.
    n.update(extra);
    n["comments"] = {{"nodes", first.is_null() ? Json::array() : Json::array({first})}};
    return n;
  }
  // By default the page says it is the last, so a listing ends after one request unless a test
  // passes other page information.
  static Json page(Json nodes, Json page_info = Json{{"hasNextPage", false}}) {
    return {
        {"data",
         {{"repository",
           {{"pullRequest", {{"reviewThreads", {{"pageInfo", page_info}, {"nodes", nodes}}}}}}}}}};
  }

  // The client is declared last and so destroyed first, which closes its connections before the
  // server stops.
  GitHubServer gh_;
  HostSettings settings_;
  http::Client client_;
};

TEST_F(GitHubThreadsTest, PagesOfAHundredFollowTheCursorAndKeepOnlyTheBotsThreads) {
  for (int i = 0; i < 250; ++i) {
    // All 250 threads have the bot's account as author, including those without the signature.
    // What sorts them is therefore the text of the first comment, not who wrote it.
    const std::string body =
        i % 50 == 7 ? "someone else's note" : own("finding " + std::to_string(i));
    gh_.add_thread("o/r", 7,
                   {"",
                    i == 1,
                    "src/f" + std::to_string(i) + ".rs",
                    static_cast<uint64_t>(i + 1),
                    std::nullopt,
                    {{0, body, "zentrivo-bot", "c0"}}});
  }
  auto threads = list();
  auto reqs = gh_.requests_to("graphql");
  // 250 threads are read as 100, 100 and 50.
  ASSERT_EQ(reqs.size(), 3u);
  std::vector<Json> cursors;
  for (const auto& r : reqs) cursors.push_back(Json::parse(r.body)["variables"]["cursor"]);
  // The first page is asked for with a null cursor. Each later request sends back the cursor that
  // came with the page before it.
  EXPECT_TRUE(cursors[0].is_null());
  EXPECT_EQ(cursors[1], "Y3Vy:100");
  EXPECT_EQ(cursors[2], "Y3Vy:200");
  ASSERT_EQ(threads.size(), 245u);  // five threads (7, 57, ...) were started by someone else
  EXPECT_EQ(threads[0].path, "src/f0.rs");
  EXPECT_TRUE(threads[1].is_resolved);
  EXPECT_FALSE(threads[0].is_resolved);
  EXPECT_EQ(threads.back().path, "src/f249.rs");
  EXPECT_EQ(threads.back().line, 250u);
  EXPECT_EQ(threads[0].original_commit, "c0");
  EXPECT_EQ(threads[0].author, (Actor{"zentrivo-bot", Actor::Kind::User}));
  // A comment without a usable id gives 0, so any other value shows that the id was read from the
  // reply.
  EXPECT_NE(threads[0].comment_id, 0u);
}

TEST_F(GitHubThreadsTest, TheRequestCarriesTheQueryAndSortedVariables) {
  list();
  auto reqs = gh_.requests_to("graphql");
  ASSERT_EQ(reqs.size(), 1u);
  // The body is compared byte for byte, which fixes the order of the variables by name and
  // requires the null cursor to be sent, not left out.
  EXPECT_EQ(reqs[0].body,
            "{\"query\":" + json::compact(json::Sorted(REVIEW_THREADS_QUERY)) +
                ",\"variables\":{\"cursor\":null,\"name\":\"r\",\"owner\":\"o\",\"pr\":7}}");
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + testing::kGhToken);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // The first comment's author, who resolved the thread and its last comment are
  // part of what the listing asks for, each account with its kind.
  EXPECT_NE(REVIEW_THREADS_QUERY.find("author{ __typename login }"), std::string_view::npos);
  EXPECT_NE(REVIEW_THREADS_QUERY.find("resolvedBy{ __typename login }"), std::string_view::npos);
  EXPECT_NE(REVIEW_THREADS_QUERY.find(
                "lastComment: comments(last:1){ nodes{ body author{ __typename login"),
            std::string_view::npos);
}

TEST_F(GitHubThreadsTest, NodeMembersBecomeThreadFields) {
  const std::string fp = "0123456789ab";
  // The bot's full form of a comment: text, signature, then the fingerprint marker on a line of
  // its own.
  const std::string marked = own("Unchecked unwrap") + "\n" + fingerprint_marker(fp);
  // `check` stays empty for a node that must not be listed. Calling an empty `std::function`
  // throws, so `listed` has to be tested before it is used.
  struct Case {
    const char* name;
    Json node;
    bool listed;
    std::function<void(const ReviewThread&)> check;
  };
  std::vector<Case> cases = {
      {"full",
       node({{"databaseId", 41},
             {"body", marked},
             {"originalCommit", {{"oid", "c1"}}},
             {"author", {{"__typename", "Bot"}, {"login", "bot"}}}},
            {{"isResolved", true},
             {"resolvedBy", {{"__typename", "User"}, {"login", "alice"}}},
             {"lastComment",
              {{"nodes",
                Json::array({{{"body", "fixed"},
                              {"author", {{"__typename", "User"}, {"login", "alice"}}}}})}}}}),
       true,
       [&](const ReviewThread& t) {
         EXPECT_EQ(t.thread_id, "T1");
         EXPECT_TRUE(t.is_resolved);
         EXPECT_EQ(t.resolved_by, (Actor{"alice", Actor::Kind::User}));
         EXPECT_EQ(t.path, "a.rs");
         EXPECT_EQ(t.line, 3u);
         EXPECT_EQ(t.comment_id, 41u);
         EXPECT_EQ(t.body, marked);
         // The fingerprint is taken out of the comment's body; the node has no member for it.
         EXPECT_EQ(t.fingerprint, fp);
         EXPECT_EQ(t.original_commit, "c1");
         EXPECT_EQ(t.author, (Actor{"bot", Actor::Kind::Bot}));
         EXPECT_EQ(t.last_author, (Actor{"alice", Actor::Kind::User}));
         EXPECT_EQ(t.last_body, "fixed");
       }},
      {"signed without marker", node({{"body", own("x")}}), true,
       [](const ReviewThread& t) {
         // The signature alone is enough for a thread to be listed. The marker only adds the
         // fingerprint, and the reverse case below, a marker without the signature, is not listed.
         EXPECT_EQ(t.fingerprint, std::nullopt);
         EXPECT_EQ(t.comment_id, 0u);
         EXPECT_EQ(t.original_commit, std::nullopt);
         EXPECT_EQ(t.author, std::nullopt);
       }},
      {"marker without signature", node({{"body", "x\n" + fingerprint_marker(fp)}}), false, {}},
      {"no comments", node(nullptr), false, {}},
      {"another user quoting the signature",
       node({{"body", std::string("as ") + kSig + " said"},
             {"author", {{"__typename", "User"}, {"login", "mallory"}}}}),
       true,
       [](const ReviewThread& t) {
         // The signature in the text gets this thread listed although another user wrote it. The
         // author is kept with the thread, so that a caller can tell it from the bot's own.
         EXPECT_EQ(t.author, (Actor{"mallory", Actor::Kind::User}));
       }},
      {"odd member types",
       node({{"body", own("x")},
             {"databaseId", -4},
             {"originalCommit", nullptr},
             {"author", nullptr}},
            {{"id", 5},
             {"isResolved", "true"},
             {"resolvedBy", {{"login", 7}}},
             {"lastComment", {{"nodes", "x"}}},
             {"path", nullptr},
             {"line", 2.5}}),
       true,
       [](const ReviewThread& t) {
         // A member of the wrong type counts as absent and takes its default; it neither fails the
         // listing nor gets converted. The string "true" does not resolve the thread, -4 gives the
         // id 0, and 2.5 gives no line.
         EXPECT_EQ(t.thread_id, "");
         EXPECT_FALSE(t.is_resolved);
         EXPECT_EQ(t.resolved_by, std::nullopt);
         EXPECT_EQ(t.path, "");
         EXPECT_EQ(t.line, std::nullopt);
         EXPECT_EQ(t.comment_id, 0u);
         EXPECT_EQ(t.original_commit, std::nullopt);
         EXPECT_EQ(t.author, std::nullopt);
         EXPECT_EQ(t.last_author, std::nullopt);
         EXPECT_EQ(t.last_body, "");
       }},
      {"null line and negative line", node({{"body", own("x")}}, {{"line", -1}}), true,
       [](const ReviewThread& t) { EXPECT_EQ(t.line, std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gh_.set_graphql_reply(page(Json::array({c.node})));
    auto threads = list();
    // The assertion ends the test on a wrong count, so `threads[0]` below is read only when it
    // exists.
    ASSERT_EQ(threads.size(), c.listed ? 1u : 0u);
    if (c.listed) c.check(threads[0]);
  }
}

TEST_F(GitHubThreadsTest, MissingStructureIsAnEmptyList) {
  // The path down to the threads can break off at any level: a null pull request, null data, or a
  // root that is not an object. As long as no `errors` member is present, each of these means no
  // threads, not a failure.
  for (Json reply : {Json{{"data", {{"repository", {{"pullRequest", nullptr}}}}}},
                     Json{{"data", nullptr}}, Json::array(), Json("x")}) {
    SCOPED_TRACE(reply.dump());
    gh_.set_graphql_reply(reply);
    EXPECT_TRUE(list().empty());
  }
}

TEST_F(GitHubThreadsTest, AnEndlessPageStops) {
  // A next page promised without a cursor, then one promised with the same cursor again.
  gh_.set_graphql_reply(page(Json::array({node({{"body", own("x")}})}), {{"hasNextPage", true}}));
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(gh_.requests_to("graphql").size(), 1u);
  // The null cursor brings "same", and the request with "same" brings it again, so the listing
  // stops. Both pages hold the same thread, which is listed twice because nothing removes
  // duplicates.
  gh_.set_graphql_reply(page(Json::array({node({{"body", own("x")}})}),
                             {{"hasNextPage", true}, {"endCursor", "same"}}));
  EXPECT_EQ(list().size(), 2u);  // the page at "same" was read once
  // One request from the first half of the test plus two from this one.
  EXPECT_EQ(gh_.requests_to("graphql").size(), 3u);
}

TEST_F(GitHubThreadsTest, RefusalsAndGraphQLErrors) {
  std::string long_message(400, 'm');
  struct Case {
    const char* name;
    Fault fault;
    std::string error;
  };
  // The presence of an `errors` member decides, even when it is empty or null and the status is
  // 200. A page that is not JSON is reported with its status and `null` as its body. The long
  // error is cut at 300 characters: 12 of JSON before the message, then 288 of its 400 letters.
  std::vector<Case> cases = {
      {"errors beside data", Fault::with_status(200, R"({"data":null,"errors":[]})"),
       R"(GitHub GraphQL 200 OK: {"data":null,"errors":[]})"},
      {"errors null", Fault::with_status(200, R"({"errors":null})"),
       R"(GitHub GraphQL 200 OK: {"errors":null})"},
      {"proxy page", Fault::html(502), "GitHub GraphQL 502 Bad Gateway: null"},
      {"long error", Fault::with_status(401, Json{{"message", long_message}}.dump()),
       "GitHub GraphQL 401 Unauthorized: " + (R"({"message":")" + long_message).substr(0, 300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gh_.fail("graphql", c.fault);
    EXPECT_EQ(guarded_error([&] { list(); }), c.error);
  }
  // An error on a later page drops what the earlier pages gave.
  for (int i = 0; i < 101; ++i)
    gh_.add_thread("o/r", 7, {"", false, "p", 1u, {}, {{0, own("x"), "zentrivo-bot", "c"}}});
  gh_.fail_on("graphql:reviewThreads", 2, Fault::drop());
  EXPECT_NE(guarded_error([&] { list(); }), "<no error>");
}

TEST_F(GitHubThreadsTest, NoTokenNoRequest) {
  // The token is checked before the first request, as it is for the other GitHub reads.
  settings_.github_token.clear();
  EXPECT_EQ(guarded_error([&] { list(); }), "Missing required env var: GH_TOKEN");
  EXPECT_EQ(gh_.request_count(), 0u);
}

TEST_F(GitHubThreadsTest, TheFakeAnswersGraphQLWritesAndTheViewer) {
  // The fake assigns the thread's id and returns it; the two mutations below need it to name the
  // thread.
  std::string tid =
      gh_.add_thread("o/r", 7, {"", false, "a.rs", 4u, {}, {{0, own("x"), "zentrivo-bot", "c"}}});
  json::Ordered data;
  // The callback reads the value of the reply's `data` member, which is why `viewer` is found
  // directly under it. The mutations pass no callback, as their result is checked on the fake
  // itself.
  graphql(client_, settings_, "query{ viewer{ login } }", json::Sorted::object(),
          [&](json::JsonReader& r) { data = r.read_value(); });
  EXPECT_EQ(data["viewer"]["login"], "zentrivo-bot");
  graphql(client_, settings_,
          "mutation($tid:ID!){ resolveReviewThread(input:{threadId:$tid}){ thread{ id } } }",
          {{"tid", tid}});
  graphql(client_, settings_,
          "mutation($tid:ID!,$body:String!){ addPullRequestReviewThreadReply(input:{"
          "pullRequestReviewThreadId:$tid, body:$body}){ comment{ id } } }",
          {{"body", "done"}, {"tid", tid}});
  auto threads = gh_.threads("o/r", 7);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_TRUE(threads[0].resolved);
  // The reply is added after the opening comment, so it sits at index 1.
  ASSERT_EQ(threads[0].comments.size(), 2u);
  EXPECT_EQ(threads[0].comments[1].body, "done");
  // An unknown id is answered with status 200 and an `errors` member, which still throws when no
  // callback is given. `rfind` from position 0 yields 0 only if the message starts with this text.
  EXPECT_EQ(guarded_error([&] {
              graphql(
                  client_, settings_,
                  "mutation($tid:ID!){ resolveReviewThread(input:{threadId:$tid}){ thread{ id } "
                  "} }",
                  {{"tid", "nope"}});
            }).rfind("GitHub GraphQL 200 OK: {\"errors\":", 0),
            0u);
}

// GitHub writes one account in several forms; the kind stays part of who it is.
TEST(GitHubActor, TheLoginsFormAndTheStatedKindMakeTheAccount) {
  using K = Actor::Kind;
  // A login ending in "[bot]" loses that ending and is a bot, whatever kind is stated. Without the
  // ending the kind must be exactly "Bot" or "User"; anything else, lower-case "bot" and no kind
  // at all included, becomes `Other`.
  struct Case {
    const char* login;
    std::optional<std::string> kind;
    Actor account;
  };
  const Case cases[] = {
      {"octo", "Bot", {"octo", K::Bot}},              // an App's bot as a GraphQL author
      {"octo[bot]", "Bot", {"octo", K::Bot}},         // ... in REST
      {"octo[bot]", "User", {"octo", K::Bot}},        // ... as the viewer, always a User
      {"octo[bot]", std::nullopt, {"octo", K::Bot}},  // ... in REST without its type
      {"octo", "User", {"octo", K::User}},            // the person named like the App
      {"octo", std::nullopt, {"octo", K::Other}},     // no kind: nobody's own account
      {"octo", "Organization", {"octo", K::Other}},
      {"octo", "Mannequin", {"octo", K::Other}},
      {"octo", "bot", {"octo", K::Other}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login) + " " + c.kind.value_or("(no kind)"));
    const Actor a = actor(c.login, c.kind);
    EXPECT_EQ(a.login, c.account.login);
    EXPECT_EQ(a.kind, c.account.kind);
  }
}

// Enterprise Server keeps GraphQL beside its REST root, not under it.
TEST(GitHubGraphQLUrl, EnterpriseRestRootsPointBesideThemselves) {
  struct Case {
    const char* base;
    const char* url;
  };
  // A base ending in the whole segment `/api/v3`, with any slashes after it, has `v3` replaced by
  // `graphql`. `/api/v30` only begins alike, so it is treated as any other base and gets
  // `/graphql` appended, as the proxy path does.
  for (const Case& c : {
           Case{"https://api.github.com", "https://api.github.com/graphql"},
           Case{"https://ghe.example/api/v3", "https://ghe.example/api/graphql"},
           Case{"https://ghe.example/api/v3/", "https://ghe.example/api/graphql"},
           Case{"http://127.0.0.1:8080/api/v3//", "http://127.0.0.1:8080/api/graphql"},
           Case{"https://ghe.example/api/v30", "https://ghe.example/api/v30/graphql"},
           Case{"https://proxy.example/github", "https://proxy.example/github/graphql"},
       }) {
    SCOPED_TRACE(c.base);
    HostSettings settings;
    settings.github_api_base = c.base;
    EXPECT_EQ(graphql_url(settings), c.url);
  }
}

}  // namespace
}  // namespace zentrivo::providers::github
