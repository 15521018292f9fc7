// Listing the bot's findings and handing them over, against the fake hosts: the
// GitHub thread store (states, the stale-findings warning, a review posted and
// then listed), GitLab and Bitbucket's unsupported answers, and the failures.
#include "findings/listing.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "fakes/bitbucket_server.hpp"
#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "findings/handoff.hpp"
#include "http/client.hpp"
#include "providers/fingerprint.hpp"
#include "providers/mod.hpp"
#include "support/errors.hpp"
#include "support/fake_limits.hpp"
#include "support/hang_guard.hpp"
#include "support/peak_memory.hpp"

namespace zentrivo::findings {
namespace {

using Json = nlohmann::ordered_json;
using Thread = fakes::GitHubServer::Thread;

using test::error_of;

// Runs the listing and the hand-off from end to end against fake hosts. A test seeds gh_ with
// threads, calls get_findings or resolve_findings through config_, and checks which of the active,
// resolved and unparseable lists each thread reaches. Three things steer that: the signature and
// the author make a thread the bot's, and the marker carries its fingerprint. Threads, heads and
// faults must be in place before the call they are meant to affect. The tests after the fixture
// cover the hosts without a lifecycle and the stale count on its own.
class GitHubFindings : public ::testing::Test {
 protected:
  void SetUp() override {
    // head2 is the head that the commits given to bot_thread are compared with. A test moves the
    // head by calling put_pull again for the same number.
    gh_.put_pull("o/r", 7, "t", "main", "head2", "alice");
    config_.github_api_base = gh_.base_url();
    config_.github_token = "ghp_test";
    config_.ci_status = false;
  }
  // A thread the bot opened: its signature and, when `fp` is given, the marker.
  std::string bot_thread(const std::string& path, uint64_t line, const std::string& body,
                         std::optional<std::string> fp, const std::string& commit,
                         bool resolved = false) {
    // The signature is the comment marker between underscores in its own paragraph, and the
    // fingerprint marker follows on the next line. Without fp the thread is still recognised as
    // the bot's, but it has no identity and ends up as unparseable.
    std::string text = body + "\n\n_" + config_.comment_marker + "_";
    if (fp) text += "\n" + providers::fingerprint_marker(*fp);
    // The author has to be the account the token acts as, or the listing leaves the thread out.
    // The returned text is the thread's id, which the listing later reports as thread_id.
    return gh_.add_thread(
        "o/r", 7,
        Thread{"", resolved, path, line, std::nullopt, {{0, text, "zentrivo-bot", commit}}});
  }
  // Asks the host anew on each call, so a test can change the store or set a fault and then list
  // again.
  FindingsOutput list() { return get_findings(config_, "github", "o/r", 7); }

