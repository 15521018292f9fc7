// The GitHub client against the fake GitHub: the exact requests, the metadata
// with permission and check runs, the diff and its Files API rebuild, contents,
// and one table of how every refusal and broken answer is reported.
#include "providers/github.hpp"

#include <gtest/gtest.h>

#include "fakes/github_server.hpp"
#include "providers/host_setup.hpp"
#include "providers/mod.hpp"

namespace zentrivo::providers {
namespace {

using fakes::Fault;
using fakes::GitHubServer;
using Json = nlohmann::ordered_json;
using testing::guarded_error;
using testing::host_config;

// Each test gets its own fixture, so requests, faults and stored data never leak between tests.
// Only pull 7 of octo/repo exists at the start. It has an author and a valid head commit, but no
// permission grant, check runs, diff or files, so a test adds just what it is about.
class GitHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = host_settings(host_config());
    // The base URL must be replaced before a provider is opened, or the requests would not reach
    // the fake server.
    settings_.github_api_base = gh_.base_url();
    gh_.put_pull("octo/repo", 7, "Fix it", "main", "abc123def456abc123def456abc123def456abcd",
                 "alice");
  }
  // Every helper opens a new provider from the current `settings_`. A test can therefore change a
  // setting halfway, such as `ci_status` or the token, and the next call uses it.
  PrMeta meta() { return open(ProviderKind::GitHub, client_, settings_, "octo/repo", 7)->meta(); }
  // Keeps the text alone. Tests that care whether the diff is whole use `diff_from_host`, which
  // also carries `complete`.
  std::string diff() { return diff_from_host().text; }
  PrDiff diff_from_host() {
    return open(ProviderKind::GitHub, client_, settings_, "octo/repo", 7)->diff();
  }
  // An empty optional means the file is absent at that ref, which differs from a file that exists
  // with empty text.
  std::optional<std::string> file(const std::string& ref, const std::string& path) {
    return open(ProviderKind::GitHub, client_, settings_, "octo/repo", 7)->file_at(ref, path);
  }
  // Makes `n` completed, successful runs named c0, c1 and so on. Every run yields one line of CI
  // status, so the paging tests can count lines to learn how many runs were shown.
  static std::vector<Json> runs(size_t n) {
    std::vector<Json> out;
    for (size_t i = 0; i < n; ++i) {
      out.push_back(
          {{"name", "c" + std::to_string(i)}, {"status", "completed"}, {"conclusion", "success"}});
    }
    return out;
  }

  // The order matters: members are destroyed from last to first, so the client closes its
  // connections before the server they lead to stops.
  GitHubServer gh_;
  http::Client client_;
  HostSettings settings_;
};

// The headers shared by the GitHub reads. `Accept` is a parameter because it alone selects between
// JSON and diff for the same pull URL. The empty body holds because all these requests are GETs.
void expect_api_headers(const fakes::HostRequest& r, const std::string& accept) {
  EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + testing::kGhToken);
  EXPECT_EQ(r.header("Accept"), accept);
  EXPECT_EQ(r.header("X-GitHub-Api-Version"), "2022-11-28");
  EXPECT_EQ(r.header("User-Agent"), "zentrivo-test");
  EXPECT_EQ(r.body, "");
}

