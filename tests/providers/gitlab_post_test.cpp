// Posting a review on GitLab against the stateful fake: several runs on one merge
// request (the fake keeps notes, discussions and drafts), asserting what is left on
// the merge request; the fallback to single discussions; ranges, line codes and
// their refusal; failures half-way (a dropped connection, bulk publish failing, one
// refused line); and other users' notes and drafts, signed or not, left alone.
#include "providers/gitlab_post.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/gitlab_server.hpp"
#include "platform/log.hpp"
#include "providers/common.hpp"
#include "providers/gitlab_drafts.hpp"
#include "providers/gitlab_position.hpp"
#include "providers/host_setup.hpp"
#include "providers/mod.hpp"

namespace zentrivo::providers {
namespace {

using fakes::Fault;
using fakes::GitLabServer;
using Json = nlohmann::ordered_json;
using testing::guarded_error;
using testing::host_config;

// The slash is percent-encoded in request targets, so the wire test expects `g%2Fp`; a repo name
// without one would leave that encoding untested.
constexpr const char* kRepo = "g/p";
constexpr uint64_t kIid = 7;
constexpr uint64_t kBot = 11;
constexpr uint64_t kDev = 22;
// Ownership and the exact request bodies are checked against these bytes, so the two leading
// newlines, the underscores and the emoji must match what posting appends.
constexpr const char* kSig = "\n\n_\xF0\x9F\xA4\x96 quorbel_";  // the default signature line
constexpr const char* kShaA = "96a723e9e761b855d5c4898ab0a5acc5e8a37569";  // sha1("src/a.cc")

// `line` counts in the new version of the file. Leaving `start` unset makes a single-line comment;
// a value below `line` asks for a multi-line range, which makes the post fetch the diffs.
InlineComment comment(std::string path, uint64_t line, std::string body,
                      std::optional<uint64_t> start = std::nullopt) {
  return {std::move(path), line, start, std::move(body)};
}

// By default both files count as reviewed, so a later run clears the bot's earlier notes on both,
// even with no comments of its own. Pass an empty `reviewed` for a post that must settle nothing.
ReviewPost review(std::string body, std::vector<InlineComment> comments,
                  std::vector<std::string> reviewed = {"src/a.cc", "src/b.cc"}) {
  return {std::move(body), std::move(comments), std::move(reviewed)};
}

// Holds the keys `inline_notes` reads and no SHAs, which is enough for notes and drafts seeded
// straight into the fake.
Json at(const std::string& path, uint64_t line) {
  return {{"position_type", "text"}, {"new_path", path}, {"new_line", line}};
}

// a.cc: 1 context, 2 added (old counter 2), 3..4 context (old 2..3), 5..12 added.
const char* kDiffA =
    "@@ -1,3 +1,12 @@\n one\n+two\n three\n four\n+5\n+6\n+7\n+8\n+9\n+10\n+11\n+12\n";
const char* kDiffB = "@@ -0,0 +1,9 @@\n+1\n+2\n+3\n+4\n+5\n+6\n+7\n+8\n+9\n";

// One merge request on its own fake GitLab, with the bot's token and user.
struct Host {
  GitLabServer gl;
  http::Client client;
  HostSettings settings = host_settings(host_config());

  // Order matters: the API base must point at the fake before the first post, and the user and
  // merge request must exist, since a post looks up the token's owner first and then reads the
  // merge request's `diff_refs`.
  Host() {
    settings.gitlab_api_base = gl.api_base();
    gl.add_user(testing::kGlToken, kBot, "zentrivo-bot");
    commit("c1");
  }

  // The merge request now ends at `sha` (new diff_refs, same diff).
  void commit(const std::string& sha) {
    // `sha` and `diff_refs.head_sha` move together while base and start stay fixed, as when
    // commits are pushed to an unchanged target. Notes already on the merge request are kept, so
    // successive calls model successive runs.
    gl.put_mr(kRepo, kIid,
              Json{{"iid", kIid},
                   {"sha", sha},
                   {"diff_refs", {{"base_sha", "b0"}, {"start_sha", "s0"}, {"head_sha", sha}}}});
    gl.put_diffs(kRepo, kIid,
                 {Json{{"old_path", "src/a.cc"}, {"new_path", "src/a.cc"}, {"diff", kDiffA}},
                  Json{{"old_path", "src/b.cc"},
                       {"new_path", "src/b.cc"},
                       {"new_file", true},
                       {"diff", kDiffB}}});
  }

  // Opens a new provider for every call, so whatever one run knows of an earlier one it must read
  // back from the fake. `meta.head_sha` is left at its default; the head SHA in the positions
  // comes from the merge request's `diff_refs`, as the wire test shows with `c1`.
  std::optional<std::string> post(const ReviewPost& p) {
    PrMeta meta;
    meta.repo = kRepo;
    meta.pr = kIid;
    return open(ProviderKind::GitLab, client, settings, meta.repo, meta.pr)
        ->post_review(p, meta.head_sha);
  }
  // For posts expected to throw: returns the error's text so that tests can compare it, instead of
  // letting the exception end the test.
  std::string post_error(const ReviewPost& p) {
    return guarded_error([&] { post(p); });
  }

