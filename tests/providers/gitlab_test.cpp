// The GitLab client against the fake GitLab: the project encoded as one raw
// path segment, the merge request, the paged diffs list and its text, raw files,
// the clone address, and one table of error mapping.
#include "providers/gitlab.hpp"

#include <gtest/gtest.h>

#include "fakes/gitlab_server.hpp"
#include "providers/host_setup.hpp"
#include "providers/mod.hpp"

namespace zentrivo::providers {
namespace {

using fakes::Fault;
using fakes::GitLabServer;
using Json = nlohmann::ordered_json;
using testing::guarded_error;
using testing::host_config;

// Runs the GitLab client against a fake server that records each request it receives. Set-up
// points the settings at that fake and stores merge request 5 of `g/sub/p`; the helpers then open
// a session on it and return what the client made of the answers. A test seeds or breaks the fake
// first, makes the call, and last compares both the returned value and the recorded requests.
// Texts that need no host are checked by plain tests on the formatting and decoding functions.
class GitLabTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the request log starts empty and its first
  // entry belongs to the test's own first call.
  void SetUp() override {
    settings_ = host_settings(host_config());
    settings_.gitlab_api_base = gl_.api_base();
    gl_.put_mr("g/sub/p", 5,
               Json{{"iid", 5},
                    {"title", "MR"},
                    {"description", ""},
                    {"target_branch", "main"},
                    {"sha", "f00d"}});
  }
  // Opens a new session on each call and passes `settings_` as it stands then, so a test can
  // change a setting between two calls.
  PrMeta meta() { return open(ProviderKind::GitLab, client_, settings_, "g/sub/p", 5)->meta(); }
  // Drops the `complete` flag; tests that care whether the listing was cut use `diff_from_host()`.
  std::string diff() { return diff_from_host().text; }
  PrDiff diff_from_host() {
    return open(ProviderKind::GitLab, client_, settings_, "g/sub/p", 5)->diff();
  }
  static void expect_headers(const fakes::HostRequest& r) {
    EXPECT_EQ(r.header("PRIVATE-TOKEN"), testing::kGlToken);
    EXPECT_EQ(r.header("User-Agent"), "zentrivo-test");
    EXPECT_FALSE(r.has_header("Accept") && r.header("Accept") != "*/*");
    EXPECT_FALSE(r.has_header("Authorization"));
  }