TEST_F(GitHubTest, MetaSendsThePullPermissionAndCheckRunRequests) {
  gh_.put_permission("octo/repo", "alice", "write");
  // The three runs walk through the fallbacks of a status line. A conclusion wins, a null
  // conclusion gives way to the status, and a run with neither reads "unknown". A null name and an
  // absent one both become "(unnamed check)".
  gh_.put_check_runs("octo/repo", "abc123def456abc123def456abc123def456abcd",
                     {{{"name", "lint"}, {"status", "completed"}, {"conclusion", "failure"}},
                      {{"name", nullptr}, {"status", "in_progress"}, {"conclusion", nullptr}},
                      Json::object()});
  PrMeta m = meta();
  EXPECT_EQ(m.repo, "octo/repo");
  EXPECT_EQ(m.pr, 7u);
  EXPECT_EQ(m.title, "Fix it");
  EXPECT_EQ(m.body, "description");
  EXPECT_EQ(m.base_branch, "main");
  EXPECT_EQ(m.head_sha, "abc123def456abc123def456abc123def456abcd");
  EXPECT_EQ(m.author_permission, "write");
  EXPECT_EQ(m.ci_status,
            "- lint: failure\n- (unnamed check): in_progress\n- (unnamed check): unknown");

  // The order is fixed by the data: the pull comes first because its reply supplies the author's
  // login and the head commit that the next two paths contain. Three runs do not fill a page of
  // 100, so one check-runs request is enough.
  auto reqs = gh_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "GET /repos/octo/repo/pulls/7");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].target,
            "GET /repos/octo/repo/collaborators/alice/permission");
  EXPECT_EQ(reqs[2].method + " " + reqs[2].target,
            "GET "
            "/repos/octo/repo/commits/abc123def456abc123def456abc123def456abcd/"
            "check-runs?per_page=100&page=1");
  for (const auto& r : reqs) expect_api_headers(r, "application/vnd.github+json");
}

TEST_F(GitHubTest, PermissionOutcomes) {
  // No grant: 404 means "none", without a warning.
  EXPECT_EQ(meta().author_permission, "none");
  gh_.put_permission("octo/repo", "alice", "admin");
  // The fault answers in place of the stored "admin" grant, for one request only. The result is
  // "unknown" and not "none", so a failed lookup is never mistaken for a user who has no grant.
  gh_.fail("permission", Fault::with_status(403, R"({"message":"Forbidden"})"));
  platform::log::Capture logs;
  EXPECT_EQ(meta().author_permission, "unknown");
  EXPECT_TRUE(logs.contains(
      "WARN could not fetch alice's permission on octo/repo: GitHub collaborator permission 403 "
      "Forbidden: {\"message\":\"Forbidden\"}"));
  // A successful reply that names no permission counts as "unknown" too; "none" is kept for the
  // 404.
  gh_.fail("permission", Fault::with_status(200, "{}"));
  EXPECT_EQ(meta().author_permission, "unknown");
  // Without an author there is nothing to look up.
  gh_.put_pull("octo/repo", 8, Json{{"title", "t"}, {"user", {{"login", nullptr}}}});
  size_t before = gh_.request_count();
  EXPECT_EQ(
      open(ProviderKind::GitHub, client_, settings_, "octo/repo", 8)->meta().author_permission,
      "unknown");
  // Only the pull itself is requested. A null login rules out the permission lookup, and this pull
  // is stored without a head commit, so no check runs are asked for either.
  EXPECT_EQ(gh_.request_count(), before + 1);
}

TEST_F(GitHubTest, CheckRunPaging) {
  // Pages hold 100 runs and at most three are read. 250 runs take 100 + 100 + 50, so three
  // requests. With a stated total of 100, one full page is known to be the last; without a total,
  // a full page proves nothing and a second request must find the end. 340 runs stop at 300, plus
  // one line for the note, which makes 301.
  struct Case {
    size_t runs;
    long total;
    size_t requests;  // check-run requests
    size_t lines;
    bool note;
  } cases[] = {
      {0, GitHubServer::kCountRuns, 1, 0, false},
      {250, 250, 3, 250, false},
      {100, 100, 1, 100, false},
      {100, GitHubServer::kNoTotal, 2, 100, false},
      {340, 340, 3, 301, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runs);
    // A server for each case starts its request log at zero, so the number of check-runs requests
    // belongs to this case alone.
    GitHubServer gh;
    gh.put_pull("octo/repo", 7, "t", "main", "abc123def456abc123def456abc123def456abcd", "alice");
    gh.put_check_runs("octo/repo", "abc123def456abc123def456abc123def456abcd", runs(c.runs),
                      c.total);
    // A copy is pointed at the case's server, which leaves the fixture's settings as they were.
    HostSettings cfg = settings_;
    cfg.github_api_base = gh.base_url();
    platform::log::Capture logs;
    http::Client client;  // closed before the server stops
    PrMeta m = open(ProviderKind::GitHub, client, cfg, "octo/repo", 7)->meta();
    EXPECT_EQ(gh.requests_to("check-runs").size(), c.requests);
    // No runs leave the status unset instead of giving an empty string, so there are no lines to
    // count.
    if (c.lines == 0) {
      EXPECT_FALSE(m.ci_status);
      continue;
    }
    ASSERT_TRUE(m.ci_status);
    // The text has no newline at its end, so the lines number one more than the newlines: 250 runs
    // are joined by 249.
    EXPECT_EQ(std::count(m.ci_status->begin(), m.ci_status->end(), '\n') + 1,
              static_cast<long>(c.lines));
    // 340 - 300 leaves 40 runs unshown. The note has to say so in the text itself, because 300
    // passing lines would otherwise read as a full pass; the log records the same cut for the
    // operator.
    if (c.note) {
      EXPECT_TRUE(m.ci_status->ends_with(
          "\n- [40 further check(s) NOT shown — this commit has 340. The list above is incomplete: "
          "it cannot show that every check passed.]"));
      EXPECT_TRUE(
          logs.contains("WARN check runs for octo/repo@abc123def456abc123def456abc123def456abcd "
                        "truncated: showed 300 of 340"));
    }
  }
}