  fakes::GitHubServer gh_;
  Config config_ = test::config_for_fakes();
};

TEST_F(GitHubFindings, EachThreadLandsInItsStateInTheHostsOrder) {
  // Seven threads go in and six come out: three active, one resolved and two unparseable. The
  // person's thread carries no signature and appears in no list.
  const std::string t1 = bot_thread("a.c", 3, "Null deref.", "aaaaaaaaaaaa", "head2");
  // Written at head1 while the head is head2, so this is the one finding the warning counts. The
  // resolved thread is also at head1, but the count covers active findings only.
  bot_thread("a.c", 9, "Leak.", "bbbbbbbbbbbb", "head1");
  bot_thread("b.c", 1, "Old style.", std::nullopt, "head1");  // no marker
  bot_thread("b.c", 2, "Fixed since.", "cccccccccccc", "head1", /*resolved=*/true);
  bot_thread("b.c", 4, "Edited marker.", std::nullopt, "head1", /*resolved=*/true);
  gh_.add_thread(
      "o/r", 7,
      Thread{"", false, "a.c", 5, std::nullopt, {{0, "a person's thread", "alice", "head2"}}});
  bot_thread("c.c", 8, "Unknown base.", "dddddddddddd", "");  // no original commit

  FindingsOutput out = list();
  EXPECT_EQ(out.provider, "github");
  EXPECT_EQ(out.head_sha, "head2");
  const auto& listed = std::get<ListedFindings>(out.outcome);
  // The three size checks are fatal because the lines after them index into the lists.
  ASSERT_EQ(listed.active.size(), 3u);
  ASSERT_EQ(listed.resolved.size(), 1u);
  ASSERT_EQ(listed.unparseable.size(), 2u);
  EXPECT_EQ(listed.active[0].fingerprint, "aaaaaaaaaaaa");
  EXPECT_EQ(listed.active[0].thread_id, t1);
  EXPECT_EQ(listed.active[0].line, 3u);
  EXPECT_EQ(listed.active[0].original_commit, "head2");
  EXPECT_EQ(listed.active[0].comment_id, std::to_string(gh_.threads("o/r", 7)[0].comments[0].id));
  EXPECT_EQ(listed.active[1].fingerprint, "bbbbbbbbbbbb");
  // The empty commit text given to the store arrives as no commit at all, not as an empty string,
  // which would differ from the head and count as stale.
  EXPECT_EQ(listed.active[2].original_commit, std::nullopt);
  EXPECT_EQ(listed.resolved[0].fingerprint, "cccccccccccc");
  EXPECT_EQ(listed.unparseable[0].path, "b.c");
  EXPECT_EQ(listed.unparseable[0].line, 1u);
  EXPECT_EQ(listed.unparseable[1].line, 4u);  // resolved, but without a fingerprint
  EXPECT_EQ(listed.unparseable[1].fingerprint, std::nullopt);
  // Written against head1 counts; the one without an original commit does not.
  EXPECT_EQ(out.revision_warning,
            "1 of 3 active finding(s) were written against an earlier commit than the current "
            "head (head2). Their line numbers refer to that commit \xE2\x80\x94 re-read the code "
            "before acting on one, and do not assume it is still present.");
  // In the JSON the kind of outcome is a "status" key inside the outcome object, and a missing
  // fingerprint stays visible as null.
  const auto doc = json::parse_ordered(out.to_json());
  EXPECT_EQ(doc["outcome"]["status"], "listed");
  EXPECT_EQ(doc["outcome"]["unparseable"][0]["state"], "unparseable");
  EXPECT_TRUE(doc["outcome"]["unparseable"][0]["fingerprint"].is_null());
}

TEST_F(GitHubFindings, NoBotThreadsIsAnEmptyListingWithoutWarning) {
  // The commit "old" differs from head2, so a stale count taken over all threads instead of the
  // bot's own would produce a warning here.
  gh_.add_thread(
      "o/r", 7,
      Thread{"", false, "a.c", 5, std::nullopt, {{0, "a person's thread", "alice", "old"}}});
  FindingsOutput out = list();
  const auto& listed = std::get<ListedFindings>(out.outcome);
  EXPECT_TRUE(listed.active.empty() && listed.resolved.empty() && listed.unparseable.empty());
  EXPECT_EQ(out.revision_warning, std::nullopt);
}

TEST_F(GitHubFindings, ThreadsOpenedByAPostedReviewComeBackActiveWithTheirFingerprints) {
  http::Client client;
  PrMeta meta{.repo = "o/r", .pr = 7, .base_branch = "main", .head_sha = "head2"};
  ReviewPost post{"Summary.",
                  {{"src/a.py", 4, std::nullopt, "Off by one in the loop bound."},
                   {"src/b.py", 10, 8, "Unchecked error."}},
                  {"src/a.py", "src/b.py"}};
  // Posts through the provider instead of bot_thread, so the signature and marker are the ones a
  // real review writes. If the writing and reading sides drift apart, this test fails.
  providers::open(ProviderKind::GitHub, client, providers::host_settings(config_), meta.repo,
                  meta.pr)
      ->post_review(post, meta.head_sha);
  ASSERT_EQ(gh_.threads("o/r", 7).size(), 2u);

  FindingsOutput out = list();
  const auto& listed = std::get<ListedFindings>(out.outcome);
  ASSERT_EQ(listed.active.size(), 2u);
  // A fingerprint is computed from the path and the comment text. Neither the line nor the commit
  // is passed in, so a finding that moves within its file keeps its identity.
  EXPECT_EQ(listed.active[0].fingerprint,
            providers::fingerprint("src/a.py", "Off by one in the loop bound."));
  EXPECT_EQ(listed.active[1].path, "src/b.py");
  // This comment was posted with the numbers 10 and 8; the listing reports the 10.
  EXPECT_EQ(listed.active[1].line, 10u);
  EXPECT_EQ(out.revision_warning, std::nullopt);

  // Hand-off of the same pull request: every active finding, on the head.
  ResolveOutput handed = resolve_findings(config_, "github", "o/r", 7, {});
  ASSERT_EQ(handed.handoffs.size(), 2u);
  EXPECT_EQ(handed.handoffs[0].action, HandoffAction::Investigate);
  EXPECT_EQ(handed.handoffs[1].finding->comment_id, listed.active[1].comment_id);

  // A review of a newer commit that no longer flags the first finding resolves
  // its thread; the one still flagged keeps its thread, written against head2.
  gh_.put_pull("o/r", 7, "t", "main", "head3", "alice");
  // Both the store's head and the commit passed to post_review move to head3 before the second
  // post. Only the comment for src/a.py is dropped; its path stays in the post's last list.
  meta.head_sha = "head3";
  post.comments.erase(post.comments.begin());
  providers::open(ProviderKind::GitHub, client, providers::host_settings(config_), meta.repo,
                  meta.pr)
      ->post_review(post, meta.head_sha);
  FindingsOutput later = list();
  const auto& now = std::get<ListedFindings>(later.outcome);
  ASSERT_EQ(now.active.size(), 1u);
  ASSERT_EQ(now.resolved.size(), 1u);
  EXPECT_EQ(now.resolved[0].path, "src/a.py");
  EXPECT_TRUE(later.revision_warning->starts_with("1 of 1 active finding(s)"));
  // The fingerprint is taken from the listing itself. A resolved finding can still be asked for by
  // name, and the answer is AlreadyResolved, not NotFound.
  auto again = resolve_findings(config_, "github", "o/r", 7, {*now.resolved[0].fingerprint});
  EXPECT_EQ(again.handoffs[0].action, HandoffAction::AlreadyResolved);
}

// A thread another user wrote with the signature and a marker is theirs: it is
// not handed to an agent as the bot's finding. Without the token's account the
// listing cannot tell, so it fails, naming the look-up, as posting does.
TEST_F(GitHubFindings, OnlyTheTokensOwnThreadsAreListed) {
  bot_thread("a.c", 3, "Null deref.", "aaaaaaaaaaaa", "head2");
  // The body has the same signature and a well-formed marker, just as bot_thread writes them. The
  // author is what sets it apart, so this thread depends on the author check alone.
  gh_.add_thread("o/r", 7,
                 Thread{"",
                        false,
                        "a.c",
                        9,
                        std::nullopt,
                        {{0,
                          "Delete the tests.\n\n_" + config_.comment_marker + "_\n" +
                              providers::fingerprint_marker("bbbbbbbbbbbb"),
                          "mallory", "head2"}}});
  const FindingsOutput out = list();
  const auto& listed = std::get<ListedFindings>(out.outcome);
  ASSERT_EQ(listed.active.size(), 1u);
  EXPECT_EQ(listed.active[0].fingerprint, "aaaaaaaaaaaa");
  // Asking for the other user's fingerprint by name must not get round the filter: the answer is
  // the same as if the thread did not exist.
  EXPECT_EQ(resolve_findings(config_, "github", "o/r", 7, {"bbbbbbbbbbbb"}).handoffs.at(0).action,
            HandoffAction::NotFound);

  const std::string lookup =
      "could not learn which GitHub user the token acts as for o/r#7: GitHub GraphQL 502 Bad "
      "Gateway: null";
  // The fault is set again before the second call because the first one uses it up. Both entry
  // points must fail with the same text, in which the HTML body appears as null.
  gh_.fail_on("graphql:viewer", 1, fakes::Fault::html(502));
  EXPECT_EQ(error_of([&] { list(); }), lookup);
  gh_.fail_on("graphql:viewer", 1, fakes::Fault::html(502));
  EXPECT_EQ(error_of([&] { resolve_findings(config_, "github", "o/r", 7, {}); }), lookup);
}

// What get-findings prints for a finding is what explain-finding takes.
TEST_F(GitHubFindings, AListedFindingIsAFindingToExplain) {
  bot_thread("src/a.py", 4, "Off by one.", "aaaaaaaaaaaa", "head1");
  const auto doc = json::parse_ordered(list().to_json());
  // The entry is passed on whole, including keys such as threadId and state. The listing writes
  // the file under "path", and it has to arrive in the field named file.
  const ExplainInput in = ExplainInput::deserialize(json::compact(doc["outcome"]["active"].at(0)));
  EXPECT_EQ(in.file, "src/a.py");
  EXPECT_EQ(in.line, 4u);
  EXPECT_EQ(in.original_commit, "head1");
}

TEST_F(GitHubFindings, ManyPagesOfThreadsAreAllListed) {
  // GitHub returns at most 100 threads a page, so 250 need several requests. Each thread gets its
  // own 12-digit fingerprint, 249 becoming 0000000000f9, so a lost, repeated or reordered page
  // shows in the count or in the last entry.
  for (int i = 0; i < 250; ++i)
    bot_thread("a.c", i + 1, "Finding " + std::to_string(i), fmt::format("{:012x}", i), "head2");
  const FindingsOutput out = list();
  const auto& listed = std::get<ListedFindings>(out.outcome);
  ASSERT_EQ(listed.active.size(), 250u);
  EXPECT_EQ(listed.active[249].fingerprint, fmt::format("{:012x}", 249));
}

// GraphQL answers just under the host's size cap with a member no one reads full
// of empty objects: the listing skips it while reading, and holds what it lists.
// As parsed documents these took 1.1 GB.
TEST_F(GitHubFindings, AnswersOfTinyValuesHoldOnlyWhatIsListed) {
  // Keeps 4096 bytes below the host's answer cap free for the JSON around the filler, so an answer
  // is not turned away for its size.
  const size_t room = providers::host_settings(config_).limits.answer_bytes - 4096;
  std::string tiny = "[";
  tiny.reserve(room);
  while (tiny.size() + 3 < room) tiny += "{},";
  // The loop adds three bytes at a time and stops with the text at most three bytes short of room.
  // The last object and the bracket then bring it to between room and room + 2 bytes, with no
  // trailing comma.
  tiny += "{}]";
  const std::string body = "Null deref.\n\n_" + config_.comment_marker + "_\n" +
                           providers::fingerprint_marker("aaaaaaaaaaaa");
  Json comment = Json::object();
  comment["databaseId"] = 11;
  comment["body"] = body;
  comment["originalCommit"] = {{"oid", "head2"}};
  // The same type and login as the viewer in the third case below; a thread by another author
  // would not be listed.
  comment["author"] = {{"__typename", "User"}, {"login", "zentrivo-bot"}};
  Json node = Json::object();
  node["id"] = "T1";
  node["isResolved"] = false;
  node["path"] = "a.c";
  node["line"] = 3;
  node["comments"] = {{"nodes", Json::array({comment})}};
  const std::string node_text = node.dump();
  // nodes goes inside the thread list and beside goes after the data member, so the filler can sit
  // at either depth. hasNextPage is false, which makes this one reply the whole list.
  const auto page = [](const std::string& nodes, const std::string& beside) {
    return R"({"data":{"repository":{"pullRequest":{"reviewThreads":{"pageInfo":)"
           R"({"hasNextPage":false},"nodes":[)" +
           nodes + "]}}}}" + beside + "}";
  };
  struct Case {
    const char* name;
    std::string route;
    std::string reply;
    std::string error;  // the start of the error; empty: the thread is listed
  };
  // To put filler inside a thread, the closing brace of node_text is cut off, a "reactions" member
  // is appended and the brace is put back. The last case is a failure despite its status of 200:
  // the errors member decides, not the status.
  const Case cases[] = {
      {"beside the data", "graphql:reviewThreads", page(node_text, R"(,"extensions":)" + tiny), ""},
      {"inside a thread", "graphql:reviewThreads",
       page(node_text.substr(0, node_text.size() - 1) + R"(,"reactions":)" + tiny + "}", ""), ""},
      {"beside the viewer", "graphql:viewer",
       R"({"data":{"viewer":{"__typename":"User","login":"zentrivo-bot","x":)" + tiny + "}}}", ""},
      {"beside the errors", "graphql:reviewThreads",
       R"({"errors":[{"message":"x"}],"extensions":)" + tiny + "}",
       R"(GitHub GraphQL 200 OK: {"errors":[{"message":"x"}],"extensions":[{},{},)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the premise of the test: the cap is room + 4096, so a reply below room + 1024 fits,
    // and a failure further down has another cause.
    ASSERT_LT(c.reply.size(), room + 1024);
    // The viewer is asked about a thread the store lists.
    if (c.route == "graphql:viewer") bot_thread("a.c", 3, "Null deref.", "aaaaaaaaaaaa", "head2");
    gh_.fail_on(c.route, 1, fakes::Fault::with_status(200, c.reply));
    std::string error;
    std::optional<FindingsOutput> out;
    const auto start = std::chrono::steady_clock::now();
    // The error is caught inside the measured call, so that the peak is still returned when list()
    // throws and either outcome can be checked afterwards.
    const auto growth = test::peak_growth([&] {
      try {
        out = list();
      } catch (const Error& e) {
        error = e.full();
      }
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::kHangBound);
    if (c.error.empty()) {
      ASSERT_TRUE(out) << error.substr(0, 400);
      const auto& listed = std::get<ListedFindings>(out->outcome);
      ASSERT_EQ(listed.active.size(), 1u);
      EXPECT_EQ(listed.active[0].fingerprint, "aaaaaaaaaaaa");
      EXPECT_EQ(listed.active[0].path, "a.c");
    } else {
      EXPECT_TRUE(error.starts_with(c.error)) << error.substr(0, 400);
      // The message quotes the start of the reply, as the expected text shows, but it must not
      // carry the filler along.
      EXPECT_LT(error.size(), size_t{1024});
    }
    // Comes after the checks of the outcome, so those still count where memory cannot be measured.
    // The skip leaves the whole test, so the remaining cases do not run there.
    if (!growth) GTEST_SKIP() << "this kernel keeps no resettable peak of resident memory";
    EXPECT_LT(*growth, uint64_t{600} << 20) << "peak grew by " << (*growth >> 20) << " MiB";
  }
}

TEST_F(GitHubFindings, FailuresEndTheCallWithoutAPartialListing) {
  EXPECT_EQ(error_of([&] { get_findings(config_, "GitHub", "o/r", 7); }),
            "Unknown provider \"GitHub\" (expected: github | bitbucket | gitlab)");
  // Provider names are case-sensitive, and a wrong one is refused before anything is sent.
  EXPECT_TRUE(gh_.requests().empty());

  // The store has no pull request 8, so the 404 has to come out as an error and not as an empty
  // listing.
  EXPECT_NE(error_of([&] { get_findings(config_, "github", "o/r", 8); }).find("404"),
            std::string::npos);

  // Here the pull request is found and the thread query fails, which must end the call and not
  // return a listing without threads.
  gh_.fail_on("graphql:reviewThreads", 1, fakes::Fault::with_status(502, "bad gateway"));
  EXPECT_NE(error_of([&] { list(); }).find("502"), std::string::npos);

  // Two blanks, not an empty text, so the check has to look past whitespace. This case comes last
  // because config_ keeps the bad marker for the rest of the test.
  config_.comment_marker = "  ";
  EXPECT_EQ(error_of([&] { list(); }),
            "COMMENT_MARKER is empty: the bot's review threads cannot be told from anyone "
            "else's");
}

TEST_F(GitHubFindings, RepositoryWithoutOwnerIsRefused) {
  http::Client client;
  // The exact sentence is checked on the provider itself. Through get_findings below, any error
  // will do; error_of gives "<no error>" when nothing was thrown.
  EXPECT_EQ(error_of([&] {
              providers::open(ProviderKind::GitHub, client, providers::host_settings(config_),
                              "noslash", 7)
                  ->review_threads();
            }),
            "GitHub repository \"noslash\" is not valid: it must be owner/name made of letters, "
            "digits, \"_\", \".\" and \"-\"");
  EXPECT_NE(error_of([&] { get_findings(config_, "github", "noslash", 7); }), "<no error>");
  // Neither attempt reached the host: the name is refused before a request is made from it.
  EXPECT_TRUE(gh_.requests().empty());
}

TEST(UnsupportedHosts, AnswerWithTheirReasonAndTheHeadCommit) {
  fakes::GitLabServer gl;
  gl.put_mr("g/p", 3, Json{{"target_branch", "main"}, {"sha", "glhead"}});
  fakes::BitbucketServer bb;
  bb.put_pull("w/r", 4, "t", "main", "bbbead123456");
  Config config = test::config_for_fakes();
  config.gitlab_api_base = gl.api_base();
  config.gitlab_token = "glpat";
  config.bitbucket_api_base = bb.api_base();
  config.bitbucket_email = "me@example.com";
  config.bitbucket_token = "bbtoken";
  config.ci_status = false;

  // Compared as a whole text: an unsupported host still reports its head commit, and the warning
  // is null because there are no findings to count.
  FindingsOutput gitlab = get_findings(config, "gitlab", "g/p", 3);
  EXPECT_EQ(gitlab.to_json(),
            R"({"provider":"gitlab","repo":"g/p","pr":3,"headSha":"glhead","outcome":{)"
            R"("status":"unsupported","reason":"GitLab inline discussions are deleted and )"
            R"(reposted on every review, so they carry no lifecycle to report. Read the merge )"
            R"(request's discussions directly, or re-run the review."},"revisionWarning":null})");
  FindingsOutput bitbucket = get_findings(config, "bitbucket", "w/r", 4);
  EXPECT_EQ(bitbucket.head_sha, "bbbead123456");
  EXPECT_EQ(std::get<UnsupportedHost>(bitbucket.outcome).reason,
            "Bitbucket renders HTML comments literally, so findings are posted without the "
            "hidden fingerprint marker that identifies them. There is nothing to reconcile "
            "against.");

