// Hostile code hosts, one table for reading and one for posting: a host that never
// answers, one that answers a byte at a time, a body that never ends, a listing
// that always offers one more page, an answer nested 70,000 deep. Under limits
// shrunk to seconds, every case ends with an error naming the operation and
// the limit, after reading no more than its size cap. A third table gives every
// listing a first page holding more than it asked for.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "fakes/bitbucket_server.hpp"
#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "http/client.hpp"
#include "platform/log.hpp"
#include "providers/common.hpp"
#include "providers/github_threads.hpp"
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

// The tables below lean on these shrunk limits: 5000 milliseconds without movement, 8 s for an
// exchange, 1 MiB for an answer, 3 pages for a listing. A change to any of them has to be carried
// into the expected texts and hop counts. Everything but host_limits stays as in the shared test
// configuration.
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
  // Built from the configuration alone, so it does not point at the fakes yet. The constructor
  // body fills in the three API bases, which has to happen before a session is opened.
  HostSettings settings = host_settings(hostile_config());
  // Last: closed before the fakes stop.
  http::Client client;

  Hosts() {
    settings.github_api_base = gh.base_url();
    settings.gitlab_api_base = gl.api_base();
    settings.bitbucket_api_base = bb.api_base();
    // Pull request 7 has the head abc123 on all three hosts, the same commit kPost hands to
    // post_review.
    gh.put_pull("o/r", 7, "Title", "main", "abc123", "alice");
    gh.put_diff("o/r", 7, "diff --git a/x b/x\n");
    // GitLab places an inline comment by the base, start and head commits together, so the merge
    // request carries all three, with head_sha equal to sha.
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
  // Gives the fake itself, by reference, so that a case can set a fault on the very server the
  // session talks to and count its requests afterwards.
  HostServer& server(ProviderKind kind) { return testing::fake_of(kind, gh, gl, bb); }
  std::unique_ptr<Session> session(ProviderKind kind) {
    // These names have to match the repositories the constructor filled, as does the number 7
    // below. Any other name would reach a host that has no such pull request, and the case would
    // end in an error it was not written for.
    const char* repo = kind == ProviderKind::GitHub   ? "o/r"
                       : kind == ProviderKind::GitLab ? "g/p"
                                                      : "w/r";
    return open(kind, client, settings, repo, 7);
  }
};