TEST_F(GitHubTest, CheckRunFailuresDropEveryPageAndKeepTheMeta) {
  // 150 runs need two pages, so the first can succeed before the second fails.
  gh_.put_check_runs("octo/repo", "abc123def456abc123def456abc123def456abcd", runs(150));
  // Faults are used up in the order they are queued, one for each request. This short delay takes
  // the turn of page 1, which still answers normally, so that the malformed reply below falls on
  // page 2.
  gh_.fail("check-runs", Fault::slow(std::chrono::milliseconds(1)));
  gh_.fail("check-runs", Fault::with_status(200, R"({"check_runs":"nope"})"));
  platform::log::Capture logs;
  PrMeta m = meta();
  // The 100 successful runs of page 1 are dropped as well, since a partial list could look like a
  // complete pass. The failure becomes a warning, and the rest of the metadata is still returned.
  EXPECT_FALSE(m.ci_status);
  EXPECT_EQ(gh_.requests_to("check-runs").size(), 2u);
  EXPECT_TRUE(
      logs.contains("WARN could not fetch check runs for "
                    "octo/repo@abc123def456abc123def456abc123def456abcd: GitHub "
                    "getCheckRuns: unexpected response shape: error decoding response "
                    "body: invalid type: string \"nope\", expected a sequence"))
      << ::testing::PrintToString(logs.lines());
  // With the setting off, the check runs are not requested at all, although they are still stored
  // on the server.
  settings_.ci_status = false;
  size_t before = gh_.request_count();
  EXPECT_FALSE(meta().ci_status);
  EXPECT_EQ(gh_.request_count(), before + 2);  // pull and permission only
}