  // Positioned notes as "path:line body [author]" (signature cut), sorted.
  std::vector<std::string> inline_notes() {
    std::vector<std::string> out;
    for (const auto& n : gl.notes(kRepo, kIid)) {
      // A null position marks a general note such as the summary; those are listed by
      // `plain_notes`, so each note shows up in exactly one of the two lists.
      if (n.position.is_null()) continue;
      std::string body = n.body;
      // With the signature cut, a signed note by another user reads like one of the bot's, so the
      // author id appended below is what tells them apart.
      if (auto cut = body.find(kSig); cut != std::string::npos) body.resize(cut);
      out.push_back(n.position["new_path"].get<std::string>() + ":" +
                    std::to_string(n.position["new_line"].get<uint64_t>()) + " " + body + " [" +
                    std::to_string(n.author) + "]");
    }
    // The order is by text, not by line number: `src/a.cc:10` comes before `src/a.cc:2` because
    // '1' sorts before '2'. Expected lists must be written that way.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Notes without a position, as "body [author]", oldest first.
  std::vector<std::string> plain_notes() {
    // The signature stays in the text here, unlike in `inline_notes`, so these checks also prove
    // that the summary is signed.
    std::vector<std::string> out;
    for (const auto& n : gl.notes(kRepo, kIid)) {
      if (n.position.is_null()) out.push_back(n.body + " [" + std::to_string(n.author) + "]");
    }
    return out;
  }
  // Keeps the fake's order and mixes inline notes with the summary, which lets a test check that
  // the comments went up before the summary and that none went up twice.
  std::vector<std::string> note_bodies() {
    std::vector<std::string> out;
    for (const auto& n : gl.notes(kRepo, kIid)) out.push_back(n.body);
    return out;
  }
  // One pending draft by another user is enough to push a post off the batched path, because a
  // bulk publish would send that draft out too. Tests use it to force single discussions.
  void seed_foreign_draft(const std::string& text = "please rename this") {
    gl.seed_draft(kRepo, kIid,
                  Json{{"note", text}, {"author_id", kDev}, {"position", at("src/a.cc", 1)}});
  }
};

// Builds the form `plain_notes` returns: `Run 1` becomes the text, the signature, then ` [11]`.
std::string signed_by_bot(const std::string& text) {
  return text + kSig + " [" + std::to_string(kBot) + "]";
}
std::string sig(const std::string& text) {
  return text + kSig;
}

// GoogleTest makes a new fixture for each test, so notes, drafts and request counts start from
// nothing. Table-driven tests build a `Host` per case instead, since cases sharing one would see
// each other's notes.
class GitLabPostTest : public ::testing::Test {
 protected:
  Host h_;
};

TEST_F(GitLabPostTest, FindingsFixedKeptNewAndMovedOverSeveralCommits) {
  // Two notes by another user, one inline and one general, sit there from the start; they must
  // turn up unchanged in every later expectation.
  h_.gl.seed_note(kRepo, kIid, kDev, "why?", at("src/a.cc", 2));
  h_.gl.seed_note(kRepo, kIid, kDev, "LGTM overall");

  auto url = h_.post(
      review("Run 1", {comment("src/a.cc", 3, "Null deref"), comment("src/b.cc", 5, "Leak")}));
  ASSERT_TRUE(url);
  // The returned link points at the summary note, not at one of the inline comments; the next run
  // compares against it to prove that the note was reused.
  EXPECT_NE(url->find("/g/p/-/merge_requests/7#note_"), std::string::npos);
  EXPECT_EQ(h_.inline_notes(),
            (std::vector<std::string>{"src/a.cc:2 why? [22]", "src/a.cc:3 Null deref [11]",
                                      "src/b.cc:5 Leak [11]"}));
  EXPECT_EQ(h_.plain_notes(),
            (std::vector<std::string>{"LGTM overall [22]", signed_by_bot("Run 1")}));
  // Both comments went out in one publish, and no staged draft was left behind.
  EXPECT_EQ(h_.gl.requests_to("bulk_publish").size(), 1u);
  EXPECT_TRUE(h_.gl.drafts(kRepo, kIid).empty());

  // Commit 2: the null deref is fixed, the leak moved two lines down, a new finding.
  h_.commit("c2");
  auto url2 = h_.post(
      review("Run 2", {comment("src/b.cc", 7, "Leak"), comment("src/a.cc", 10, "Off by one")}));
  EXPECT_EQ(url2, url);  // the same summary note, updated in place
  EXPECT_EQ(h_.inline_notes(),
            (std::vector<std::string>{"src/a.cc:10 Off by one [11]", "src/a.cc:2 why? [22]",
                                      "src/b.cc:7 Leak [11]"}));
  EXPECT_EQ(h_.plain_notes(),
            (std::vector<std::string>{"LGTM overall [22]", signed_by_bot("Run 2")}));

  // Commit 3 fixes the leak and its review read b.cc only: a.cc, still changed,
  // was not read, so its finding stands; a review without comments still clears b.cc.
  h_.commit("c3");
  // The third list names what was read and the fourth what changed but was not read. Clearing goes
  // by the third, so `src/b.cc:7` disappears while `src/a.cc:10` stays.
  h_.post(ReviewPost{"Run 3", {}, {"src/b.cc"}, {"src/a.cc"}});
  EXPECT_EQ(h_.inline_notes(),
            (std::vector<std::string>{"src/a.cc:10 Off by one [11]", "src/a.cc:2 why? [22]"}));

  // An advisory-only review settles nothing and reads no discussion.
  const size_t listed = h_.gl.requests_to("discussions").size();
  h_.post(review("Advisories only", {}, {}));
  // The count is compared with the one taken just before the post, so the listings made by the
  // earlier runs do not matter.
  EXPECT_EQ(h_.gl.requests_to("discussions").size(), listed);
  EXPECT_EQ(h_.inline_notes(),
            (std::vector<std::string>{"src/a.cc:10 Off by one [11]", "src/a.cc:2 why? [22]"}));
  EXPECT_EQ(h_.plain_notes(),
            (std::vector<std::string>{"LGTM overall [22]", signed_by_bot("Advisories only")}));
  // Run 1 created the summary; runs 2 and 3 and the advisory post each updated it, which gives one
  // create and three updates over four posts.
  EXPECT_EQ(h_.gl.requests_to("note_create").size(), 1u);
  EXPECT_EQ(h_.gl.requests_to("note_update").size(), 3u);
  EXPECT_EQ(h_.gl.requests_to("user").size(), 4u);  // once per post

  // Commit 4's review, posted twice, shows the same both times: each finding once,
  // the other user's notes kept.
  h_.commit("c4");
  // The second pass finds its own notes from the first on the same lines. It must replace them,
  // since keeping them would show each finding twice.
  for (int run = 0; run < 2; ++run) {
    h_.post(
        review("Run 4", {comment("src/b.cc", 7, "Leak"), comment("src/a.cc", 10, "Off by one")}));
    EXPECT_EQ(h_.inline_notes(),
              (std::vector<std::string>{"src/a.cc:10 Off by one [11]", "src/a.cc:2 why? [22]",
                                        "src/b.cc:7 Leak [11]"}));
    EXPECT_EQ(h_.plain_notes(),
              (std::vector<std::string>{"LGTM overall [22]", signed_by_bot("Run 4")}));
  }
}

TEST_F(GitLabPostTest, WireShapeOfOnePost) {
  h_.post(review("S", {comment("src/a.cc", 3, "x"), comment("src/a.cc", 3, "y", 2)}));
  std::vector<std::string> order;
  for (const auto& r : h_.gl.requests()) {
    order.push_back(r.method + " " + r.route);
    EXPECT_EQ(r.header("PRIVATE-TOKEN"), testing::kGlToken);
  }
  // The order carries the guarantees: identity comes before any write, earlier notes and drafts
  // are listed before staging, and the drafts are listed again before the publish to catch one
  // that another user added meanwhile. The summary comes last, after a search of the notes for an
  // existing one.
  EXPECT_EQ(order, (std::vector<std::string>{"GET user", "GET mr", "GET diffs", "GET discussions",
                                             "GET drafts", "POST draft_create", "POST draft_create",
                                             "GET drafts", "POST bulk_publish", "GET notes",
                                             "POST note_create"}));
  auto drafts = h_.gl.requests_to("draft_create");
  EXPECT_EQ(drafts[0].header("Content-Type"), "application/json");
  // Compared byte for byte: keys come out in alphabetical order and a single-line comment has no
  // `line_range`. The emoji sits in an ordinary literal between the raw ones because escapes are
  // not processed inside a raw string.
  EXPECT_EQ(drafts[0].body,
            R"({"note":"x\n\n_)"
            "\xF0\x9F\xA4\x96"
            R"( quorbel_","position":{"base_sha":"b0","head_sha":"c1","new_line":3,)"
            R"("new_path":"src/a.cc","position_type":"text","start_sha":"s0"}})");
  json::Sorted range = json::Sorted::parse(drafts[1].body)["position"]["line_range"];
  EXPECT_EQ(range,
            json::Sorted::parse(std::string(R"({"start":{"line_code":")") + kShaA +
                                R"(_2_2","new_line":2,"type":"new"},"end":{"line_code":")" + kShaA +
                                R"(_2_3","new_line":3,"old_line":2,"type":"old"}})"));
  EXPECT_EQ(h_.gl.requests_to("discussions").at(0).target,
            "/api/v4/projects/g%2Fp/merge_requests/7/discussions?per_page=100&page=1");
  EXPECT_EQ(h_.gl.requests_to("drafts").at(0).target,
            "/api/v4/projects/g%2Fp/merge_requests/7/draft_notes?per_page=100&page=1");
}

TEST_F(GitLabPostTest, NoRangeFetchesNoDiffAndAPlaceholderOnlyWritesTheSummary) {
  h_.post(review("S", {comment("src/a.cc", 3, "x")}));
  // The diffs serve to work out line codes for ranges, so a review of single-line comments saves
  // that request.
  EXPECT_TRUE(h_.gl.requests_to("diffs").empty());
  // Remembers how many requests the first post made, so that the slice below holds the second
  // post's alone.
  const size_t before = h_.gl.request_count();
  h_.post(review("placeholder", {}, {}));
  std::vector<std::string> routes;
  for (const auto& r : h_.gl.requests()) routes.push_back(r.route);
  // With nothing reviewed and nothing to post inline, neither the merge request, the discussions
  // nor the drafts are read: the bot's identity, the search for its summary and the update are
  // enough.
  EXPECT_EQ(std::vector<std::string>(routes.begin() + before, routes.end()),
            (std::vector<std::string>{"user", "notes", "note_update"}));
}

TEST(GitLabPost, RefusedRangeIsPostedOnOneLine) {
  struct Case {
    const char* name;
    // A foreign draft moves the post to single discussions. Drafts and discussions each have their
    // own retry on one line and their own warning, so both need a case.
    bool force_fallback;
    const char* warning;
  };
  for (const Case& c :
       {Case{"draft", false,
             "WARN GitLab rejected a multi-line draft note (400 Bad Request) on src/a.cc:3; "
             "staging it on one line"},
        Case{"discussion", true,
             "WARN GitLab rejected a multi-line comment (400 Bad Request) on src/a.cc:3; posting "
             "it on one line"}}) {
    SCOPED_TRACE(c.name);
    Host h;
    if (c.force_fallback) h.seed_foreign_draft();
    h.gl.refuse_ranges();
    platform::log::Capture logs;
    h.post(review("S", {comment("src/a.cc", 3, "range", 2)}));
    EXPECT_TRUE(logs.contains(c.warning)) << ::testing::PrintToString(logs.lines());
    EXPECT_EQ(h.inline_notes(), (std::vector<std::string>{"src/a.cc:3 range [11]"}));
    // The retry must drop the range from the position, while the note stays on the end line, 3.
    for (const auto& n : h.gl.notes(kRepo, kIid)) EXPECT_FALSE(n.position.contains("line_range"));
    EXPECT_EQ(h.plain_notes(), (std::vector<std::string>{signed_by_bot("S")}));
  }
}

TEST(GitLabPost, AnotherAuthorsDraftsAreNeverPublishedNorDeleted) {
  struct Case {
    const char* name;
    std::function<void(Host&)> arrange;
    const char* error;
  };
  for (const Case& c : {
           Case{"pending before", [](Host& h) { h.seed_foreign_draft(); },
                "draft notes from another author are pending"},
           Case{"added while staging",
                [](Host& h) {
                  // Fires on the second of three draft creations: after the first listing found no
                  // foreign draft and before the second listing. Only the re-check just before
                  // publishing can notice it.
                  h.gl.on_nth("draft_create", 2, [&h](GitLabServer&) { h.seed_foreign_draft(); });
                },
                "draft notes from another author appeared while staging"},
           // A pasted signature does not make another user's draft the bot's.
           Case{"signed by another author", [](Host& h) { h.seed_foreign_draft(sig("copied")); },
                "draft notes from another author are pending"},
       }) {
    SCOPED_TRACE(c.name);
    Host h;
    c.arrange(h);
    platform::log::Capture logs;
    h.post(review("S", {comment("src/a.cc", 3, "one"), comment("src/b.cc", 4, "two"),
                        comment("src/b.cc", 6, "three")}));
    // The reason in brackets tells a draft found before staging from one that appeared during it;
    // what follows is the same for both.
    EXPECT_TRUE(logs.contains("WARN GitLab batched review failed for g/p!7 (" +
                              std::string(c.error) + "); posting 3 comment(s) individually"))
        << ::testing::PrintToString(logs.lines());
    EXPECT_TRUE(
        logs.contains("INFO 1 draft note(s) on g/p!7 are not ours; posting individually "
                      "so bulk_publish cannot publish them"));
    EXPECT_TRUE(h.gl.requests_to("bulk_publish").empty());
    auto drafts = h.gl.drafts(kRepo, kIid);
    ASSERT_EQ(drafts.size(), 1u);  // only the other author's, untouched
    EXPECT_EQ(drafts[0]["author_id"], kDev);
    // In the second case the bot had already staged drafts when it turned back. They must be
    // deleted and the comments posted once each, which this list and the draft count above check
    // together.
    EXPECT_EQ(h.inline_notes(),
              (std::vector<std::string>{"src/a.cc:3 one [11]", "src/b.cc:4 two [11]",
                                        "src/b.cc:6 three [11]"}));
  }
}

TEST_F(GitLabPostTest, AnotherAuthorsSignedNotesAreLeftAlone) {
  // A merge-request author pastes the signature into a summary-like note and an
  // inline note on a reviewed file, before the bot ever posts.
  h_.gl.seed_note(kRepo, kIid, kDev, sig("fake summary"));
  h_.gl.seed_note(kRepo, kIid, kDev, sig("fake finding"), at("src/a.cc", 3));
  // Run 1 must write a summary of its own instead of taking over the signed note it finds, which
  // is why one create is expected below.
  h_.post(review("Run 1", {comment("src/a.cc", 5, "real")}));
  h_.post(review("Run 2", {}));
  EXPECT_EQ(h_.plain_notes(),
            (std::vector<std::string>{sig("fake summary") + " [22]", signed_by_bot("Run 2")}));
  EXPECT_EQ(h_.inline_notes(), (std::vector<std::string>{"src/a.cc:3 fake finding [22]"}));
  EXPECT_EQ(h_.gl.requests_to("note_create").size(), 1u);
  EXPECT_EQ(h_.gl.requests_to("note_update").size(), 1u);
  EXPECT_EQ(h_.gl.requests_to("discussion_note_delete").size(), 1u);  // the bot's own only
}

// Without the token's user a signature anyone can paste would decide which notes
// are the bot's: the post changes nothing and fails, naming the look-up.
TEST_F(GitLabPostTest, UnknownIdentityChangesNothing) {
  const std::string lookup = "could not tell who the GitLab token belongs to for g/p!7: ";
  struct Case {
    const char* name;
    Fault fault;
    std::string error;
  };
  // Three ways of not knowing the user: the request fails, or it succeeds with the id missing or
  // null. A 200 answer alone is not enough to go on.
  const std::vector<Case> cases = {
      {"refused", Fault::with_status(500, "down"),
       lookup + "GitLab getUser 500 Internal Server Error: down"},
      {"no id", Fault::with_status(200, R"({"username":"bot"})"),
       lookup + "error decoding response body: missing field `id` at line 1 column 19"},
      {"null id", Fault::with_status(200, R"({"id":null})"),
       lookup +
           "error decoding response body: invalid type: null, expected u64 at line 1 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host h;
    // Run 1 has to succeed before the fault is set, so that the bot has notes of its own that a
    // wrong decision in run 2 could delete or overwrite.
    h.post(review("Run 1", {comment("src/a.cc", 3, "x")}));
    h.gl.seed_note(kRepo, kIid, kDev, sig("fake summary"));
    h.gl.seed_note(kRepo, kIid, kDev, sig("fake finding"), at("src/a.cc", 4));
    const auto before = h.gl.notes(kRepo, kIid);
    const size_t requests = h.gl.request_count();
    h.gl.fail("user", c.fault);
    EXPECT_EQ(h.post_error(review("Run 2", {comment("src/a.cc", 5, "y")})), c.error);
    const auto after = h.gl.notes(kRepo, kIid);
    ASSERT_EQ(after.size(), before.size());
    // Comparing the bodies catches a summary overwritten in place, which the equal number of notes
    // would miss.
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].body, before[i].body);
    EXPECT_TRUE(h.gl.drafts(kRepo, kIid).empty());
    EXPECT_EQ(h.gl.request_count(), requests + 1);  // the look-up alone
  }
}

