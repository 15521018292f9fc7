// The shared host-client pieces: the encoders, the repository and path checks
// made before anything goes into a URL, the refused-request text, the clone
// address of each host, and the bound on a diff rebuilt from a list of changes.
#include "providers/common.hpp"

#include <gtest/gtest.h>

#include <span>

#include <fmt/format.h>

#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "platform/log.hpp"
#include "providers/github.hpp"
#include "providers/gitlab.hpp"
#include "providers/host_setup.hpp"
#include "providers/mod.hpp"
#include "providers/settings.hpp"
#include "support/errors.hpp"

namespace zentrivo::providers {
namespace {

using test::error_of;

TEST(ProviderEncoding, PathAndComponent) {
  EXPECT_EQ(percent_encode_path("src/a b/\xC3\xBC.rs"), "src/a%20b/%C3%BC.rs");
  EXPECT_EQ(percent_encode_component("src/a b/\xC3\xBC.rs"), "src%2Fa%20b%2F%C3%BC.rs");
  EXPECT_EQ(percent_encode_path("Az09-._~%"), "Az09-._~%25");
  EXPECT_EQ(percent_encode_component("%2F"), "%252F");
  EXPECT_EQ(percent_encode_path("a?b#c+d"), "a%3Fb%23c%2Bd");
}

TEST(ProviderChecks, RepositoryNamesPerHost) {
  struct Case {
    ProviderKind kind;
    std::string repo;
    bool ok;
  } cases[] = {
      {ProviderKind::GitHub, "octo/hello-world.js_2", true},
      {ProviderKind::GitHub, "octo", false},
      {ProviderKind::GitHub, "octo/a/b", false},
      {ProviderKind::GitHub, "octo/../x", false},
      {ProviderKind::GitHub, "../pulls", false},
      {ProviderKind::GitHub, "octo/re po", false},
      {ProviderKind::GitHub, "octo/x?y", false},
      {ProviderKind::GitHub, "octo/", false},
      {ProviderKind::Bitbucket, "ws/repo", true},
      {ProviderKind::Bitbucket, "ws/r%2F", false},
      {ProviderKind::GitLab, "group/sub/project", true},
      {ProviderKind::GitLab, "g/p with space", true},
      {ProviderKind::GitLab, "g/../p", false},
      {ProviderKind::GitLab, "g/p..x", false},
      {ProviderKind::GitLab, "g/p?x", false},
      {ProviderKind::GitLab, "g/p#x", false},
      {ProviderKind::GitLab, "g%2Fp", false},
      {ProviderKind::GitLab, "g//p", false},
      {ProviderKind::GitLab, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repo);
    std::string err = error_of([&] { check_repo(c.kind, c.repo); });
    EXPECT_EQ(err == "<no error>", c.ok) << err;
  }
  EXPECT_EQ(error_of([] { check_repo(ProviderKind::GitHub, "a/b/c"); }),
            "GitHub repository \"a/b/c\" is not valid: it must be owner/name made of letters, "
            "digits, \"_\", \".\" and \"-\"");
}

TEST(ProviderChecks, FilePaths) {
  for (std::string ok :
       std::vector<std::string>{"a.rs", "src/.github/x.yml", "a..b/c", "dir/file name.txt"}) {
    EXPECT_EQ(error_of([&] { check_file_path(ok); }), "<no error>") << ok;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", "/etc/passwd", "a/../b", "../x", "./a", "a/./b", "a//b", "a\\b",
                                std::string("a\0b", 3), "a/"}) {
    EXPECT_NE(error_of([&] { check_file_path(bad); }), "<no error>") << bad;
  }
  EXPECT_EQ(error_of([] { check_file_path("a/../b"); }),
            "refusing file path \"a/../b\": it has an empty, \".\" or \"..\" segment");
}

TEST(ProviderErrors, RefusedTextCutsTheBodyByCharacters) {
  http::Response r;
  r.status = 404;
  r.body = std::string(1000, 'x');
  EXPECT_EQ(refused("GitHub getMeta", r, 300).message(),
            "GitHub getMeta 404 Not Found: " + std::string(300, 'x'));
  r.status = 599;
  std::string ue;
  for (int i = 0; i < 400; ++i) ue += "\xC3\xBC";
  r.body = ue;
  std::string want = "GitLab getDiff 599 <unknown status code>: " + ue.substr(0, 400);
  EXPECT_EQ(refused("GitLab getDiff", r, 200).message(), want);
}

TEST(ProviderPosting, AnUnusableSignatureIsRefusedBeforeAnyRequest) {
  // No server listens on this base: a request would fail with a transport error.
  HostSettings settings = host_settings(Config{});
  settings.github_api_base = "http://127.0.0.1:9";
  settings.bitbucket_email = "bot@example.com";
  settings.bitbucket_token = "t";
  PrMeta meta;
  meta.repo = "octo/repo";
  meta.pr = 1;
  const std::string_view kTooLong = "characters long: refusing to post";
  const struct {
    ProviderKind host;
    std::string marker;
    std::string_view refusal;  // empty: the signature passes, the request is tried
  } cases[] = {
      {ProviderKind::GitHub, "", "COMMENT_MARKER is empty"},
      {ProviderKind::GitHub, "   ", "COMMENT_MARKER is empty"},
      {ProviderKind::GitHub, "\t\n", "COMMENT_MARKER is empty"},
      // A signature must leave a summary at least half of what the host takes.
      {ProviderKind::GitHub, std::string(31000, 'q'), ""},
      {ProviderKind::GitHub, std::string(33000, 'q'), kTooLong},
      {ProviderKind::Bitbucket, std::string(16000, 'q'), kTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker.size());
    settings.comment_marker = c.marker;
    std::string err = error_of([&] {
      open(c.host, http::Client{}, settings, meta.repo, meta.pr)
          ->post_review(ReviewPost{}, meta.head_sha);
    });
    if (c.refusal.empty()) {
      EXPECT_EQ(err.find("COMMENT_MARKER"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
    }
  }
}

TEST(ProviderPosting, LifecycleSections) {
  EXPECT_EQ(resolved_section({}), "");
  EXPECT_EQ(not_confirmed_section(0), "");
  EXPECT_EQ(resolved_section({"`a.rs`", "`b.rs`"}),
            "\n\n## \u2705 Resolved since last review\n\n_2 previously-flagged finding(s) no "
            "longer present:_\n- `a.rs`\n- `b.rs`\n");
  // Past its room the section counts the paths it does not list.
  const std::string head =
      "\n\n## \u2705 Resolved since last review\n\n_3 previously-flagged finding(s) no longer "
      "present:_\n";  // 88 characters
  const std::vector<std::string> three = {"`a.rs`", "`b.rs`", "`c.rs`"};
  EXPECT_EQ(resolved_section(three, 88 + 3 * 9), resolved_section(three));
  EXPECT_EQ(resolved_section(three, 88 + 9 + 16), head + "- `a.rs`\n- _\u2026and 2 more_\n");
  EXPECT_EQ(resolved_section(three, 88 + 9 + 15), head + "- _\u2026and 3 more_\n");
  EXPECT_EQ(not_confirmed_section(2).substr(0, 51),
            "\n\n## \u26a0\ufe0f Not confirmed this round\n\n_2 finding(s)");
  EXPECT_EQ(not_posted_section(0, kNoHeadCommit), "");
  EXPECT_EQ(not_posted_section(2, kNoHeadCommit),
            "\n\n## \u26a0\ufe0f Not posted this round\n\n_2 finding(s) above were not posted as "
            "inline comments: the host reported no head commit to place them on. None of them is "
            "on this pull request; they are re-derived on the next review._\n");
  EXPECT_EQ(signed_text("body", "sig"), "body\n\n_sig_");
}

// ---- paging ----------------------------------------------------------------------------

http::Response answer_with(std::vector<std::pair<std::string, std::string>> headers) {
  http::Response r;
  r.status = 200;
  r.headers = std::move(headers);
  return r;
}

TEST(ProviderPaging, TheHostsNextPageSignal) {
  const std::string next = "<https://h/x?per_page=100&page=3>; rel=\"next\"";
  const std::string last = "<https://h/x?per_page=100&page=9>; rel=\"last\"";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool named;
    std::optional<uint64_t> number;
  } cases[] = {
      {{}, false, std::nullopt},
      {{{"x-next-page", "3"}}, true, 3},
      {{{"x-next-page", ""}}, false, std::nullopt},  // GitLab's last page
      {{{"link", next + ", " + last}}, true, 3},
      {{{"link", last + ", " + next}}, true, 3},
      {{{"link", last}}, false, std::nullopt},
      {{{"link", "<https://h/x?after=Y3Vy>; rel=next"}}, true, std::nullopt},
      {{{"link", "<https://h/x?page=4>; rel=\"next last\""}}, true, 4},
      // GitLab sends both: its own header decides.
      {{{"x-next-page", ""}, {"link", next}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const NextPage got = next_page_named(answer_with(c.headers));
    EXPECT_EQ(got.named, c.named) << ::testing::PrintToString(c.headers);
    EXPECT_EQ(got.number, c.number) << ::testing::PrintToString(c.headers);
  }
}

// A short page ends a listing only where the host names no page after it; a page
// named out of turn ends it unfinished.
TEST(ProviderPaging, AShortPageEndsOnlyWhereTheHostNamesNone) {
  Pager pager("L", 100, 10);
  pager.next_page();
  EXPECT_TRUE(pager.more(99, {true, 2}));
  EXPECT_EQ(pager.page(), 2u);
  pager.next_page();
  EXPECT_TRUE(pager.more(100));
  pager.next_page();
  EXPECT_FALSE(pager.more(99));
  Pager stuck("L", 100, 10);
  stuck.next_page();
  EXPECT_EQ(error_of([&] {
              stuck.more(100, {true, 1});
            }),
            "L: page 1 named page 1 as the one after it");
}

// A page over the answer cap is asked again from the same place with fewer items,
// each size dividing the one before so the host's numbering starts the page where
// it started; one item alone over the cap ends the listing, naming it.
TEST(ProviderPaging, APageOverTheCapIsAskedAgainSmallerFromTheSamePlace) {
  Pager pager("GitLab listNotes", 100, 10);
  pager.next_page();
  pager.more(100);
  pager.next_page();
  pager.more(100);
  pager.next_page();  // items 200 to 299
  std::vector<std::string> asked;
  const std::string err = error_of([&] {
    pager.read([&]() -> int {
      asked.push_back(fmt::format("page {} of {}", pager.page(), pager.size()));
      throw http::TransportError(http::TransportError::Kind::TooLarge, "reply too large");
    });
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"page 3 of 100", "page 5 of 50", "page 9 of 25",
                                             "page 41 of 5", "page 201 of 1"}));
  EXPECT_EQ(err, "GitLab listNotes: one item alone is over the answer size limit: reply too large");
  // Any other failure is the page's own.
  Pager other("L", 100, 10);
  other.next_page();
  EXPECT_EQ(error_of([&] {
              other.read([]() -> int {
                throw http::TransportError(http::TransportError::Kind::Timeout, "timed out");
              });
            }),
            "timed out");
}

// Looking back, a numbered listing asks for the pages it read from the last to the
// first, at the size it ended with.
TEST(ProviderPaging, LookingBackReadsTheSamePagesFromTheLast) {
  Pager pager("L", 100, 10);
  std::vector<uint64_t> pages;
  do {
    pager.next_page();
    pages.push_back(pager.page());
  } while (pager.more(pages.size() < 3 ? 100 : 7));
  pager.look_back();
  do {
    pager.next_page();
    pages.push_back(pager.page());
  } while (pager.more(100));
  EXPECT_EQ(pages, (std::vector<uint64_t>{1, 2, 3, 3, 2, 1}));
}

// ---- the clone address of each host ---------------------------------------------------

constexpr const char* kGhToken = "ghp_0123456789abcdefSECRETTOKEN";

// Which earlier comment a post may settle: where the review read, as far as it
// read; where the pull request no longer changes anything, when its list of
// changes is whole.
TEST(ProviderPosting, WhatAPostMaySettle) {
  const ReviewPost post{.body = "",
                        .comments = {},
                        .reviewed_paths = {"read.rs"},
                        .unread_paths = {"skipped.rs", "big.rs"},
                        .listed = {},
                        .partly_read = {{"big.rs", 40}}};
  struct Case {
    const char* path;
    std::optional<uint64_t> line;
    bool settles;
    bool settles_if_changes_cut_short;
  };
  for (const Case& c : {
           Case{"read.rs", 900, true, true},
           Case{"read.rs", std::nullopt, true, true},
           Case{"big.rs", 40, true, true},
           Case{"big.rs", 41, false, false},
           Case{"big.rs", std::nullopt, false, false},
           Case{"skipped.rs", 1, false, false},
           Case{"gone.rs", 1, true, false},
       }) {
    SCOPED_TRACE(std::string(c.path) + ":" + (c.line ? std::to_string(*c.line) : "-"));
    EXPECT_EQ(post.settles(c.path, c.line), c.settles);
    ReviewPost cut_short = post;
    cut_short.changes_complete = false;
    EXPECT_EQ(cut_short.settles(c.path, c.line), c.settles_if_changes_cut_short);
  }
  // Reading nothing settles nothing; reading part of one file is reading.
  EXPECT_FALSE(ReviewPost{}.reads_anything());
  EXPECT_FALSE(ReviewPost{}.settles("gone.rs", 1));
  const ReviewPost partly{.body = "", .partly_read = {{"big.rs", 40}}};
  EXPECT_TRUE(partly.reads_anything());
  EXPECT_TRUE(partly.settles("gone.rs", 1));
}

// A review sent none of the lines of its changes read nothing, but its whole list
// of them still tells which files the pull request no longer changes.
TEST(ProviderPosting, ACompleteListSettlesWhatItLeavesOutWhateverWasRead) {
  ReviewPost post{.body = "", .unread_paths = {"big.rs"}};
  EXPECT_FALSE(post.reads_anything());
  EXPECT_TRUE(post.may_settle());
  EXPECT_TRUE(post.settles("gone.rs", 1));
  EXPECT_FALSE(post.settles("big.rs", 1));
  post.changes_complete = false;
  EXPECT_FALSE(post.settles("gone.rs", 1));
  EXPECT_FALSE(ReviewPost{}.may_settle());
}

TEST(ProviderCloneTarget, HostsFollowTheirApiBasesAndTokensStayOutOfTheUrl) {
  HostSettings s;
  s.github_token = kGhToken;
  s.github_api_base = "https://api.github.com";
  s.bitbucket_email = "me@x.io";
  s.bitbucket_token = "bbtok";
  s.gitlab_token = "gltok";
  s.gitlab_api_base = "https://gitlab.com/api/v4";
  struct Case {
    ProviderKind kind;
    std::string github_base, gitlab_base, url, user, secret;
  };
  const Case cases[] = {
      {ProviderKind::GitHub, "https://api.github.com", "", "https://github.com/o/r.git",
       "x-access-token", kGhToken},
      {ProviderKind::GitHub, "https://api.github.com/", "", "https://github.com/o/r.git",
       "x-access-token", kGhToken},
      {ProviderKind::GitHub, "https://ghe.example.com/api/v3/", "",
       "https://ghe.example.com/o/r.git", "x-access-token", kGhToken},
      {ProviderKind::GitLab, "", "https://gitlab.com/api/v4", "https://gitlab.com/o/r.git",
       "oauth2", "gltok"},
      {ProviderKind::GitLab, "", "http://git.corp/prefix/api/v4/",
       "https://git.corp/prefix/o/r.git", "oauth2", "gltok"},
      {ProviderKind::Bitbucket, "https://ghe.example.com/api/v3", "https://git.corp/api/v4",
       "https://bitbucket.org/o/r.git", "x-bitbucket-api-token-auth", "bbtok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HostSettings h = s;
    if (!c.github_base.empty()) h.github_api_base = c.github_base;
    if (!c.gitlab_base.empty()) h.gitlab_api_base = c.gitlab_base;
    CloneTarget t = clone_target(c.kind, h, "o/r");
    EXPECT_EQ(t.url, c.url);
    ASSERT_TRUE(t.credential);
    EXPECT_EQ(t.credential->user, c.user);
    EXPECT_EQ(t.credential->secret, c.secret);
  }
}

TEST(ProviderCloneTarget, MissingSettingsAreNamed) {
  HostSettings none = host_settings(Config{});
  EXPECT_EQ(error_of([&] { clone_target(ProviderKind::GitHub, none, "o/r"); }),
            "Missing required env var: GH_TOKEN");
  EXPECT_EQ(error_of([&] { clone_target(ProviderKind::GitLab, none, "o/r"); }),
            "Missing required env var: GITLAB_TOKEN");
  EXPECT_EQ(error_of([&] { clone_target(ProviderKind::Bitbucket, none, "o/r"); }),
            "Missing required env var: BB_EMAIL");
  none.bitbucket_email = "me@x.io";
  EXPECT_EQ(error_of([&] { clone_target(ProviderKind::Bitbucket, none, "o/r"); }),
            "Missing required env var: BB_API_TOKEN");
}

// A base without its scheme is refused naming its setting, before any request or
// clone address is made from it.
TEST(ProviderApiBase, WithoutASchemeIsNamed) {
  HostSettings s = host_settings(Config{});
  s.github_token = kGhToken;
  s.gitlab_token = "gltok";
  s.github_api_base = "api.github.com";
  s.gitlab_api_base = "gitlab.example.com:8443/api/v4";
  http::Client client;
  for (const auto& [kind, name] : {std::pair{ProviderKind::GitHub, "GH_API_BASE"},
                                   std::pair{ProviderKind::GitLab, "GITLAB_API_BASE"}}) {
    SCOPED_TRACE(name);
    const std::string want = std::string(name) + " must start with http:// or https://";
    EXPECT_EQ(error_of([&] { clone_target(kind, s, "o/r"); }), want);
    EXPECT_EQ(error_of([&] { open(kind, client, s, "o/r", 1); }), want);
  }
}

// A diff rebuilt from a host's list of changes holds at most what a diff read whole
// may be (the text cap): a file whose text would pass it is counted in a note, not
// kept, later files that fit are still written, and the list counts as cut short.
TEST(RebuiltDiffs, HoldAtMostTheTextCapAndCountTheRest) {
  using Json = nlohmann::ordered_json;
  // A hundred small files fill the first page; on the second, one file too large
  // for what is left, then a small one again.
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 100; ++i) files.emplace_back(fmt::format("f{}", i), "@@ -1 +1 @@\n-a\n+b\n");
  files.emplace_back("big.c", "@@ -0,0 +1 @@\n+" + std::string(12000, 'x') + "\n");
  files.emplace_back("last.c", "@@ -1 +1 @@\n-c\n+d\n");
  std::vector<Json> github_files, gitlab_diffs;
  std::string kept;
  for (const auto& [name, patch] : files) {
    github_files.push_back({{"filename", name}, {"patch", patch}});
    gitlab_diffs.push_back({{"old_path", name}, {"new_path", name}, {"diff", patch}});
    if (name != "big.c")
      kept += fmt::format("diff --git a/{0} b/{0}\n--- a/{0}\n+++ b/{0}\n{1}", name, patch);
  }
  fakes::GitHubServer gh;
  fakes::GitLabServer gl;
  gh.put_files("o/r", 7, github_files);
  gl.put_mr("g/p", 7, Json{{"iid", 7}});
  gl.put_diffs("g/p", 7, gitlab_diffs);
  HostSettings settings = host_settings(testing::host_config());
  settings.github_api_base = gh.base_url();
  settings.gitlab_api_base = gl.api_base();
  http::Client client;

  struct Case {
    ProviderKind kind;
    const char* repo;
    const char* warning;
  };
  for (const Case& c : {Case{ProviderKind::GitHub, "o/r", "GitHub getDiff(files)"},
                        Case{ProviderKind::GitLab, "g/p", "GitLab getDiff"}}) {
    SCOPED_TRACE(c.warning);
    settings.limits.text_bytes = 16 << 10;
    platform::log::Capture logs;
    PrDiff diff = open(c.kind, client, settings, c.repo, 7)->diff();
    EXPECT_EQ(diff.text,
              "[note: 1 of 102 files are left out of this diff for size (it holds at most 16384 "
              "bytes) — those files are NOT shown and could not be reviewed]\n" +
                  kept);
    EXPECT_FALSE(diff.complete);
    EXPECT_TRUE(logs.contains(std::string(c.warning) +
                              ": a file's text would take the rebuilt diff past 16384 bytes"));
    // Under a cap it fits in, the same list is whole.
    settings.limits.text_bytes = 32 << 10;
    diff = open(c.kind, client, settings, c.repo, 7)->diff();
    EXPECT_TRUE(diff.complete);
    EXPECT_FALSE(diff.text.starts_with("[note:"));
    EXPECT_NE(diff.text.find("diff --git a/big.c b/big.c\n"), std::string::npos);
  }
}

// What a rebuilt diff records as missing from its text, by host: an entry the host
// sent without its changes (a Files API entry without a patch that is neither
// binary nor a pure rename; a GitLab entry too large or collapsed whose diff is
// empty), one left out for size, and how the host's list ended. What a whole diff
// would show the same way (a binary file, a pure rename) is not missing.
TEST(RebuiltDiffs, RecordWhatTheirTextLacks) {
  using Why = Withheld::Why;
  const auto files_of = [](const PrDiff& d) {
    std::vector<std::string> out;
    for (const auto& f : d.withheld.files)
      out.push_back(fmt::format("{} {}{}", f.path, f.why == Why::HostLimit ? "host" : "size",
                                f.removed ? " removed" : ""));
    return out;
  };
  const std::string big(600, 'x');
  auto files = github::decode_files_page(
      R"([{"filename":"a.py","patch":"@@ -1 +1 @@\n-a\n+b"},)"
      R"({"filename":"logo.png"},)"
      R"({"filename":"new.py","previous_filename":"old.py","status":"renamed"},)"
      R"({"filename":"moved.py","previous_filename":"was.py","status":"renamed","additions":2},)"
      R"({"filename":"requirements.txt","status":"removed","deletions":9},)"
      R"({"filename":"big.py","patch":")" +
      big + R"("},{"filename":"huge.py"}])");
  // Room for every section but big.py's.
  github::FilesDiff gh(1000);
  gh.add(files);
  const PrDiff from_files = gh.finish(false);
  EXPECT_EQ(files_of(from_files),
            (std::vector<std::string>{"moved.py host", "requirements.txt host removed",
                                      "big.py size", "huge.py host"}));
  EXPECT_EQ(from_files.withheld.list_cut, Withheld::ListCut::None);
  EXPECT_FALSE(from_files.complete);  // a file left out for size may still be changed