// The host's head commit names the commit in the check-runs path: anything but a
// whole commit id is never sent with the token (as without a head, CI status stays
// unknown), and one warning says why.
TEST_F(GitHubTest, AHeadThatIsNotACommitIdSkipsTheCheckRuns) {
  // A commit id is exactly 40 or 64 hex digits, in either case. Strings of 39 and 41 digits fail
  // on length alone, while 39 digits followed by `g` have the right length and fail on the last
  // character.
  struct Case {
    std::string head;
    bool read;
    // Differs from `head` only when the log escapes it. A line break in the head is written as a
    // backslash and an `n`, so the warning stays on one line and its tail cannot pass for a log
    // entry of its own.
    std::string shown = "";  // in the warning, when not the head as it is
  } cases[] = {
      {"../../../../../../user/keys", false},
      {"0\nWARN forged", false, "0\\nWARN forged"},
      {"abc123", false},
      {std::string(39, 'a'), false},
      {std::string(41, 'a'), false},
      {std::string(39, 'a') + "g", false},
      {"%2e%2e%2fuser%2fkeys", false},
      {std::string(40, 'A'), true},
      {std::string(64, 'f'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    GitHubServer gh;
    gh.put_pull("octo/repo", 7, "t", "main", c.head, "alice");
    // A run is stored under every head, valid or not. A missing status therefore shows that the
    // client did not ask, not that there was nothing to find.
    gh.put_check_runs("octo/repo", c.head, runs(1));
    HostSettings cfg = settings_;
    cfg.github_api_base = gh.base_url();
    platform::log::Capture logs;
    http::Client client;  // closed before the server stops
    PrMeta m = open(ProviderKind::GitHub, client, cfg, "octo/repo", 7)->meta();
    EXPECT_EQ(m.ci_status.has_value(), c.read);
    EXPECT_EQ(gh.requests_to("check-runs").size(), c.read ? 1u : 0u);
    // Two of the heads contain `keys`, one in plain and one in percent-encoded form. Looking
    // through all requests, not just those for check runs, shows that the text reached no path in
    // either form.
    for (const auto& r : gh.requests())
      EXPECT_EQ(r.target.find("keys"), std::string::npos) << r.target;
    const std::vector<std::string> warned{"WARN octo/repo#7: the head commit \"" +
                                          (c.shown.empty() ? c.head : c.shown) +
                                          "\" is not a commit id; CI status is not read"};
    // The whole log is compared, so a second warning would fail the test as well. The permission
    // lookup adds nothing, because alice has no grant here and that 404 is silent.
    EXPECT_EQ(logs.lines(), c.read ? std::vector<std::string>{} : warned);
  }
}

TEST_F(GitHubTest, DiffAsTheDiffMediaType) {
  gh_.put_diff("octo/repo", 7, "diff --git a/x b/x\n");
  EXPECT_EQ(diff(), "diff --git a/x b/x\n");
  // The diff is read from the same path as the metadata; only the `Accept` header tells the server
  // which of the two is wanted.
  auto r = gh_.requests().at(0);
  EXPECT_EQ(r.target, "/repos/octo/repo/pulls/7");
  expect_api_headers(r, "application/vnd.github.diff");
}

TEST_F(GitHubTest, DiffRebuiltFromTheFilesApiAfter406) {
  // Files are stored but no diff, and the fake then answers the diff media type with 406. That is
  // the one refusal that sends the client to the Files API.
  std::vector<Json> files;
  // Exactly 100 files fill one page. The client cannot know that this was the last, so it has to
  // ask for another.
  for (int i = 0; i < 100; ++i) {
    files.push_back({{"filename", "f" + std::to_string(i)},
                     {"status", "modified"},
                     {"patch", "@@ -1 +1 @@\n-a\n+b"},
                     {"additions", 1},
                     {"deletions", 1}});
  }
  gh_.put_files("octo/repo", 7, files);
  platform::log::Capture logs;
  std::string d = diff();
  // The stored patch has no newline at its end. The rebuilt text adds one, or the next file's
  // header would run on from "+b".
  EXPECT_TRUE(d.starts_with("diff --git a/f0 b/f0\n--- a/f0\n+++ b/f0\n@@ -1 +1 @@\n-a\n+b\n"));
  auto pages = gh_.requests_to("files");
  ASSERT_EQ(pages.size(), 2u);  // page 1 is full, page 2 comes back empty
  EXPECT_EQ(pages[0].target, "/repos/octo/repo/pulls/7/files?per_page=100&page=1");
  EXPECT_EQ(pages[1].target, "/repos/octo/repo/pulls/7/files?per_page=100&page=2");
  expect_api_headers(pages[0], "application/vnd.github+json");
  EXPECT_TRUE(logs.contains(
      "WARN GitHub refused the .diff media type for octo/repo#7 (406, diff too large); rebuilding "
      "from the Files API"));
  EXPECT_TRUE(logs.contains("INFO rebuilt octo/repo#7 diff from the Files API: 100 file(s)"));
}

TEST_F(GitHubTest, ThreeThousandFilesHitTheCeiling) {
  std::vector<Json> files;
  // The patch is empty but present, so no file counts as withheld and the ceiling note comes first
  // in the text.
  for (int i = 0; i < 3000; ++i)
    files.push_back({{"filename", "f" + std::to_string(i)}, {"patch", ""}});
  gh_.put_files("octo/repo", 7, files);
  PrDiff d = diff_from_host();
  EXPECT_TRUE(
      d.text.starts_with("[note: this PR exceeds GitHub's 3000-file API ceiling — the files "
                         "below are the first 3000; later files are NOT shown]\n"));
  // 3000 files at 100 a page are 30 full pages, and the client stops there without asking for page
  // 31.
  EXPECT_EQ(gh_.requests_to("files").size(), 30u);
  // Whatever lies past the ceiling may still be changed.
  EXPECT_FALSE(d.complete);
  // With 2999 files the last page holds only 99, which proves that the list has ended. A list of
  // exactly 3000 cannot be told from a longer one that was cut, so it is reported as incomplete.
  files.pop_back();
  gh_.put_files("octo/repo", 7, files);
  EXPECT_TRUE(diff_from_host().complete);
}

TEST(GitHubDiffFromFiles, HeadersLabelsAndNotes) {
  using github::FileEntry;
  // The members are the file name, the previous name, the status, the patch, the added lines and
  // the deleted lines. An entry without a status, such as m.rs, gets the headers of a plain
  // modification.
  std::vector<FileEntry> entries = {
      {"new.rs", std::nullopt, "added", "+x", 1, 0},
      {"gone.rs", std::nullopt, "removed", "-x\n", 0, 1},
      {"b.rs", "a.rs", "copied", "", 0, 0},
      {"m.rs", std::nullopt, std::nullopt, "@@\n", 0, 0},
      {"IMG.PNG", std::nullopt, "modified", std::nullopt, 0, 0},
      {"README", std::nullopt, "modified", std::nullopt, 3, 4},
  };
  // Only IMG.PNG and README have no patch, hence "2 of 6"; the empty patch of b.rs counts as given
  // and leaves a blank line. "+x" gains its missing newline, while "-x\n" does not get a second
  // one. IMG.PNG is called binary despite its upper-case extension, and README gets the notice
  // with its counts, +3 -4.
  EXPECT_EQ(
      github::diff_from_files(entries, false),
      "[note: GitHub returned no patch for 2 of 6 files (its per-PR diff size limits) — those "
      "files are listed below but their contents are NOT shown and could not be reviewed]\n"
      "diff --git a/new.rs b/new.rs\nnew file mode 100644\n--- /dev/null\n+++ b/new.rs\n+x\n"
      "diff --git a/gone.rs b/gone.rs\ndeleted file mode 100644\n--- a/gone.rs\n+++ "
      "/dev/null\n-x\n"
      "diff --git a/a.rs b/b.rs\ncopy from a.rs\ncopy to b.rs\n--- a/a.rs\n+++ b/b.rs\n\n"
      "diff --git a/m.rs b/m.rs\n--- a/m.rs\n+++ b/m.rs\n@@\n"
      "diff --git a/IMG.PNG b/IMG.PNG\nBinary files a/IMG.PNG and b/IMG.PNG differ\n"
      "diff --git a/README b/README\n[no diff available from GitHub for this file (+3 -4) — "
      "contents not reviewable; do NOT infer that it is binary or unchanged]\n");
}

// A pure rename (no change, so GitHub sends no patch) is what git writes for it:
// its header lines, nothing withheld. A rename whose patch GitHub withheld, or a
// file that changed without one, is still noted as not shown.
TEST(GitHubDiffFromFiles, APureRenameIsItsHeaderAlone) {
  using github::FileEntry;
  // The line counts decide between the two renames. With 0 and 0 the content is unchanged, so the
  // header says 100% similarity and nothing is missing. With 2 and 1 there was a change whose
  // patch is absent, so the similarity line is left out and the notice added. same.py also has
  // zero counts, but it is no rename, so it is noted too: 2 of 3.
  const std::vector<FileEntry> entries = {
      {"new.py", "old.py", "renamed", std::nullopt, 0, 0},
      {"moved.py", "was.py", "renamed", std::nullopt, 2, 1},
      {"same.py", std::nullopt, "modified", std::nullopt, 0, 0},
  };
  EXPECT_EQ(github::diff_from_files(entries, false),
            "[note: GitHub returned no patch for 2 of 3 files (its per-PR diff size limits) — "
            "those files are listed below but their contents are NOT shown and could not be "
            "reviewed]\n"
            "diff --git a/old.py b/new.py\nsimilarity index 100%\nrename from old.py\n"
            "rename to new.py\n"
            "diff --git a/was.py b/moved.py\nrename from was.py\nrename to moved.py\n"
            "[no diff available from GitHub for this file (+2 -1) — contents not reviewable; do "
            "NOT infer that it is binary or unchanged]\n"
            "diff --git a/same.py b/same.py\n[no diff available from GitHub for this file (+0 "
            "-0) — contents not reviewable; do NOT infer that it is binary or unchanged]\n");
  // On its own, the pure rename brings no note at the top either, as no file's contents were
  // withheld.
  EXPECT_EQ(github::diff_from_files({entries[0]}, false),
            "diff --git a/old.py b/new.py\nsimilarity index 100%\nrename from old.py\n"
            "rename to new.py\n");
}

TEST(GitHubDiffFromFiles, PageDecoding) {
  // A missing field can be known only when the object ends, here at its brace in column 19. A
  // repeated field is reported as soon as its second value starts, in column 29, instead of one
  // value quietly winning.
  EXPECT_EQ(guarded_error([] { github::decode_files_page(R"([{"status":"added"}])"); }),
            "error decoding response body: missing field `filename` at line 1 column 20");
  EXPECT_EQ(
      guarded_error([] { github::decode_files_page(R"([{"filename":"a","filename":"b"}])"); }),
      "error decoding response body: duplicate field `filename` at line 1 column 29");
  // A null patch means the same as no patch, and members the decoder does not know are skipped
  // whatever their type.
  auto e = github::decode_files_page(R"([{"filename":"a","patch":null,"extra":[1]}])");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_FALSE(e[0].patch);
}

TEST_F(GitHubTest, FilesApiFailures) {
  // An empty file list after the 406 is an error, because an empty diff would claim that the pull
  // request changes nothing.
  gh_.put_files("octo/repo", 7, {});
  EXPECT_EQ(guarded_error([&] { diff(); }),
            "GitHub getDiff(files): PR octo/repo#7 reported no files");
  // The first request still gets its 406 and leads to the Files API. A 406 from there has no
  // further fallback, so it ends the read, and the message names the page.
  gh_.fail("files", Fault::with_status(406, "again"));
  EXPECT_EQ(guarded_error([&] { diff(); }),
            "GitHub getDiff(files page 1) 406 Not Acceptable: again");
  gh_.fail("files", Fault::with_status(200, "{}"));
  EXPECT_EQ(guarded_error([&] { diff(); }),
            "GitHub getDiff(files): unexpected response shape: error decoding response body: "
            "invalid type: map, expected a sequence at line 1 column 3");
}

TEST_F(GitHubTest, ContentsAtARef) {
  gh_.put_file("octo/repo", "feature/x y", "docs/a b/\xC3\xBC.md", std::string(100, 'z') + "\n");
  EXPECT_EQ(file("feature/x y", "docs/a b/\xC3\xBC.md"), std::string(100, 'z') + "\n");
  auto r = gh_.requests().back();
  // Path and query are escaped by different rules. In the path the slashes stay, a space becomes
  // %20 and the two bytes of the letter become %C3%BC. In the query the slash of the ref becomes
  // %2F and the space a plus sign.
  EXPECT_EQ(r.target, "/repos/octo/repo/contents/docs/a%20b/%C3%BC.md?ref=feature%2Fx+y");
  expect_api_headers(r, "application/vnd.github+json");
  // A file that is not there is an ordinary result, not an error.
  EXPECT_EQ(file("main", "missing.txt"), std::nullopt);

  // Over 1 MB the JSON carries no content; the raw media type is asked for next.
  std::string big(1500000, 'b');
  gh_.put_big_file("octo/repo", "main", "big.txt", big);
  EXPECT_EQ(file("main", "big.txt"), big);
  auto reqs = gh_.requests_to("contents");
  EXPECT_EQ(reqs.back().header("Accept"), "application/vnd.github.raw+json");
  // The second request has the same target as the first; only the media type changes.
  EXPECT_EQ(reqs.back().target, "/repos/octo/repo/contents/big.txt?ref=main");
}

TEST_F(GitHubTest, ContentsReplyShapes) {
  // Line breaks inside the base64 text are removed before decoding, but missing padding is
  // refused. Base64 without content is an empty file, whereas a reply with neither encoding nor
  // content is an absent one. Decoded bytes must also be valid UTF-8, and any other encoding shown
  // here is passed through as it stands.
  struct Case {
    std::string body;
    std::string want;  // the text, "<absent>" or the error
  } cases[] = {
      {R"({"encoding":"base64","content":"aGVs\nbG8=\n"})", "hello"},
      {R"({"encoding":"base64"})", ""},
      {R"({"encoding":"utf-8","content":"as is"})", "as is"},
      {R"({"type":"file"})", "<absent>"},
      {R"({"encoding":"base64","content":"/w=="})",
       "GitHub getFileContents: non-UTF8 content (invalid utf-8 sequence from index 0)"},
      {R"({"encoding":"base64","content":"aGVsbG8"})",
       "GitHub getFileContents: bad base64 (Invalid input length.)"},
      {R"([{"name":"a"}])",
       "error decoding response body: invalid type: sequence, expected struct Contents at line 1 "
       "column 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    gh_.fail("contents", Fault::with_status(200, c.body));
    std::string got;
    std::string err = guarded_error([&] {
      auto f = file("main", "a.txt");
      got = f ? *f : "<absent>";
    });
    // `guarded_error` returns "<no error>" when nothing was thrown. Only then is `got` the result;
    // otherwise the error text is compared.
    EXPECT_EQ(err == "<no error>" ? got : err, c.want);
  }
}

TEST_F(GitHubTest, MissingTokenSendsNothing) {
  // The token is checked before anything is sent, for all three reads, so none of them goes out
  // without credentials.
  settings_.github_token.clear();
  EXPECT_EQ(guarded_error([&] { meta(); }), "Missing required env var: GH_TOKEN");
  EXPECT_EQ(guarded_error([&] { diff(); }), "Missing required env var: GH_TOKEN");
  EXPECT_EQ(guarded_error([&] { file("main", "a"); }), "Missing required env var: GH_TOKEN");
  EXPECT_EQ(gh_.request_count(), 0u);
}

TEST_F(GitHubTest, RefusedPathsAndNamesSendNothing) {
  // Only the refusal is required here, not its wording. What matters is the count below: a path or
  // repository name with `..` is turned down before a URL is requested.
  EXPECT_NE(guarded_error([&] { file("main", "../secrets"); }), "<no error>");
  EXPECT_NE(guarded_error([&] {
              open(ProviderKind::GitHub, client_, settings_, "octo/repo/../../x", 1)->meta();
            }),
            "<no error>");
  EXPECT_EQ(gh_.request_count(), 0u);
}

// One table for the error mapping of every GitHub read.
TEST_F(GitHubTest, ErrorMapping) {
  const std::string long_body = std::string(1000, 'e');
  // Only the start of each message is compared, because connection errors go on with a port that
  // changes from run to run. A refusal carries the operation, the status and the body; a 200 reply
  // that cannot be decoded gives the decoding error instead.
  struct Case {
    std::string route;
    Fault fault;
    std::string want_prefix;
  } cases[] = {
      {"pull", Fault::with_status(401, R"({"message":"Bad credentials"})"),
       "GitHub getMeta 401 Unauthorized: {\"message\":\"Bad credentials\"}"},
      {"pull", Fault::with_status(403, "rate limited"),
       "GitHub getMeta 403 Forbidden: rate limited"},
      {"pull", Fault::with_status(404, ""), "GitHub getMeta 404 Not Found: "},
      {"pull", Fault::with_status(422, "{}"), "GitHub getMeta 422 Unprocessable Entity: {}"},
      {"pull", Fault::with_status(500, long_body),
       "GitHub getMeta 500 Internal Server Error: " + std::string(300, 'e')},
      {"pull", Fault::html(502), "GitHub getMeta 502 Bad Gateway: <html><head><title>502"},
      {"pull", Fault::with_status(200, "<html>maintenance</html>", "text/html"),
       "error decoding response body: "},
      {"pull", Fault::with_status(200, R"({"title":5})"),
       "error decoding response body: invalid type: integer `5`, expected a string"},
      {"pull", Fault::with_status(200, R"({"title":"a","title":"b"})"),
       "error decoding response body: duplicate field `title`"},
      {"pull", Fault::drop(), "connection error for url (http://127.0.0.1:"},
      {"pull", Fault::redirect("https://127.0.0.1:1/x"), "connection failed for url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    // Each fault is spent by the one pull request that `meta` makes before it throws, so the next
    // case starts with none left over.
    gh_.fail(c.route, c.fault);
    std::string err = guarded_error([&] { meta(); });
    EXPECT_EQ(err.substr(0, c.want_prefix.size()), c.want_prefix) << err;
    // Comparing the start would also accept all 1000 letters. The equal length proves that the
    // body was cut to its first 300.
    if (c.fault.status == 500) {
      EXPECT_EQ(err.size(), c.want_prefix.size());
    }
  }
  // Diff and contents use their own labels.
  gh_.fail("pull", Fault::with_status(500, "x"));
  EXPECT_EQ(guarded_error([&] { diff(); }), "GitHub getDiff 500 Internal Server Error: x");
  gh_.fail("contents", Fault::with_status(401, "no"));
  EXPECT_EQ(guarded_error([&] { file("main", "a"); }),
            "GitHub getFileContents 401 Unauthorized: no");
}

// An answer is read up to its cap, whatever its status: past it, the operation
// fails naming itself and the cap.
TEST_F(GitHubTest, HundredMegabyteBodies) {
  // 100 MiB is well past the 32 MiB cap. The same message is expected for a 503 and a 200, so the
  // size is judged before the status.
  std::string huge(100u * 1024 * 1024, 'h');
  const std::string over =
      "(" + gh_.base_url() + "/repos/octo/repo/pulls/7): over the 32 MiB limit";
  gh_.fail("pull", Fault::with_status(503, huge, "text/plain"));
  EXPECT_EQ(guarded_error([&] { meta(); }), "GitHub getMeta: reply too large for url " + over);
  gh_.fail("pull", Fault::with_status(200, huge, "text/plain"));
  EXPECT_EQ(guarded_error([&] { meta(); }), "GitHub getMeta: reply too large for url " + over);
  // 10 MiB is under the cap, so the reply is read in full and reported as a normal 503, cut to 300
  // characters.
  std::string big(10u * 1024 * 1024, 'h');
  gh_.fail("pull", Fault::with_status(503, big, "text/plain"));
  EXPECT_EQ(guarded_error([&] { meta(); }),
            "GitHub getMeta 503 Service Unavailable: " + std::string(300, 'h'));
}

TEST_F(GitHubTest, CredentialsStayWithTheirOrigin) {
  // A second server listens on another port, which makes it another origin although the host is
  // the same. Its pull has a different title, so the result shows which server answered.
  GitHubServer other;
  other.put_pull("octo/repo", 7, "Elsewhere", "main", "abc123def456abc123def456abc123def456abcd",
                 "alice");
  gh_.fail("pull", Fault::redirect(other.base_url() + "/repos/octo/repo/pulls/7"));
  // Leaves out the check-runs request, which has no part in this test.
  settings_.ci_status = false;
  {
    http::Client client;  // closed before `other` stops
    EXPECT_EQ(open(ProviderKind::GitHub, client, settings_, "octo/repo", 7)->meta().title,
              "Elsewhere");
  }
  auto there = other.requests_to("pull");
  ASSERT_EQ(there.size(), 1u);
  // The redirect was followed, as the title shows, but the token was left behind.
  EXPECT_FALSE(there[0].has_header("Authorization"));
  // Same origin: the token goes along.
  gh_.fail("pull", Fault::redirect("/repos/octo/repo/pulls/7"));
  EXPECT_EQ(meta().title, "Fix it");
  auto here = gh_.requests_to("pull");
  EXPECT_EQ(here.back().header("Authorization"), std::string("Bearer ") + testing::kGhToken);
}

}  // namespace
}  // namespace zentrivo::providers