TEST_F(GitLabPostTest, DroppedConnectionHalfWayLosesNothing) {
  h_.post(review("Run 1", {comment("src/a.cc", 3, "A"), comment("src/b.cc", 5, "B")}));
  h_.seed_foreign_draft();  // forces the one-by-one path
  // The first discussion (A2) is created, the second (B2) loses its connection, and the post stops
  // there, so C2 is never tried.
  h_.gl.fail_nth("discussion_create", 2, Fault::drop());
  std::string err =
      h_.post_error(review("Run 2", {comment("src/a.cc", 4, "A2"), comment("src/b.cc", 6, "B2"),
                                     comment("src/b.cc", 8, "C2")}));
  EXPECT_NE(err, "<no error>");
  // The earlier review stands whole; the one comment that got through is extra.
  EXPECT_EQ(h_.inline_notes(), (std::vector<std::string>{"src/a.cc:3 A [11]", "src/a.cc:4 A2 [11]",
                                                         "src/b.cc:5 B [11]"}));
  // The summary is written after the inline comments, so it still reads `Run 1` when the post ends
  // before reaching it.
  EXPECT_EQ(h_.plain_notes(), (std::vector<std::string>{signed_by_bot("Run 1")}));
  EXPECT_EQ(h_.gl.requests_to("discussion_create").size(), 2u);  // the third was not sent

  // The next run starts clean: every earlier own note on the reviewed paths goes.
  h_.post(review("Run 3", {comment("src/b.cc", 6, "B2")}));
  // Cleared are `A` and `B` from run 1 and the stray `A2` from the broken run 2. No record of the
  // failed run is needed, since signature, author and path are enough to find its leftovers.
  EXPECT_EQ(h_.inline_notes(), (std::vector<std::string>{"src/b.cc:6 B2 [11]"}));
  EXPECT_EQ(h_.plain_notes(), (std::vector<std::string>{signed_by_bot("Run 3")}));
  EXPECT_EQ(h_.gl.drafts(kRepo, kIid).size(), 1u);  // still only the other author's
}