  auto entries = gitlab::decode_diffs_page(
      R"([{"new_path":"a.py","diff":"@@ -1 +1 @@\n-a\n+b\n","too_large":false},)"
      R"({"new_path":"Cargo.lock","diff":"","too_large":true,"collapsed":false},)"
      R"({"old_path":"g.py","new_path":"g.py","diff":"","collapsed":true,"deleted_file":true},)"
      R"({"new_path":"shown.py","diff":"@@ -1 +1 @@\n-a\n+b\n","collapsed":true},)"
      R"({"new_path":"empty.py","diff":""},)"
      R"({"old_path":"o.py","new_path":"n.py","diff":"","renamed_file":true,)"
      R"("too_large":false,"collapsed":false}])");
  gitlab::EntriesDiff gl(SIZE_MAX);
  gl.add(entries);
  const PrDiff from_entries = gl.finish(false);
  EXPECT_EQ(files_of(from_entries),
            (std::vector<std::string>{"Cargo.lock host", "g.py host removed"}));
  // Sent without their changes, the files are still listed: the list is whole.
  EXPECT_TRUE(from_entries.complete);

  // How the list ended, and how many it held then.
  for (bool at_ceiling : {true, false}) {
    gitlab::EntriesDiff cut(SIZE_MAX);
    cut.add(entries);
    const PrDiff d = cut.finish(at_ceiling, !at_ceiling);
    EXPECT_EQ(d.withheld.list_cut,
              at_ceiling ? Withheld::ListCut::Ceiling : Withheld::ListCut::Short);
    EXPECT_EQ(d.withheld.listed, 6u);
    EXPECT_FALSE(d.complete);
  }
  github::FilesDiff whole(SIZE_MAX);
  whole.add(std::span(files).first(3));
  EXPECT_FALSE(whole.finish(false).withheld.any());
}

}  // namespace
}  // namespace zentrivo::providers