  // Members are destroyed in reverse order, so `client_` goes before `gl_` and is closed while the
  // server still runs. Keep the server declared first.
  GitLabServer gl_;
  http::Client client_;
  HostSettings settings_;
};

TEST_F(GitLabTest, MergeRequestOnTheEncodedProjectPath) {
  PrMeta m = meta();
  EXPECT_EQ(m.title, "MR");
  EXPECT_EQ(m.body, "");  // empty stays empty, not absent
  EXPECT_EQ(m.base_branch, "main");
  EXPECT_EQ(m.head_sha, "f00d");
  // Stays unset even though `host_config()` switches `ci_status` on.
  EXPECT_FALSE(m.ci_status);
  EXPECT_FALSE(m.author_permission);
  auto r = gl_.requests().at(0);
  EXPECT_EQ(r.method + " " + r.target, "GET /api/v4/projects/g%2Fsub%2Fp/merge_requests/5");
  expect_headers(r);
  EXPECT_EQ(gitlab::mr_url(settings_, "group/sub/project", 7),
            settings_.gitlab_api_base + "/projects/group%2Fsub%2Fproject/merge_requests/7");
}

TEST_F(GitLabTest, DiffsArePagedPastTheFirstHundred) {
  std::vector<Json> entries;
  // At 100 entries a page, 150 make one full page and one of 50, hence the two requests expected
  // below.
  for (int i = 0; i < 150; ++i) {
    std::string f = "f" + std::to_string(i);
    // The diff text lacks a final line feed. The client has to add it, or `+b` and the next `diff
    // --git` would share a line.
    entries.push_back({{"old_path", f}, {"new_path", f}, {"diff", "@@ -1 +1 @@\n-a\n+b"}});
  }
  gl_.put_diffs("g/sub/p", 5, entries);
  PrDiff listed = diff_from_host();
  EXPECT_TRUE(listed.complete);
  const std::string& d = listed.text;
  EXPECT_EQ(std::count(d.begin(), d.end(), 'd') > 0, true);
  size_t headers = 0;
  for (size_t pos = 0; (pos = d.find("diff --git ", pos)) != std::string::npos; ++pos) ++headers;
  EXPECT_EQ(headers, 150u);
  // Each entry's text ends with a line feed, so the next header starts a line.
  EXPECT_NE(d.find("+b\ndiff --git a/f1 b/f1\n"), std::string::npos);
  auto pages = gl_.requests_to("diffs");
  // An assertion that stops the test, because the lines after it index both pages.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].target, "/api/v4/projects/g%2Fsub%2Fp/merge_requests/5/diffs?per_page=100");
  // Only the second request names a page; the first leaves it out.
  EXPECT_EQ(pages[1].target,
            "/api/v4/projects/g%2Fsub%2Fp/merge_requests/5/diffs?per_page=100&page=2");
  for (const auto& p : pages) expect_headers(p);
}

TEST_F(GitLabTest, DiffsStopAtTheCeilingAndOnABadCursor) {
  // 3050 entries are 50 more than the ceiling, so the listing has to be cut and marked incomplete.
  std::vector<Json> entries(3050, Json{{"old_path", "a"}, {"new_path", "a"}, {"diff", "@@\n"}});
  gl_.put_diffs("g/sub/p", 5, entries);
  PrDiff listed = diff_from_host();
  // Whatever lies past the ceiling, or past a cursor not followed, may still be changed.
  EXPECT_FALSE(listed.complete);
  std::string d = listed.text;
  // The match runs on into the first file header, which fixes that the note comes first and ends
  // with exactly one line feed.
  EXPECT_TRUE(
      d.starts_with("[note: this merge request exceeds the 3000-file ceiling on GitLab's "
                    "diff listing — the files below are the first 3000; later files are "
                    "NOT shown]\ndiff --git a/a b/a\n"))
      << d.substr(0, 200);
  // 30 pages of 100 reach the 3000 files, so page 31 must not be requested.
  EXPECT_EQ(gl_.requests_to("diffs").size(), 30u);

  // A cursor that does not move forward ends the list.
  gl_.repeat_cursor_from(2);
  // The log still holds the 30 requests of the first listing, so the second is counted from here.
  size_t before = gl_.requests_to("diffs").size();
  listed = diff_from_host();
  // Page 1 leads to page 2, whose cursor repeats; the client stops there, after two requests.
  EXPECT_EQ(gl_.requests_to("diffs").size(), before + 2);
  // The note belongs to the ceiling alone. A listing ended by a bad cursor is told apart only by
  // `complete`.
  EXPECT_FALSE(listed.text.starts_with("[note:"));
  EXPECT_FALSE(listed.complete);
}

TEST(GitLabDiffText, EntryForms) {
  std::vector<gitlab::DiffEntry> entries = {
      {"a", "a", "@@ -1 +1 @@\n-x\n+y", false, true, false},  // deleted wins over new
      {std::nullopt, "n", "+n\n", true, false, false},
      {"o", "r", std::nullopt, false, false, true},
      {"e", "e", "", false, false, false},
  };
  // A missing old path prints as a bare `a/` in the first header line and as `/dev/null` below it.
  // An absent diff and an empty one both leave the file headers with nothing after them.
  EXPECT_EQ(gitlab::diff_from_entries(entries, false),
            "diff --git a/a b/a\n--- a/a\n+++ /dev/null\n@@ -1 +1 @@\n-x\n+y\n"
            "diff --git a/ b/n\n--- /dev/null\n+++ b/n\n+n\n"
            "diff --git a/o b/r\n--- a/o\n+++ b/r\n"
            "diff --git a/e b/e\n--- a/e\n+++ b/e\n");
  // A string is not coerced to a boolean: the wrong type raises an error for the page.
  EXPECT_EQ(
      guarded_error([] { gitlab::decode_diffs_page(R"([{"new_file":"yes"}])"); }),
      "error decoding response body: invalid type: string \"yes\", expected a boolean at line 1 "
      "column 19");
}

// A pure rename is an entry renamed with an empty diff that GitLab says it did not
// withhold (`too_large` and `collapsed` both false): written as git writes it, its
// header lines alone. An entry GitLab withheld, or one that does not say, keeps
// the file headers with nothing after them.
TEST(GitLabDiffText, APureRenameIsItsHeaderAlone) {
  struct Case {
    const char* name;
    const char* entry;
    const char* text;
  };
  const char* const kPure =
      "diff --git a/old.py b/new.py\nsimilarity index 100%\nrename from old.py\n"
      "rename to new.py\n";
  const char* const kWithheld = "diff --git a/old.py b/new.py\n--- a/old.py\n+++ b/new.py\n";
  for (const Case& c : {
           Case{"pure rename",
                R"({"diff":"","too_large":false,"collapsed":false,"renamed_file":true})", kPure},
           Case{"too large",
                R"({"diff":"","too_large":true,"collapsed":false,"renamed_file":true})", kWithheld},
           Case{"collapsed",
                R"({"diff":"","too_large":false,"collapsed":true,"renamed_file":true})", kWithheld},
           Case{"says nothing", R"({"diff":"","renamed_file":true})", kWithheld},
           Case{"one flag missing", R"({"diff":"","too_large":false,"renamed_file":true})",
                kWithheld},
           Case{"not renamed",
                R"({"diff":"","too_large":false,"collapsed":false,"renamed_file":false})",
                kWithheld},
           Case{"renamed and changed",
                R"({"diff":"@@ -1 +1 @@\n-a\n+b\n","too_large":false,"collapsed":false,)"
                R"("renamed_file":true})",
                "diff --git a/old.py b/new.py\n--- a/old.py\n+++ b/new.py\n@@ -1 +1 @@\n-a\n+b\n"},
       }) {
    SCOPED_TRACE(c.name);
    // `c.entry + 1` skips the case's opening brace, so its fields continue the object that already
    // holds the two paths: `[{"old_path":...,` then `"diff":""...}` then `]`.
    const std::string entry =
        std::string(R"([{"old_path":"old.py","new_path":"new.py",)") + (c.entry + 1) + "]";
    // Goes through the decoder, so a flag left out of the JSON is tested as absent and not as
    // false.
    EXPECT_EQ(gitlab::diff_from_entries(gitlab::decode_diffs_page(entry), false), c.text);
  }
}

TEST_F(GitLabTest, RawFilesEncodeProjectPathAndRef) {
  gl_.put_file("g/sub/p", "f00d", "docs/a b.md", "hi \xFF there");
  auto got =
      open(ProviderKind::GitLab, client_, settings_, "g/sub/p", 5)->file_at("f00d", "docs/a b.md");
  // Byte FF is never valid UTF-8; it comes back as U+FFFD, the three bytes EF BF BD, and the text
  // around it is kept.
  EXPECT_EQ(got, "hi \xEF\xBF\xBD there");
  auto r = gl_.requests().back();
  EXPECT_EQ(r.target, "/api/v4/projects/g%2Fsub%2Fp/repository/files/docs%2Fa%20b.md/raw?ref=f00d");
  expect_headers(r);
  // A file the host lacks is an empty result, not an error.
  EXPECT_EQ(open(ProviderKind::GitLab, client_, settings_, "g/sub/p", 5)->file_at("f00d", "nope"),
            std::nullopt);
}

TEST_F(GitLabTest, CloneAddress) {
  auto expect_target = [&](const std::string& url) {
    CloneTarget t = gitlab::clone_target(settings_, "g/p");
    EXPECT_EQ(t.url, url);
    // Inside a lambda this returns from the lambda only, which is enough to protect the two
    // dereferences below.
    ASSERT_TRUE(t.credential);
    EXPECT_EQ(t.credential->user, "oauth2");
    EXPECT_EQ(t.credential->secret, testing::kGlToken);
  };
  // A trailing slash or an `http` scheme in the API base makes no difference: all three give the
  // same `https` address.
  for (std::string base : {"https://gl.example.com/api/v4", "https://gl.example.com/api/v4/",
                           "http://gl.example.com/api/v4"}) {
    SCOPED_TRACE(base);
    settings_.gitlab_api_base = base;
    expect_target("https://gl.example.com/g/p.git");
  }
  // Only the `/api/v4` ending is removed, so an instance served under `/gitlab` keeps that prefix.
  settings_.gitlab_api_base = "https://corp.example/gitlab/api/v4";
  expect_target("https://corp.example/gitlab/g/p.git");
  settings_.gitlab_token.clear();
  EXPECT_EQ(guarded_error([&] { gitlab::clone_target(settings_, "g/p"); }),
            "Missing required env var: GITLAB_TOKEN");
}

TEST_F(GitLabTest, ErrorMapping) {
  struct Case {
    std::string route;
    Fault fault;
    std::function<void()> call;
    std::string want_prefix;
  } cases[] = {
      {"mr", Fault::with_status(401, R"({"message":"401 Unauthorized"})"), [&] { meta(); },
       "GitLab getMeta 401 Unauthorized: {\"message\":\"401 Unauthorized\"}"},
      {"mr", Fault::with_status(404, "{}"), [&] { meta(); }, "GitLab getMeta 404 Not Found: {}"},
      {"mr", Fault::html(502), [&] { meta(); }, "GitLab getMeta 502 Bad Gateway: <html>"},
      {"mr", Fault::with_status(200, "[]"), [&] { meta(); },
       "error decoding response body: invalid type: sequence, expected struct Mr"},
      {"mr", Fault::drop(), [&] { meta(); }, "connection error for url"},
      {"diffs", Fault::with_status(403, "forbidden"), [&] { diff(); },
       "GitLab getDiff 403 Forbidden: forbidden"},
      {"diffs", Fault::with_status(200, "{}"), [&] { diff(); },
       "error decoding response body: invalid type: map, expected a sequence"},
      {"raw", Fault::with_status(500, std::string(400, 'r')),
       [&] { open(ProviderKind::GitLab, client_, settings_, "g/sub/p", 5)->file_at("m", "a"); },
       "GitLab getFileContents 500 Internal Server Error: " + std::string(300, 'r')},
  };
  gl_.put_diffs("g/sub/p", 5, {});
  for (auto& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    gl_.fail(c.route, c.fault);
    // Also fails the case if a token shows up in the error or in a log line, even when the prefix
    // matches.
    std::string err = guarded_error(c.call);
    // Compares only the start, as a URL or more text may follow. `substr` accepts a length past
    // the end, so a shorter error fails the comparison instead of throwing.
    EXPECT_EQ(err.substr(0, c.want_prefix.size()), c.want_prefix) << err;
  }
  // Comes after the table, whose calls need the token. An empty token must be reported before
  // anything is sent, so the request count may not move.
  settings_.gitlab_token.clear();
  size_t before = gl_.request_count();
  EXPECT_EQ(guarded_error([&] { meta(); }), "Missing required env var: GITLAB_TOKEN");
  EXPECT_EQ(guarded_error([&] { diff(); }), "Missing required env var: GITLAB_TOKEN");
  EXPECT_EQ(gl_.request_count(), before);
}

TEST_F(GitLabTest, TokenIsNotCarriedToAnotherOrigin) {
  // Declared in the test body, so it is destroyed before the fixture's `client_`; that is why the
  // call below uses a client of its own.
  GitLabServer other;
  other.put_mr("g/sub/p", 5, Json{{"title", "moved"}});
  gl_.fail("mr", Fault::redirect(other.api_base() + "/projects/g%2Fsub%2Fp/merge_requests/5"));
  {
    http::Client client;  // closed before `other` stops
    // The title `moved` exists only on the second server, so it proves the redirect was followed
    // and the header check below looks at a real request.
    EXPECT_EQ(open(ProviderKind::GitLab, client, settings_, "g/sub/p", 5)->meta().title, "moved");
  }
  EXPECT_FALSE(other.requests().at(0).has_header("PRIVATE-TOKEN"));
}

}  // namespace
}  // namespace zentrivo::providers