TEST(GitLabPost, FailuresOfTheBatchEndWithEachCommentOnce) {
  struct Case {
    const char* name;
    std::function<void(GitLabServer&)> arrange;
    // An empty text means that no log line is checked, as in the last case, where the batch
    // succeeds.
    const char* log;
    size_t discussions;  // comments posted one by one
    size_t drafts_left;
  };
  for (const Case& c : {
           Case{"bulk publish 500",
                [](GitLabServer& gl) {
                  // Nothing was published, so the two staged drafts are deleted and both comments
                  // go up as discussions: two creations and no draft left.
                  gl.fail("bulk_publish", Fault::with_status(500, R"({"message":"boom"})"));
                },
                "WARN GitLab batched review failed for g/p!7 (GitLab bulk_publish 500 Internal "
                "Server Error: {\"message\":\"boom\"}); posting 2 comment(s) individually",
                2, 0},
           Case{"bulk publish dropped",
                [](GitLabServer& gl) { gl.fail("bulk_publish", Fault::drop()); },
                "posting 2 comment(s) individually", 2, 0},
           Case{"bulk publish failed after publishing",
                [](GitLabServer& gl) { gl.publish_then_fail(502); },
                "WARN GitLab bulk_publish for g/p!7 reported an error (GitLab bulk_publish 502 Bad "
                "Gateway: ) but our drafts are gone; treating the review as published",
                0, 0},
           Case{"staging dropped",
                [](GitLabServer& gl) { gl.fail_nth("draft_create", 2, Fault::drop()); },
                "posting 2 comment(s) individually", 2, 0},
           // The staged drafts stay pending; the next run deletes them first.
           Case{"re-check listing fails",
                [](GitLabServer& gl) { gl.fail_nth("drafts", 2, Fault::with_status(503, "")); },
                "GitLab list draft_notes 503 Service Unavailable: ", 2, 2},
           // Leftovers of an earlier failed run are cleared before staging.
           Case{"own leftovers pending",
                [](GitLabServer& gl) {
                  // Three signed drafts by the bot. If they were still pending at the bulk
                  // publish, `old` would appear among the notes checked below.
                  for (int i = 0; i < 3; ++i) {
                    gl.seed_draft(kRepo, kIid, Json{{"note", sig("old")}, {"author_id", kBot}});
                  }
                },
                "", 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    Host h;
    c.arrange(h.gl);
    platform::log::Capture logs;
    auto url = h.post(review("S", {comment("src/a.cc", 3, "one"), comment("src/b.cc", 4, "two")}));
    EXPECT_TRUE(url);
    if (*c.log) {
      EXPECT_TRUE(logs.contains(c.log)) << ::testing::PrintToString(logs.lines());
    }
    EXPECT_EQ(h.gl.requests_to("discussion_create").size(), c.discussions);
    // The same outcome is required of every case, whichever path was taken: each comment once,
    // then the summary.
    EXPECT_EQ(h.note_bodies(), (std::vector<std::string>{sig("one"), sig("two"), sig("S")}));
    EXPECT_EQ(h.gl.drafts(kRepo, kIid).size(), c.drafts_left);
  }
}

TEST_F(GitLabPostTest, OneRefusedLineIsCountedAndItsFileKeepsItsEarlierNotes) {
  h_.post(review("Run 1", {comment("src/a.cc", 3, "A"), comment("src/b.cc", 5, "B")}));
  // Set after run 1, so an earlier note already stands on the line that now refuses comments.
  h_.gl.refuse_line("src/b.cc", 5, 422);
  platform::log::Capture logs;
  // The refused comment is in the middle, so `C2` shows that a refusal, unlike a dropped
  // connection, does not stop the ones after it.
  h_.post(review("Run 2", {comment("src/a.cc", 4, "A2"), comment("src/b.cc", 5, "B2"),
                           comment("src/a.cc", 9, "C2")}));
  EXPECT_TRUE(
      logs.contains("WARN GitLab batched review failed for g/p!7 (GitLab draft_note 422 "
                    "Unprocessable Entity on src/b.cc:5: {\"message\":\"422 Note "
                    "{:line_code=>[\\\"can't be blank\\\"]}\"}); posting 3 comment(s) "
                    "individually"))
      << ::testing::PrintToString(logs.lines());
  EXPECT_TRUE(
      logs.contains("WARN GitLab inline comment failed (422 Unprocessable Entity) on "
                    "src/b.cc:5: {\"message\":\"422 Note"));
  // `src/a.cc:3` is cleared because both new comments on that file went up. `src/b.cc` keeps `B`,
  // since the comment meant to replace it was refused and removing it would leave the file with
  // none.
  EXPECT_EQ(h_.inline_notes(), (std::vector<std::string>{"src/a.cc:4 A2 [11]", "src/a.cc:9 C2 [11]",
                                                         "src/b.cc:5 B [11]"}));
  // The summary gains a section counting the one comment the host did not take, so the loss can be
  // seen on the merge request and not just in the log.
  EXPECT_EQ(h_.plain_notes(),
            (std::vector<std::string>{signed_by_bot("Run 2" + not_confirmed_section(1))}));
  EXPECT_TRUE(h_.gl.drafts(kRepo, kIid).empty());
}

TEST_F(GitLabPostTest, NoDiffRefsPostsTheSummaryAndCountsEveryComment) {
  h_.post(review("Run 1", {comment("src/a.cc", 3, "A")}));
  // A missing `diff_refs` and a null one must be treated alike. Neither pass changes the inline
  // notes, so the second can run on the same host.
  for (Json mr : {Json{{"iid", kIid}}, Json{{"iid", kIid}, {"diff_refs", nullptr}}}) {
    h_.gl.put_mr(kRepo, kIid, mr);
    platform::log::Capture logs;
    h_.post(review("Run 2", {comment("src/a.cc", 4, "A2"), comment("src/b.cc", 1, "B2")}));
    EXPECT_TRUE(
        logs.contains("WARN no diff_refs for g/p!7 (GitLab MR has no diff_refs); skipping "
                      "inline comments"));
    // The note from run 1 stays although its file was reviewed: with no new comments up, clearing
    // it would lose a finding.
    EXPECT_EQ(h_.inline_notes(), (std::vector<std::string>{"src/a.cc:3 A [11]"}));
    // None was sent: the summary says so, and why.
    EXPECT_EQ(h_.plain_notes(), (std::vector<std::string>{signed_by_bot(
                                    "Run 2" + not_posted_section(2, gitlab::kNoDiffRefs))}));
  }
}

TEST_F(GitLabPostTest, LongListingsArePaged) {
  // These 100 fill the first page, so the bot's note, seeded next, is the 101st and is found only
  // if the second page is read.
  for (int i = 0; i < 100; ++i) h_.gl.seed_note(kRepo, kIid, kDev, "chatter", at("src/b.cc", 1));
  h_.gl.seed_note(kRepo, kIid, kBot, sig("old"), at("src/a.cc", 3));
  // Exactly one full page of the bot's own drafts, all of which must be deleted before staging so
  // that they are not published with the new comment.
  for (int i = 0; i < 100; ++i) {
    h_.gl.seed_draft(kRepo, kIid, Json{{"note", sig("left")}, {"author_id", kBot}});
  }
  h_.post(review("S", {comment("src/a.cc", 4, "new")}));
  // Two pages, then the same two from the last back: a note deleted between them
  // could have moved the bot's onto the page read first.
  EXPECT_EQ(h_.gl.requests_to("discussions").size(), 4u);
  EXPECT_EQ(h_.gl.requests_to("draft_delete").size(), 100u);
  EXPECT_EQ(h_.gl.requests_to("discussion_note_delete").size(), 1u);
  auto inl = h_.inline_notes();
  EXPECT_EQ(std::count(inl.begin(), inl.end(), "src/a.cc:4 new [11]"), 1);
  EXPECT_EQ(std::count(inl.begin(), inl.end(), "src/a.cc:3 old [11]"), 0);
  // The 100 notes by the other user plus the new comment: they are on `src/b.cc`, which counts as
  // reviewed too, yet they stay.
  EXPECT_EQ(inl.size(), 101u);
  EXPECT_TRUE(h_.gl.drafts(kRepo, kIid).empty());
}

// A draft page holding more than the 100 it asked for keeps 100; the drafts past
// them were never read, so they are not known to be the bot's and count as another
// author's: the batched review, which would publish them, stands down. The listing
// took two pages, so it reads them again from the last back, where the host pages
// as asked: the 101st draft is met there as the bot's and deleted too.
TEST_F(GitLabPostTest, DraftsPastAFullPageCountAsAnotherAuthors) {
  for (int i = 0; i < 101; ++i) {
    h_.gl.seed_draft(kRepo, kIid, Json{{"note", sig("left")}, {"author_id", kBot}});
  }
  Json page = Json::array();
  for (const auto& d : h_.gl.drafts(kRepo, kIid)) page.push_back(d);
  // Faults for one route are used up in order, one per request: the first listing gets all 101
  // drafts on one page, the second an empty page that ends it, and later listings get the fake's
  // real answer.
  h_.gl.fail("drafts", Fault::with_status(200, page.dump()));
  h_.gl.fail("drafts", Fault::with_status(200, "[]"));
  platform::log::Capture logs;
  h_.post(review("S", {comment("src/a.cc", 4, "new")}));
  EXPECT_TRUE(
      logs.contains("GitLab list draft_notes: page 1 held 101 items where 100 were asked "
                    "for; the first 100 are kept, the rest passed over"));
  EXPECT_TRUE(logs.contains("INFO 1 draft note(s) on g/p!7 are not ours"));
  EXPECT_TRUE(
      logs.contains("(draft notes from another author are pending); posting 1 comment(s) "
                    "individually"));
  // 100 deletions come from the first reading and one from the second. The draft is gone in the
  // end, but the batch still stands down, as the missing `bulk_publish` shows.
  EXPECT_EQ(h_.gl.requests_to("draft_delete").size(), 101u);
  EXPECT_EQ(h_.gl.requests_to("bulk_publish").size(), 0u);
  EXPECT_TRUE(h_.gl.drafts(kRepo, kIid).empty());
  EXPECT_EQ(h_.inline_notes(), (std::vector<std::string>{"src/a.cc:4 new [11]"}));
}

// When the discussions cannot be listed, an earlier note of a finding posted now
// may be among them: one warning names the host's error and what was not posted,
// the earlier notes stay, no new comment goes up, and the summary says so.
TEST(GitLabPost, AFailedListingOfEarlierNotesPostsNoInlineComment) {
  struct Case {
    const char* name;
    Fault fault;
    std::string warning;
  };
  for (const Case& c : {
           // The body is longer than the message keeps: of 400 characters 300 appear in the
           // warning, so a large error page cannot flood the log.
           Case{"refused", Fault::with_status(500, std::string(400, 'x')),
                "GitLab listDiscussions 500 Internal Server Error: " + std::string(300, 'x') +
                    "); leaving them in place"},
           Case{"undecodable", Fault::with_status(200, R"([{"notes":[]}])"),
                "error decoding response body: missing field `id`"},
       }) {
    for (bool clean : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (clean ? ", clean review" : ", with a comment"));
      Host h;
      h.post(review("Run 1", {comment("src/a.cc", 3, "A")}));
      h.gl.fail("discussions", c.fault);
      std::vector<InlineComment> comments;
      if (!clean) comments.push_back(comment("src/a.cc", 4, "A2"));
      platform::log::Capture logs;
      h.post(review("Run 2", comments));
      auto lines = logs.lines();
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.starts_with("WARN"); }),
                1)
          << ::testing::PrintToString(lines);
      EXPECT_TRUE(logs.contains("WARN could not list the earlier notes of g/p!7 to clear them (" +
                                c.warning))
          << ::testing::PrintToString(lines);
      EXPECT_EQ(h.inline_notes(), (std::vector<std::string>{"src/a.cc:3 A [11]"}));
      // The count is 0 for the clean review and 1 otherwise, and the section is added even at 0,
      // because a reader must still learn that the earlier notes were not settled.
      EXPECT_EQ(h.plain_notes(),
                (std::vector<std::string>{
                    signed_by_bot("Run 2" + not_posted_section(clean ? 0 : 1, kEarlierUnread))}));
    }
  }
}