// Opening brackets that are never closed. At 70,000 bytes the text is far below the 1 MiB cap, so
// the size limit cannot be what ends the read: the parser has to give up on depth before it gets
// to the missing end.
const std::string kDeep(70'000, '[');

// Claims a further page whatever `n` is, with an end cursor made from `n`, so that the cursor
// changes with the page. A listing that stops on a repeated cursor is not stopped by that here,
// and the page cap has to do it. The empty node list must not be taken for the end while
// hasNextPage is true.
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
  // A listing asks for 100 items a page, so an answer of exactly 100 is full and gives no sign of
  // being the last. With 99 the listing could end by itself before it reached the page cap. The
  // page number is ignored, so each page repeats the ids 1 to 100, and no body carries the bot's
  // marker.
  for (int i = 0; i < 100; ++i) page.push_back({{"id", i + 1}, {"body", "not ours"}});
  return page.dump();
}

// The same full page in the shape of GitLab discussions, where the id is a string and the notes
// sit in a list of their own. The lists are empty, so there is nothing in them the post could take
// for the bot's.
std::string full_discussions_page(uint64_t) {
  Json page = Json::array();
  for (int i = 0; i < 100; ++i)
    page.push_back({{"id", "d" + std::to_string(i)}, {"notes", Json::array()}});
  return page.dump();
}

// One row of the reading or the posting table. run_case opens a session on a fresh set of fakes,
// breaks `route` with `fault`, makes `call`, and looks for `wanted` in what came out.
struct HostCase {
  // Used as the GoogleTest case name, so it must be unique within its table and hold only letters,
  // digits and underscores. The two tables are separate suites, which is why GitHubDeepThreads can
  // be in both.
  const char* name;
  ProviderKind kind;
  const char* route;  // the fake's route that misbehaves, for every request
  Fault fault;
  // What the call returns is dropped: a case is judged by its error, its log lines and the traffic
  // the fake saw.
  std::function<void(Session&)> call;
  // Parts of the error, in order; a post that goes on past a failed step warns
  // instead, so its log lines count too.
  std::vector<std::string> wanted;
  // When set, the route is asked at most this often: one limit ended the exchange,
  // where a limit per hop let every hop through.
  std::optional<size_t> hops = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HostCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs one row from start to end. The error text and the log lines are joined into one string,
// error first, and the wanted parts are searched in it in order. The request count and the
// streamed bytes are read from the fake, so they show what really crossed the connection and not
// what the client reports.
void run_case(const HostCase& c) {
  // Built anew for each case, so that faults, request counts and streamed bytes do not carry over
  // from one row to the next.
  Hosts hosts;
  HostServer& server = hosts.server(c.kind);
  // Set before the session is opened, so a request made while opening would meet the fault too. It
  // holds for every request to the route, so asking again does not get past it.
  server.fail_always(c.route, c.fault);
  auto session = hosts.session(c.kind);
  // Starts after the session is open, so that only lines logged by the call itself are searched.
  platform::log::Capture logs;
  // Gives the error as text, or "<no error>" when nothing was thrown. A post that only warns
  // therefore starts `err` with that text, and its wanted parts must come from the log lines added
  // below.
  std::string err = guarded_error([&] { c.call(*session); });
  if (c.hops) {
    // An upper bound only: a slow machine fits fewer hops into the same 8 s. At 1.5 s a hop, five
    // are answered by 7.5 s and the sixth is under way when the time runs out.
    EXPECT_LE(server.requests_to(c.route).size(), *c.hops);
  }
  for (const auto& line : logs.lines()) err += "\n" + line;
  size_t at = 0;
  for (const auto& part : c.wanted) {
    // The search goes on from where the last part began, not from its end. Parts must therefore
    // begin in the listed order, but two of them may overlap, and the same text listed twice would
    // be met by a single occurrence.
    at = err.find(part, at);
    ASSERT_NE(at, std::string::npos) << "wanted \"" << part << "\" in: " << err;
  }
  // The cap is 1 MiB and the bound 64 MiB. The wide gap is for bytes the fake had already written
  // into socket buffers when the client stopped reading.
  EXPECT_LT(server.bytes_streamed(), kStreamedBound);
}

const auto kMeta = [](Session& s) { s.meta(); };
const auto kDiff = [](Session& s) { s.diff(); };

// An empty fixture, there to give the reading table a suite name of its own, apart from the
// posting one.
class HostileRead : public ::testing::TestWithParam<HostCase> {};
TEST_P(HostileRead, EndsWithAnErrorNamingTheOperationAndTheLimit) {
  run_case(GetParam());
}

// Each route must be one that the row's call really asks for, or the fault is never met. GitHub
// serves the metadata and the diff from the same "pull" route, so the operation name in the error
// tells the two apart. A silence of one hour outlasts both time limits. A byte every 250 ms stays
// far inside the 5000 ms stall limit, so only the 8 s exchange limit can end it, after some 32
// bytes.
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
        // the one exchange limit of 8 s ends it within six hops of 1.5 s (fewer on a
        // loaded machine), where one limit per hop took eleven hops (16.5 s).
        HostCase{"GitHubRedirectLoop",
                 ProviderKind::GitHub,
                 "pull",
                 Fault::redirect("7", 302, 1500ms),
                 kMeta,
                 {"GitHub getMeta: request timed out for url (http://127.0.0.1:"},
                 6},
        HostCase{"GitLabRedirectLoop",
                 ProviderKind::GitLab,
                 "mr",
                 Fault::redirect("7", 307, 1500ms),
                 kMeta,
                 {"GitLab getMeta: request timed out"},
                 6},
        HostCase{"BitbucketRedirectLoop",
                 ProviderKind::Bitbucket,
                 "pull",
                 Fault::redirect("7", 301, 1500ms),
                 kMeta,
                 {"Bitbucket getMeta: request timed out"},
                 6},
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
  // The finding is what makes the post look for earlier inline comments, so that the rows on
  // "graphql", "discussions" and "drafts" are reached. With the summary alone those listings would
  // have nothing to look for.
  s.post_review(ReviewPost{"Summary", {{"src/a.cc", 2, std::nullopt, "Finding."}}, {"src/a.cc"}},
                std::string("abc123"));
};

class HostilePost : public ::testing::TestWithParam<HostCase> {};
TEST_P(HostilePost, EndsWithAnErrorNamingTheOperationAndTheLimit) {
  run_case(GetParam());
}

// The rows break either a listing read before anything is written or, with "post-issue-comment",
// the write itself. Some of these failures end the post and others leave only a warning; run_case
// accepts both, so a row does not say which it expects.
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
                   // Bitbucket names the next page by address, so the answer must carry a `next`
                   // for the listing to go on, even though its values are empty. Adding 1 to `n`
                   // makes the address move forward from page to page, which leaves the page cap,
                   // and not a repeated address, to stop the listing.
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

// ---- a first page holding more than it asked for ----

constexpr const char* kHead40 = "0123456789abcdef0123456789abcdef01234567";

// Signs the text with the marker from these hosts' own settings, the one the post under test looks
// for. Text signed with any other marker would count as someone else's, and the listing would pass
// it by.
std::string own_text(const Hosts& h, const std::string& text) {
  return signed_text(text, h.settings.comment_marker);
}

// `n` copies of `item` as a JSON list.
Json copies(size_t n, const Json& item) {
  Json out = Json::array();
  for (size_t i = 0; i < n; ++i) out.push_back(item);
  return out;
}

// One listing with an overfull first page. `arrange` runs before the logs are captured and `take`
// after, so `take` has to make the call that reads the listing.
struct OverfullCase {
  const char* name;
  // Puts a first page of 150 items where 100 were asked for, and on the second page
  // something the listing must not miss.
  std::function<void(Hosts&)> arrange;
  // What the call made of the listing, in short.
  std::function<std::string(Hosts&)> take;
  // Compared whole with the string `take` returns, so the two have to be changed together.
  std::string ends;
  // Joined directly to ": page 1 held 150 items" in the check, so it must be the operation's exact
  // name with no colon of its own.
  std::string listing;  // as the warning names it
};

void PrintTo(const OverfullCase& c, std::ostream* os) {
  *os << c.name;
}

// A post that settles src/a.cc, with one finding there.
ReviewPost post_on_a() {
  return ReviewPost{"Summary", {{"src/a.cc", 2, std::nullopt, "Finding."}}, {"src/a.cc"}};
}

// Only a short page ends a listing: a page holding more than asked for is no
// host's last, so its first 100 items are kept, one warning says the rest were
// passed over, and the next page is read.
class OverfullFirstPage : public ::testing::TestWithParam<OverfullCase> {};
// Three things must hold together: the call ends without an error, its result shows the item from
// the second page, and the warning was logged. The result alone would not show that the 50 surplus
// items were reported. The shrunk limits apply here too, and two pages fit within the cap of
// three.
TEST_P(OverfullFirstPage, KeepsItsFirstItemsAndTheListingGoesOn) {
  const OverfullCase& c = GetParam();
  Hosts hosts;
  c.arrange(hosts);
  platform::log::Capture logs;
  std::string got;
  // If the call throws, `got` stays empty, so both the error check and the result check report the
  // failure.
  const std::string err = guarded_error([&] { got = c.take(hosts); });
  EXPECT_EQ(err, "<no error>");
  EXPECT_EQ(got, c.ends);
  EXPECT_TRUE(logs.contains(c.listing +
                            ": page 1 held 150 items where 100 were asked for; the first 100 are "
                            "kept, the rest passed over"))
      << ::testing::PrintToString(logs.lines());
}

INSTANTIATE_TEST_SUITE_P(
    Listings, OverfullFirstPage,
    ::testing::Values(
        OverfullCase{"GitHubFiles",
                     [](Hosts& h) {
                       // The store holds 101 files: 100 early ones fill page 1, and late.rs is
                       // alone on page 2. The fault set below replaces the first answer only, so
                       // the second request is answered from this store.
                       std::vector<Json> files(100, Json{{"filename", "early.rs"}});
                       files.push_back({{"filename", "late.rs"}, {"patch", "@@ -1 +1 @@\n-a\n+b"}});
                       h.gh.put_files("o/r", 7, files);
                       h.gh.fail("files", Fault::with_status(
                                              200, copies(150, {{"filename", "early.rs"}}).dump()));
                     },
                     [](Hosts& h) {
                       const PrDiff diff = h.session(ProviderKind::GitHub)->diff();
                       // The header line is not part of the stored patch, which starts at its
                       // hunk. Finding it shows that the diff was put together from the second
                       // page's entry. The diff still has to say it is not complete, because 50
                       // entries of page 1 were passed over.
                       return std::string(diff.text.find("diff --git a/late.rs b/late.rs") !=
                                                  std::string::npos
                                              ? "late.rs shown"
                                              : "late.rs missing") +
                              (diff.complete ? ", complete" : ", cut short");
                     },
                     "late.rs shown, cut short", "GitHub getDiff(files)"},
        OverfullCase{"GitHubCheckRuns",
                     [](Hosts& h) {
                       // Puts the pull request again with a new head, so that the check runs
                       // stored below belong to the commit the metadata reports.
                       h.gh.put_pull("o/r", 7, "Title", "main", kHead40, "alice");
                       std::vector<Json> runs(100, Json{{"name", "early"}});
                       runs.push_back({{"name", "late"}, {"conclusion", "failure"}});
                       h.gh.put_check_runs("o/r", kHead40, runs, fakes::GitHubServer::kNoTotal);
                       // The overfull answer holds nothing but the runs, with no count of how many
                       // there are in all, so the listing has to ask for page 2 to learn of the
                       // late one.
                       h.gh.fail(
                           "check-runs",
                           Fault::with_status(
                               200, Json{{"check_runs", copies(150, {{"name", "early"}})}}.dump()));
                     },
                     [](Hosts& h) {
                       const auto ci = h.session(ProviderKind::GitHub)->meta().ci_status;
                       // A missing status counts as "late missing" and is not dereferenced. The
                       // early runs have no conclusion, so the only failure in the text can come
                       // from page 2.
                       return std::string(ci && ci->find("- late: failure") != std::string::npos
                                              ? "late shown"
                                              : "late missing");
                     },
                     "late shown", "GitHub getCheckRuns"},
        OverfullCase{
            "GitHubReviewThreads",
            [](Hosts& h) {
              // The one thread in the fake's store: written by the bot's account and signed, so
              // review_threads counts it.
              h.gh.add_thread("o/r", 7,
                              {"",
                               false,
                               "a.rs",
                               3,
                               std::nullopt,
                               {{0, own_text(h, "late"), h.gh.account(), "c0"}}});
              // The body is unsigned, so none of the 100 copies kept from page 1 count as the
              // bot's. The result is 0 from page 1 and 1 from page 2.
              const Json node{{"id", "T"},
                              {"comments", {{"nodes", Json::array({{{"body", "x"}}})}}}};
              // Several queries share the one GraphQL route, so the fault is tied to the
              // reviewThreads query and to its first request. The cursor in the answer goes back
              // to the fake with the second request, which must then find the stored thread still
              // ahead of it.
              h.gh.fail_on(
                  "graphql:reviewThreads", 1,
                  Fault::with_status(
                      200,
                      Json{{"data",
                            {{"repository",
                              {{"pullRequest",
                                {{"reviewThreads",
                                  {{"pageInfo", {{"hasNextPage", true}, {"endCursor", "Y3Vy:0"}}},
                                   {"nodes", copies(150, node)}}}}}}}}}}
                          .dump()));
            },
            [](Hosts& h) {
              return fmt::format("{} threads",
                                 h.session(ProviderKind::GitHub)->review_threads().threads.size());
            },
            "1 threads", "GitHub listReviewThreads"},
        OverfullCase{
            "GitHubThreadComments",
            [](Hosts& h) {
              h.gh.add_thread(
                  "o/r", 7, {"T1", false, "a.rs", 3, std::nullopt, {{0, "first", "alice", "c0"}}});
              // A thread is walked from its newest comment back, so the page points to an earlier
              // one through hasPreviousPage and startCursor. Of its 150 comments 100 are kept, and
              // the page before adds the stored "first", which makes 101 with the oldest read
              // last.
              h.gh.fail_on(
                  "graphql:node", 1,
                  Fault::with_status(
                      200, Json{{"data",
                                 {{"node",
                                   {{"comments",
                                     {{"pageInfo",
                                       {{"hasPreviousPage", true}, {"startCursor", "Y29t:1"}}},
                                      {"nodes", copies(150, {{"body", "later"}})}}}}}}}}
                               .dump()));
            },
            [](Hosts& h) {
              std::vector<std::string> read;
              github::walk_thread_back(h.client, h.settings, "T1",
                                       [&](const github::ThreadComment& c) {
                                         read.push_back(c.body);
                                         // Returning true asks for the walk to go on; it has to
                                         // get past page 1 to reach the stored comment.
                                         return true;
                                       });
              return fmt::format("{} comments read back, the last {}", read.size(), read.back());
            },
            "101 comments read back, the last first", "GitHub listThreadComments"},
        OverfullCase{"GitHubIssueComments",
                     [](Hosts& h) {
                       // A hundred comments by someone else fill page 1, which makes the bot's old
                       // summary the 101st and puts it on page 2.
                       for (int i = 0; i < 100; ++i)
                         h.gh.add_issue_comment("o/r", 7, "alice", "hi");
                       h.gh.add_issue_comment("o/r", 7, h.gh.account(), own_text(h, "Old summary"));
                       const Json other{{"id", 1}, {"body", "hi"}, {"user", {{"login", "alice"}}}};
                       h.gh.fail("issue-comments",
                                 Fault::with_status(200, copies(150, other).dump()));
                     },
                     [](Hosts& h) {
                       h.session(ProviderKind::GitHub)
                           ->post_review(ReviewPost{"Summary", {}, {}}, std::string(kHead40));
                       // Had the listing ended at page 1, the old summary would have been missed
                       // and a second one created beside it. One update and no creation shows that
                       // page 2 was read before the post wrote.
                       return fmt::format("{} updated, {} created",
                                          h.gh.requests_to("update-issue-comment").size(),
                                          h.gh.requests_to("post-issue-comment").size());
                     },
                     "1 updated, 0 created", "GitHub listComments"},
        OverfullCase{"GitLabNotes",
                     [](Hosts& h) {
                       // User 99 stands for someone else and kDefaultUser for the bot. As on
                       // GitHub, the bot's summary is the 101st item and falls on page 2.
                       for (int i = 0; i < 100; ++i) h.gl.seed_note("g/p", 7, 99, "hi");
                       h.gl.seed_note("g/p", 7, fakes::GitLabServer::kDefaultUser,
                                      own_text(h, "Old summary"));
                       const Json other{{"id", 1}, {"body", "hi"}, {"author", {{"id", 99}}}};
                       h.gl.fail("notes", Fault::with_status(200, copies(150, other).dump()));
                     },
                     [](Hosts& h) {
                       h.session(ProviderKind::GitLab)
                           ->post_review(ReviewPost{"Summary", {}, {}}, std::string("abc123"));
                       return fmt::format("{} updated, {} created",
                                          h.gl.requests_to("note_update").size(),
                                          h.gl.requests_to("note_create").size());
                     },
                     "1 updated, 0 created", "GitLab listNotes"},
        OverfullCase{
            "GitLabDiscussions",
            [](Hosts& h) {
              for (int i = 0; i < 100; ++i) h.gl.seed_note("g/p", 7, 99, "hi");
              h.gl.seed_note("g/p", 7, fakes::GitLabServer::kDefaultUser, own_text(h, "Old"),
                             Json{{"new_path", "src/a.cc"}, {"new_line", 1}});
              const Json other{{"id", "d"}, {"notes", Json::array()}};
              h.gl.fail("discussions", Fault::with_status(200, copies(150, other).dump()));
            },
            // What was passed over may hold an earlier note of the finding: the
            // listing goes on, but nothing is posted or cleared.
            [](Hosts& h) {
              h.session(ProviderKind::GitLab)->post_review(post_on_a(), std::string("abc123"));
              // A finding can go up as a draft or as a discussion of its own, so both routes are
              // counted: a post by either way would make the sum 1.
              return fmt::format("{} earlier notes deleted, {} posted",
                                 h.gl.requests_to("discussion_note_delete").size(),
                                 h.gl.requests_to("draft_create").size() +
                                     h.gl.requests_to("discussion_create").size());
            },
            "0 earlier notes deleted, 0 posted", "GitLab listDiscussions"},
        OverfullCase{
            "BitbucketComments",
            [](Hosts& h) {
              const auto alice = fakes::BitbucketServer::account("alice");
              for (int i = 0; i < 100; ++i) h.bb.add_comment("w/r", 7, "hi", alice);
              // The 101st comment, so it opens page 2 when the pages hold 100.
              h.bb.add_comment("w/r", 7, own_text(h, "Old summary"), h.bb.me());
              const Json other{{"id", 1}, {"content", {{"raw", "hi"}}}, {"user", alice}};
              // Bitbucket's listing follows the address in `next`, so the overfull page has to
              // name page 2 itself. The pagelen of 100 matters: page 2 then starts at the 101st
              // stored comment, the bot's old summary, although 150 items were sent on page 1.
              h.bb.fail("comments",
                        Fault::with_status(
                            200, Json{{"values", copies(150, other)},
                                      {"next", h.bb.api_base() + "/repositories/w/r/pullrequests/7/"
                                                                 "comments?pagelen=100&page=2"}}
                                     .dump()));
            },
            [](Hosts& h) {
              h.session(ProviderKind::Bitbucket)
                  ->post_review(ReviewPost{"Summary", {}, {}}, std::string("abc123"));
              // An update goes out as a PUT and a new comment as a POST, so the two counts tell a
              // summary that was found from one that was missed.
              return fmt::format("{} updated, {} created", h.bb.requests_to("comment_put").size(),
                                 h.bb.requests_to("comment_post").size());
            },
            "1 updated, 0 created", "Bitbucket listComments"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentrivo::providers