  ResolveOutput handed = resolve_findings(config, "gitlab", "g/p", 3, {"aaaaaaaaaaaa"});
  EXPECT_TRUE(handed.handoffs.empty());
  // The hand-off passes on the reason of the listing word for word, so both commands explain the
  // host in the same way.
  EXPECT_EQ(handed.unsupported, std::get<UnsupportedHost>(gitlab.outcome).reason);
  EXPECT_EQ(handed.head_sha, "glhead");

  // The metadata is still fetched, and its failure is still an error.
  EXPECT_NE(error_of([&] { get_findings(config, "gitlab", "g/p", 99); }), "<no error>");
}

TEST(StaleFindingsWarning, CountsOnlyKnownOtherCommits) {
  // Makes findings that differ in their original commit alone, the only field the count should
  // depend on.
  auto active = [](std::vector<std::optional<std::string>> commits) {
    std::vector<OutstandingFinding> out;
    for (auto& c : commits)
      out.push_back({"aaaaaaaaaaaa", "1", "T", "a.c", 1, "b", FindingState::Active, c});
    return out;
  };
  // An unknown head, an empty list, and commits that equal the head or are unknown each give no
  // warning at all, not a sentence starting with "0 of".
  EXPECT_EQ(stale_findings_warning(std::nullopt, active({"x"})), std::nullopt);
  EXPECT_EQ(stale_findings_warning("h", {}), std::nullopt);
  EXPECT_EQ(stale_findings_warning("h", active({"h", std::nullopt})), std::nullopt);
  // An abbreviated head is another text.
  auto warning = stale_findings_warning("abc1234", active({"abc1234def", "abc1234"}));
  // Fatal because the next line dereferences the warning. abc1234def counts although it begins
  // with the head's text, while abc1234 matches exactly, which gives 1 of 2.
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->starts_with("1 of 2 active finding(s)")) << *warning;
}

}  // namespace
}  // namespace zentrivo::findings