TEST(GitLabPost, FailuresThatEndThePost) {
  struct Case {
    const char* name;
    std::function<void(Host&)> arrange;
    const char* error;
    // True asks for an empty merge request after the error; false makes no claim, since inline
    // comments go up before the notes are listed and the summary is written, and may already be
    // there.
    bool nothing_posted;
  };
  for (const Case& c : {
           Case{"no token", [](Host& h) { h.settings.gitlab_token.clear(); },
                "Missing required env var: GITLAB_TOKEN", true},
           Case{"notes listing", [](Host& h) { h.gl.fail("notes", Fault::with_status(403, "no")); },
                "GitLab listNotes 403 Forbidden: no", false},
           Case{"summary write",
                [](Host& h) { h.gl.fail("note_create", Fault::with_status(403, "read only")); },
                "GitLab postNote 403 Forbidden: read only", false},
       }) {
    SCOPED_TRACE(c.name);
    Host h;
    c.arrange(h);
    std::string err = h.post_error(review("S", {comment("src/a.cc", 3, "x")}));
    // `rfind` from position 0 tests for a prefix, so the error may carry further text, whose
    // length the next check limits to 300 characters.
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    EXPECT_LE(err.size(), std::string(c.error).size() + 300);
    if (c.nothing_posted) {
      EXPECT_TRUE(h.gl.notes(kRepo, kIid).empty());
    }
  }
}

TEST(GitLabDrafts, OwnDraftsNeedTheSignatureAnIdAndTheBotAsAuthor) {
  http::Client client;
  HostSettings settings = host_settings(host_config());
  const std::string own = sig("x");
  // Each entry after the first breaks one condition, so a rule that is dropped lets exactly the
  // matching id through. Id 7 has the signed text inside an array, which must be passed over
  // without an error.
  const std::vector<Json> drafts = {
      Json{{"id", 1}, {"note", own}, {"author_id", kBot}},
      Json{{"id", 2}, {"note", "x"}, {"author_id", kBot}},    // unsigned
      Json{{"id", 3}, {"note", own}, {"author_id", kDev}},    // signed by another
      Json{{"id", "4"}, {"note", own}, {"author_id", kBot}},  // id not an integer
      Json{{"id", -5}, {"note", own}, {"author_id", kBot}},   // negative id
      Json{{"id", 6}, {"author_id", kBot}},                   // no text
      Json{{"id", 7}, {"note", Json::array({own})}, {"author_id", kBot}},
      Json{{"id", 8}, {"note", own}},  // no author
  };
  struct Case {
    const char* name;
    std::optional<uint64_t> me;
    std::vector<uint64_t> own;
  };
  // With the bot's id unknown even draft 1 is not its own: the signature alone must never make a
  // draft deletable.
  for (const Case& c : {Case{"bot known", kBot, {1}}, Case{"bot unknown", std::nullopt, {}}}) {
    SCOPED_TRACE(c.name);
    gitlab::MrSession s{client, settings, kRepo, kIid, c.me};
    std::vector<uint64_t> own;
    for (const Json& d : drafts) {
      if (auto id = gitlab::own_draft(s, d)) own.push_back(*id);
    }
    EXPECT_EQ(own, c.own);
  }
}

// --- positions and line codes -------------------------------------------------

TEST(GitLabPosition, RangeOnlyWhenBothEndsAreInTheLinePairs) {
  diff::LinePairs pairs;
  pairs["src/a.cc"] = {{2, {2, true}}, {3, {2, false}}, {4, {3, false}}};
  gitlab::DiffRefs refs{"b", "s", "h"};
  struct Case {
    const char* name;
    InlineComment c;
    // Null stands for no pairs at hand and an empty map for pairs without this file; both must
    // give a plain one-line position.
    const diff::LinePairs* map;
    bool range;
  };
  const diff::LinePairs empty;
  for (const Case& c : {
           Case{"one line", comment("src/a.cc", 3, "x"), &pairs, false},
           Case{"start equals line", comment("src/a.cc", 3, "x", 3), &pairs, false},
           Case{"start after line", comment("src/a.cc", 3, "x", 4), &pairs, false},
           Case{"no map", comment("src/a.cc", 3, "x", 2), nullptr, false},
           Case{"empty map", comment("src/a.cc", 3, "x", 2), &empty, false},
           Case{"path spelled otherwise", comment("./src/a.cc", 3, "x", 2), &pairs, false},
           Case{"start not in the map", comment("src/a.cc", 3, "x", 1), &pairs, false},
           Case{"end not in the map", comment("src/a.cc", 9, "x", 2), &pairs, false},
           Case{"added to context", comment("src/a.cc", 3, "x", 2), &pairs, true},
       }) {
    SCOPED_TRACE(c.name);
    json::Sorted pos = gitlab::position_json(refs, c.c, c.map);
    EXPECT_EQ(pos.contains("line_range"), c.range);
    // Whether or not a range is built, the note sits on the end line, so dropping an unusable
    // range never moves the comment.
    EXPECT_EQ(pos["new_line"], c.c.line);
    EXPECT_EQ(pos["position_type"], "text");
  }
  json::Sorted pos = gitlab::position_json({}, comment("src/a.cc", 4, "x", 2), &pairs);
  EXPECT_EQ(json::compact(pos),
            std::string(R"({"base_sha":null,"head_sha":null,"line_range":{"end":{"line_code":")") +
                kShaA + R"(_3_4","new_line":4,"old_line":3,"type":"old"},"start":{"line_code":")" +
                kShaA +
                R"(_2_2","new_line":2,"type":"new"}},"new_line":4,"new_path":"src/a.cc",)"
                R"("position_type":"text","start_sha":null})");
}

TEST(GitLabPosition, AddedEndsShareTheOldCounter) {
  EXPECT_EQ(json::compact(gitlab::line_code("src/a.cc", 5, 4, true)),
            std::string(R"({"line_code":")") + kShaA + R"(_4_5","new_line":5,"type":"new"})");
  EXPECT_EQ(json::compact(gitlab::line_code("src/a.cc", 6, 4, true)),
            std::string(R"({"line_code":")") + kShaA + R"(_4_6","new_line":6,"type":"new"})");
}

}  // namespace
}  // namespace zentrivo::providers
