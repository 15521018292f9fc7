#include "review/pr.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fakes/bitbucket_server.hpp"
#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "fakes/osv_server.hpp"
#include "llm/chat.hpp"
#include "platform/log.hpp"
#include "providers/common.hpp"
#include "providers/fingerprint.hpp"
#include "review/fake_backend.hpp"
#include "review/finding_builders.hpp"
#include "review/nothing_to_review.hpp"
#include "review/render.hpp"
#include "review/request.hpp"
#include "review/three_hosts.hpp"
#include "support/fake_limits.hpp"
#include "support/quick_actions.hpp"

namespace zentrivo::review {
namespace {

using testing::finding;
using testing::model_review;
using testing::ThreeHosts;

TEST(AuthorWriteAccess, OnlyTheWritingRolesAllowTools) {
  PrMeta meta;
  EXPECT_TRUE(author_has_write_access(meta));  // hosts that report no permission
  for (const char* p : {"admin", "WRITE", "Maintain"}) {
    meta.author_permission = p;
    EXPECT_TRUE(author_has_write_access(meta)) << p;
  }
  for (const char* p : {"read", "triage", "none", "", " write"}) {
    meta.author_permission = p;
    EXPECT_FALSE(author_has_write_access(meta)) << p;
  }
}

// Only a file whose hunks the model read can tell that a finding went away: not a
// Files API entry without a patch, a GitLab entry too large to diff, nor a binary.
TEST(ReviewedPaths, OnlySectionsWithAHunkCount) {
  const std::string diff =
      "diff --git a/src/a.rs b/src/a.rs\n--- a/src/a.rs\n+++ b/src/a.rs\n@@ -1 +1 @@\n-x\n+y\n"
      "diff --git a/big.rs b/big.rs\n[no diff available from GitHub for this file (+900 -10) — "
      "contents not reviewable; do NOT infer that it is binary or unchanged]\n"
      "diff --git a/logo.png b/logo.png\nBinary files a/logo.png and b/logo.png differ\n"
      "diff --git a/huge.c b/huge.c\n--- a/huge.c\n+++ b/huge.c\n"
      "diff --git a/src/b.rs b/src/b.rs\nnew file mode 100644\n--- /dev/null\n+++ b/src/b.rs\n"
      "@@ -0,0 +1 @@\n+z\n"
      "diff --git a/src/a.rs b/src/a.rs\n--- a/src/a.rs\n+++ b/src/a.rs\n@@ -9 +9 @@\n-p\n+q\n";
  EXPECT_EQ(read_paths(diff, diff.size()).whole,
            (std::vector<std::string>{"src/a.rs", "src/b.rs"}));
}

// A renamed file was read under both its names; every section, read or not, names
// the paths the pull request changes.
TEST(ReviewedPaths, ARenameCountsByItsNewAndItsOldPath) {
  const std::string diff =
      "diff --git a/src/old.py b/src/new.py\nsimilarity index 80%\nrename from src/old.py\n"
      "rename to src/new.py\n--- a/src/old.py\n+++ b/src/new.py\n@@ -1 +1 @@\n-x\n+y\n"
      "diff --git a/a.png b/b.png\nsimilarity index 100%\nrename from a.png\nrename to b.png\n"
      "diff --git a/gone.c b/gone.c\ndeleted file mode 100644\n--- a/gone.c\n+++ /dev/null\n"
      "@@ -1 +0,0 @@\n--- x\n"
      "diff --git \"a/sp ace.c\" \"b/sp ace.c\"\n--- \"a/sp ace.c\"\n+++ \"b/sp ace.c\"\n"
      "@@ -1 +1 @@\n-p\n+q\n";
  EXPECT_EQ(read_paths(diff, diff.size()).whole,
            (std::vector<std::string>{"src/new.py", "src/old.py", "b.png", "a.png", "gone.c",
                                      "sp ace.c"}));
  EXPECT_EQ(changed_paths(diff, diff::split_spans(diff)),
            (std::vector<std::string>{"src/new.py", "src/old.py", "b.png", "a.png", "gone.c",
                                      "sp ace.c"}));
  // GitLab's sections carry no rename lines: the "--- " line names the old path.
  const std::string_view gitlab = "diff --git a/o.rs b/n.rs\n--- a/o.rs\n+++ b/n.rs\n";
  EXPECT_EQ(changed_paths(gitlab, diff::split_spans(gitlab)),
            (std::vector<std::string>{"n.rs", "o.rs"}));
}

// A copy leaves its source as it was: the source is read and changed only through
// its own section, wherever the copy's section stands or is cut.
TEST(ReviewedPaths, ACopyCountsByItsOwnNameOnly) {
  const std::string copy =
      "diff --git a/src/util.py b/tools/helper.py\nsimilarity index 90%\ncopy from src/util.py\n"
      "copy to tools/helper.py\n--- a/src/util.py\n+++ b/tools/helper.py\n@@ -1,2 +1,3 @@\n"
      " def f(x):\n+    x += 1\n     return x\n";
  const std::string pure =
      "diff --git a/a.py b/b.py\nsimilarity index 100%\ncopy from a.py\ncopy to b.py\n";
  const std::string source =
      "diff --git a/src/util.py b/src/util.py\n--- a/src/util.py\n+++ b/src/util.py\n"
      "@@ -1 +1 @@\n-x\n+y\n";
  const std::string diff = copy + pure;
  EXPECT_EQ(read_paths(diff, diff.size()).whole,
            (std::vector<std::string>{"tools/helper.py", "b.py"}));
  EXPECT_EQ(changed_paths(diff, diff::split_spans(diff)),
            (std::vector<std::string>{"tools/helper.py", "b.py"}));
  // The cut inside the copy reads the copy so far, not its source.
  const ReadPaths cut = read_paths(copy + source, copy.size() - 10);
  EXPECT_TRUE(cut.whole.empty());
  ASSERT_EQ(cut.partly.size(), 1u);
  EXPECT_EQ(cut.partly[0].path, "tools/helper.py");
  EXPECT_EQ(cut.partly[0].through, 2u);
  const std::string both = copy + source;
  EXPECT_EQ(read_paths(both, both.size()).whole,
            (std::vector<std::string>{"tools/helper.py", "src/util.py"}));
}

// A section that changes no line (a pure rename or copy, a mode change) has
// nothing in it to flag: it counts as read. One whose changes were not shown
// does not.
TEST(ReviewedPaths, ASectionWithoutAChangedLineIsRead) {
  struct Case {
    const char* section;
    bool read;
  };
  for (const Case& c : {
           Case{"diff --git a/old.py b/new.py\nsimilarity index 100%\nrename from old.py\n"
                "rename to new.py\n",
                true},
           Case{"diff --git a/old.py b/new.py\nsimilarity index 100%\ncopy from old.py\n"
                "copy to new.py\n",
                true},
           Case{"diff --git a/new.py b/new.py\nold mode 100644\nnew mode 100755\n", true},
           Case{"diff --git a/new.py b/new.py\nnew file mode 100644\nindex 0000000..e69de29\n",
                true},
           Case{"diff --git a/new.py b/new.py\nindex 1..2 100644\nBinary files a/new.py and "
                "b/new.py differ\n",
                false},
           Case{"diff --git a/old.py b/new.py\nsimilarity index 90%\nrename from old.py\n"
                "rename to new.py\nGIT binary patch\nliteral 5\n",
                false},
           Case{"diff --git a/old.py b/new.py\n--- a/old.py\n+++ b/new.py\n", false},
           Case{"diff --git a/new.py b/new.py\n[no diff available from GitHub for this file (+3 "
                "-1) — contents not reviewable; do NOT infer that it is binary or unchanged]\n",
                false},
       }) {
    SCOPED_TRACE(c.section);
    const std::string diff = c.section;
    const auto read = read_paths(diff, diff.size()).whole;
    EXPECT_EQ(std::count(read.begin(), read.end(), "new.py"), c.read ? 1 : 0);
    EXPECT_TRUE(read_paths(diff, diff.size()).partly.empty());
  }
}

// The model is sent the diff's first MAX_DIFF_CHARS characters: the section the
// cut falls in was read through its last line sent whole, under both its names;
// sections past the cut were not read at all.
TEST(ReviewedPaths, TheCutSectionIsReadThroughItsLastLineSentWhole) {
  const std::string before =
      "diff --git a/a.rs b/a.rs\n--- a/a.rs\n+++ b/a.rs\n@@ -1 +1 @@\n-x\n+y\n";
  const std::string cut_head =
      "diff --git a/old.rs b/big.rs\nsimilarity index 90%\nrename from old.rs\n"
      "rename to big.rs\n--- a/old.rs\n+++ b/big.rs\n@@ -1,3 +1,6 @@\n one\n+two\n";
  const std::string cut_rest = "+three\n two\n+five\n three\n";
  const std::string after =
      "diff --git a/c.rs b/c.rs\n--- a/c.rs\n+++ b/c.rs\n@@ -1 +1 @@\n-x\n+y\n";
  const std::string diff = before + cut_head + cut_rest + after;
  struct Case {
    const char* name;
    size_t sent;
    std::vector<std::string> whole;
    std::optional<uint64_t> through;
  };
  const size_t in_cut = before.size() + cut_head.size();
  for (const Case& c : {
           Case{"cut in the middle of a line", in_cut + 3, {"a.rs"}, 2},
           Case{"cut right after a line feed", in_cut + 7, {"a.rs"}, 3},
           Case{"cut before the first line of the hunk", before.size() + 40, {"a.rs"}, {}},
           Case{"cut at the section's end",
                in_cut + cut_rest.size(),
                {"a.rs", "big.rs", "old.rs"},
                {}},
           Case{"nothing cut", diff.size(), {"a.rs", "big.rs", "old.rs", "c.rs"}, {}},
       }) {
    SCOPED_TRACE(c.name);
    const ReadPaths read = read_paths(diff, c.sent);
    EXPECT_EQ(read.whole, c.whole);
    if (c.through) {
      ASSERT_EQ(read.partly.size(), 2u);
      for (const auto& [path, through] :
           {std::pair<std::string, uint64_t>{"big.rs", *c.through}, {"old.rs", *c.through}}) {
        EXPECT_TRUE(std::any_of(read.partly.begin(), read.partly.end(), [&](const PartlyRead& p) {
          return p.path == path && p.through == through;
        })) << path;
      }
    } else {
      EXPECT_TRUE(read.partly.empty());
    }
  }
}

TEST(DiffTouchesRepoConfig, OnlyTheRootFileCounts) {
  for (const char* d :
       {"--- a/.vexil.toml\n", "x\n+++ b/.vexil.toml\r\n", "rename from .vexil.toml",
        "rename to .vexil.toml\n", "copy to .vexil.toml\n"})
    EXPECT_TRUE(diff_touches_repo_config(d)) << d;
  // A copy of the file leaves it as it was.
  for (const char* d :
       {"", "+++ b/sub/.vexil.toml\n", "+++ b/.vexil.toml.bak\n", " +++ b/.vexil.toml\n",
        "+# +++ b/.vexil.toml\n", "copy from .vexil.toml\n"})
    EXPECT_FALSE(diff_touches_repo_config(d)) << d;
}

// Keeps the request every sample received.
class RecordingBackend : public testing::ScriptedBackend {
 public:
  std::vector<ReviewRequest> seen;
  bool agentic = false;
  llm::ModelReview review(const ReviewRequest& r) override {
    seen.push_back(r);
    EXPECT_NE(r.clone_cell, nullptr);
    return ScriptedBackend::review(r);
  }
  bool agentic_enabled(const Config&) override { return agentic; }
};

// A merge request titled "t" against main at `sha`, as the GitLab fake serves it.
void put_merge_request(fakes::GitLabServer& gl, const std::string& project, uint64_t iid,
                       const std::string& sha) {
  gl.put_mr(project, iid,
            {{"iid", iid},
             {"title", "t"},
             {"target_branch", "main"},
             {"sha", sha},
             {"diff_refs", {{"base_sha", "b0"}, {"start_sha", "s0"}, {"head_sha", sha}}}});
}

const std::string kDiff =
    "diff --git a/src/lib.rs b/src/lib.rs\n--- a/src/lib.rs\n+++ b/src/lib.rs\n"
    "@@ -1,3 +1,3 @@\n pub fn mul(a: u32, b: u32) -> u32 {\n-    a + b\n+    a * b\n }\n";

class PullRequestReview : public ::testing::Test {
 protected:
  void SetUp() override {
    gh_.put_pull("o/r", 5, "Multiply", "main", "head5", "bob");
    gh_.put_diff("o/r", 5, kDiff);
    config_.github_api_base = gh_.base_url();
    config_.github_token = "ghp_unit";
    config_.ci_status = false;
    config_.cve_scan = false;
    config_.self_critique = false;
    config_.run_log = config::RunLogSink{config::RunLogSink::Kind::File, log_};
  }
  void TearDown() override { std::filesystem::remove_all(log_.parent_path()); }
  nlohmann::json only_log_line() const {
    std::ifstream in(log_);
    std::string line;
    EXPECT_TRUE(std::getline(in, line));
    std::string more;
    EXPECT_FALSE(std::getline(in, more));
    return nlohmann::json::parse(line);
  }

  fakes::GitHubServer gh_;
  Config config_ = test::config_for_fakes();
  std::filesystem::path log_ =
      std::filesystem::temp_directory_path() /
      ("zentrivo-pr-unit-" +
       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) /
      "runs.jsonl";
};

TEST_F(PullRequestReview, ReaderWithoutWriteAccessGetsNoToolsAndTheNoteOnlyWhenAgentic) {
  gh_.put_permission("o/r", "bob", "read");
  for (bool agentic : {false, true}) {
    RecordingBackend backend;
    backend.agentic = agentic;
    backend.answer(model_review({finding("HIGH", "src/lib.rs", 2, "Overflow.", 90)}));
    auto out = review_pull_request(config_, backend, "github", "o/r", 5, true, false);
    ASSERT_EQ(backend.seen.size(), 1u);
    EXPECT_FALSE(backend.seen[0].allow_tools);
    EXPECT_EQ(backend.seen[0].clone_source, ProviderKind::GitHub);
    EXPECT_TRUE(backend.seen[0].sections.description_section.has_value());
    EXPECT_EQ(out.summary_markdown.find("does not have write access") != std::string::npos,
              agentic);
  }
}

TEST_F(PullRequestReview, HostFallbacksKeepTheReviewGoing) {
  gh_.put_permission("o/r", "bob", "write");
  // Settings file and the head's file both unreachable: base settings, no map.
  gh_.fail_always("contents", fakes::Fault::with_status(500, "{\"message\":\"boom\"}"));
  RecordingBackend backend;
  backend.answer(model_review({finding("LOW", "src/lib.rs", 2, "Naming.", 90)}, "m1", std::nullopt,
                              "S" + std::string(llm::TRUNCATION_FOOTER)));
  auto out = review_pull_request(config_, backend, "github", "o/r", 5, true, false);
  EXPECT_TRUE(backend.seen.at(0).allow_tools);
  EXPECT_EQ(out.model, "m1");
  EXPECT_EQ(out.advisory_scan, deps::ScanStatus::Disabled);
  auto line = only_log_line();
  EXPECT_EQ(line["truncated_salvage"], true);
  EXPECT_EQ(line["diff_bytes"], kDiff.size());
  EXPECT_EQ(line["funnel"]["samples"], 1);
  EXPECT_EQ(line["findings"].size(), out.findings);
}

TEST_F(PullRequestReview, FailuresEndTheRunWithoutARecord) {
  RecordingBackend backend;
  backend.fail_review(Error("model down"));
  EXPECT_THROW(review_pull_request(config_, backend, "github", "o/r", 5, true, false), Error);
  gh_.fail("pull", fakes::Fault::with_status(502, "bad gateway"));
  EXPECT_THROW(review_pull_request(config_, backend, "github", "o/r", 5, true, false), Error);
  EXPECT_FALSE(std::filesystem::exists(log_));
}

// By then the model was paid for: the review is kept for the caller and the run
// log, marked not posted, and the post's own error is the one raised.
TEST_F(PullRequestReview, AFailedPostKeepsTheReviewAndItsRecord) {
  gh_.fail_always("issue-comments", fakes::Fault::with_status(500, "{\"message\":\"boom\"}"));
  RecordingBackend backend;
  backend.answer(model_review({finding("HIGH", "src/lib.rs", 2, "Overflow.", 90)}));
  try {
    review_pull_request(config_, backend, "github", "o/r", 5, false, false);
    ADD_FAILURE() << "the post did not fail";
  } catch (const PostFailed& e) {
    EXPECT_EQ(e.full(),
              "GitHub listComments 500 Internal Server Error: {\"message\":\"boom\"}; the summary "
              "was not written, since the bot's earlier one may be among what the listing did not "
              "read");
    // The inline comment went up before the summary's listing failed.
    EXPECT_TRUE(e.output().posted);
    EXPECT_FALSE(e.output().comment_url);
    EXPECT_EQ(e.output().findings, 1u);
    EXPECT_EQ(e.output().inline_posted, 1u);
  }
  EXPECT_EQ(gh_.threads("o/r", 5).size(), 1u);
  auto line = only_log_line();
  EXPECT_EQ(line["posted"], true);
  EXPECT_EQ(line["dry_run"], false);
  EXPECT_EQ(line["findings"].size(), 1u);
}

// When the token's own account cannot be learned the post changes nothing that
// exists: the review is kept, marked not posted, with the look-up's error.
TEST_F(PullRequestReview, AnUnknownIdentityIsAFailedPost) {
  gh_.add_issue_comment("o/r", 5, "mallory", "fake\n\n_" + config_.comment_marker + "_");
  gh_.fail_on("graphql:viewer", 1, fakes::Fault::html(502));
  RecordingBackend backend;
  backend.answer(model_review({}));
  try {
    review_pull_request(config_, backend, "github", "o/r", 5, false, false);
    ADD_FAILURE() << "the post did not fail";
  } catch (const PostFailed& e) {
    EXPECT_EQ(e.full(),
              "could not learn which GitHub user the token acts as for o/r#5: GitHub GraphQL 502 "
              "Bad Gateway: null");
    EXPECT_FALSE(e.output().posted);
  }
  EXPECT_EQ(only_log_line()["posted"], false);
  EXPECT_EQ(gh_.issue_comments("o/r", 5).size(), 1u);
  EXPECT_EQ(gh_.requests_to("update-issue-comment").size(), 0u);
}

// Run after run on one pull request: what the bot's earlier threads become when a
// file is renamed, when a file leaves the pull request, and when a file is changed
// but not read.
TEST_F(PullRequestReview, ThreadsAreSettledWhereTheReviewCanTell) {
  config_.run_log.reset();
  const std::string sig = config_.comment_marker;
  const auto seeded = [&](const std::string& path) {
    const InlineComment c{path, 1, std::nullopt, "Old finding on " + path};
    gh_.add_thread(
        "o/r", 5,
        {"",
         false,
         path,
         1u,
         std::nullopt,
         {{0, providers::append_fingerprint_marker(sig, c, providers::fingerprint(path, c.body)),
           "zentrivo-bot", "head4"}}});
  };
  gh_.put_diff("o/r", 5,
               "diff --git a/src/old.py b/src/old.py\n--- a/src/old.py\n+++ b/src/old.py\n"
               "@@ -1,2 +1,2 @@\n def f():\n-    return 1\n+    return 2\n");
  RecordingBackend backend;
  backend.answer(model_review({finding("HIGH", "src/old.py", 2, "Wrong constant.", 90)}));
  review_pull_request(config_, backend, "github", "o/r", 5, false, false);
  const auto thread_on = [&](const std::string& path) {
    for (const auto& t : gh_.threads("o/r", 5))
      if (t.path == path) return t;
    ADD_FAILURE() << "no thread on " << path;
    return fakes::GitHubServer::Thread{};
  };
  EXPECT_FALSE(thread_on("src/old.py").resolved);
  seeded("gone.py");            // the next push no longer changes it
  seeded("package-lock.json");  // changed by the next push, but excluded from its review

  // The next push renames the file (its hunk is what the model reads) and fixes it.
  gh_.put_pull("o/r", 5, "Multiply", "main", "head6", "bob");
  gh_.put_diff("o/r", 5,
               "diff --git a/src/old.py b/src/new.py\nsimilarity index 80%\nrename from "
               "src/old.py\nrename to src/new.py\n--- a/src/old.py\n+++ b/src/new.py\n"
               "@@ -1,2 +1,2 @@\n def f():\n-    return 1\n+    return 3\n"
               "diff --git a/package-lock.json b/package-lock.json\n--- a/package-lock.json\n"
               "+++ b/package-lock.json\n@@ -1 +1 @@\n-a\n+b\n");
  backend.answer(model_review({}));
  review_pull_request(config_, backend, "github", "o/r", 5, false, false);
  EXPECT_TRUE(thread_on("src/old.py").resolved);
  EXPECT_TRUE(thread_on("gone.py").resolved);
  EXPECT_FALSE(thread_on("package-lock.json").resolved);
}

// On GitLab the old path's note goes when the renamed file's review no longer
// flags it, instead of standing beside the new path's.
TEST(PullRequestReviewGitLab, ARenamedFilesOldNoteIsCleared) {
  fakes::GitLabServer gl;
  const auto push = [&](const std::string& sha, nlohmann::ordered_json entry) {
    put_merge_request(gl, "g/p", 3, sha);
    gl.put_diffs("g/p", 3, {std::move(entry)});
  };
  Config config = test::config_for_fakes();
  config.gitlab_api_base = gl.api_base();
  config.gitlab_token = "glpat-unit";
  config.ci_status = false;
  config.cve_scan = false;
  config.self_critique = false;
  const char* hunk = "@@ -1,2 +1,2 @@\n def f():\n-    return 1\n+    return 2\n";
  push("c1", {{"old_path", "src/old.py"}, {"new_path", "src/old.py"}, {"diff", hunk}});
  RecordingBackend backend;
  backend.answer(model_review({finding("HIGH", "src/old.py", 2, "Wrong constant.", 90)}));
  review_pull_request(config, backend, "gitlab", "g/p", 3, false, false);
  const auto positioned = [&] {
    std::vector<std::string> paths;
    for (const auto& n : gl.notes("g/p", 3))
      if (!n.position.is_null()) paths.push_back(n.position["new_path"]);
    return paths;
  };
  ASSERT_EQ(positioned(), (std::vector<std::string>{"src/old.py"}));

  push("c2", {{"old_path", "src/old.py"},
              {"new_path", "src/new.py"},
              {"renamed_file", true},
              {"diff", hunk}});
  backend.answer(model_review({}));
  review_pull_request(config, backend, "gitlab", "g/p", 3, false, false);
  EXPECT_TRUE(positioned().empty());
}

// One pull request on each host, pushed to commit after commit. The model is sent
// the diff's first MAX_DIFF_CHARS characters: the bot's comment on a line it was
// sent is settled when nothing is flagged there any more, the one on a line past
// the cut is kept; each current finding shows once, another user's comments stay
// as they are, and a second identical run changes nothing.
TEST(PullRequestReviewOnEveryHost, WhatTheModelWasNotSentIsKept) {
  const std::string first_push =
      "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n@@ -300,3 +300,3 @@\n x\n-y\n+Y\n z\n";
  std::string rewrite = "@@ -1,400 +1,400 @@\n";
  for (int i = 1; i <= 400; ++i)
    rewrite += fmt::format("-value_{0} = {0}\n+value_{0} = {0} + 1\n", i);
  for (ProviderKind kind : {ProviderKind::GitHub, ProviderKind::GitLab, ProviderKind::Bitbucket}) {
    const std::string provider(providers::kind_name(kind));
    SCOPED_TRACE(provider);
    ThreeHosts hosts;
    auto& [gh, gl, bb, config] = hosts;
    config.max_diff_chars = 2000;
    const std::string repo = kind == ProviderKind::GitLab ? "g/p" : "o/r";
    constexpr uint64_t kPr = 5;
    constexpr uint64_t kDev = 22;
    const std::string bot_signature = "_" + config.comment_marker + "_";

    // What pushing a commit with `hunks` on big.py looks like on the host.
    std::function<void(const std::string&, const std::string&)> push;
    // The bot's open inline comments as "path:line", and what the other user wrote.
    std::function<std::vector<std::string>()> bots, theirs;
    const std::string headers = "diff --git a/big.py b/big.py\n--- a/big.py\n+++ b/big.py\n";
    switch (kind) {
      case ProviderKind::GitHub:
        push = [&](const std::string& sha, const std::string& hunks) {
          gh.put_pull(repo, kPr, "t", "main", sha, "bob");
          gh.put_diff(repo, kPr, headers + hunks);
        };
        gh.add_thread(repo, kPr,
                      {"", false, "big.py", 2u, std::nullopt, {{0, "why?", "dev", "c0"}}});
        gh.add_issue_comment(repo, kPr, "dev", "LGTM");
        bots = [&] {
          std::vector<std::string> out;
          for (const auto& t : gh.threads(repo, kPr))
            if (t.comments[0].author == "zentrivo-bot" && !t.resolved)
              out.push_back(t.path + ":" + std::to_string(*t.line));
          return out;
        };
        theirs = [&] {
          std::vector<std::string> out;
          for (const auto& t : gh.threads(repo, kPr))
            for (const auto& c : t.comments)
              if (c.author == "dev") out.push_back(c.body + (t.resolved ? " (resolved)" : ""));
          for (const auto& c : gh.issue_comments(repo, kPr))
            if (c.author == "dev") out.push_back(*c.body);
          return out;
        };
        break;
      case ProviderKind::GitLab:
        push = [&](const std::string& sha, const std::string& hunks) {
          put_merge_request(gl, repo, kPr, sha);
          gl.put_diffs(repo, kPr,
                       {{{"old_path", "big.py"}, {"new_path", "big.py"}, {"diff", hunks}}});
        };
        gl.seed_note(repo, kPr, kDev, "why?",
                     {{"position_type", "text"}, {"new_path", "big.py"}, {"new_line", 2}});
        gl.seed_note(repo, kPr, kDev, "LGTM");
        bots = [&] {
          std::vector<std::string> out;
          for (const auto& n : gl.notes(repo, kPr))
            if (!n.position.is_null() && n.author != kDev)
              out.push_back(n.position["new_path"].get<std::string>() + ":" +
                            std::to_string(n.position["new_line"].get<uint64_t>()));
          return out;
        };
        theirs = [&] {
          std::vector<std::string> out;
          for (const auto& n : gl.notes(repo, kPr))
            if (n.author == kDev) out.push_back(n.body + (n.position.is_null() ? "" : " (inline)"));
          return out;
        };
        break;
      case ProviderKind::Bitbucket:
        push = [&](const std::string& sha, const std::string& hunks) {
          bb.put_pull(repo, kPr, "t", "main", sha);
          bb.put_diff(repo, kPr, headers + hunks);
        };
        bb.add_comment(repo, kPr, "why?", fakes::BitbucketServer::account("dev"), "big.py", 2);
        bb.add_comment(repo, kPr, "LGTM", fakes::BitbucketServer::account("dev"));
        bots = [&] {
          std::vector<std::string> out;
          for (const auto& c : bb.live_comments(repo, kPr))
            if (c.path && c.raw.find(bot_signature) != std::string::npos)
              out.push_back(*c.path + ":" + std::to_string(*c.line));
          return out;
        };
        theirs = [&] {
          std::vector<std::string> out;
          for (const auto& c : bb.live_comments(repo, kPr))
            if (c.raw.find(bot_signature) == std::string::npos)
              out.push_back(c.raw + (c.path ? " (inline)" : ""));
          return out;
        };
        break;
    }
    const std::vector<std::string> others = theirs();
    ASSERT_EQ(others.size(), 2u);

    RecordingBackend backend;
    push("c1", first_push);
    backend.answer(
        model_review({finding("HIGH", "big.py", 2, "Off by one in the bound.", 90),
                      finding("HIGH", "big.py", 301, "Secret written to the log.", 90)}));
    review_pull_request(config, backend, provider, repo, kPr, false, false);
    EXPECT_EQ(bots(), (std::vector<std::string>{"big.py:2", "big.py:301"}));

    // The rewrite is larger than the budget: the model reads its first lines only
    // and flags nothing there.
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      push("c2", rewrite);
      backend.answer(model_review({}));
      review_pull_request(config, backend, provider, repo, kPr, false, false);
      EXPECT_EQ(bots(), (std::vector<std::string>{"big.py:301"}));
      EXPECT_EQ(theirs(), others);
    }
  }
}

// A review that was sent none of a file's new lines (the budget ends inside the
// first section's headers) read nothing, but the host's whole list of the changes
// still tells that a file left the pull request: the comment there is settled,
// the one on the file the model did not read is kept, and a second identical run
// changes nothing.
TEST(PullRequestReviewOnEveryHost, AFileGoneFromACompleteListIsSettledWhateverTheCut) {
  const std::string hunk = "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n";
  const auto section = [](const std::string& path, const std::string& hunks) {
    return "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n" +
           hunks;
  };
  for (ProviderKind kind : {ProviderKind::GitHub, ProviderKind::GitLab, ProviderKind::Bitbucket}) {
    const std::string provider(providers::kind_name(kind));
    SCOPED_TRACE(provider);
    ThreeHosts hosts;
    auto& [gh, gl, bb, config] = hosts;
    const std::string repo = kind == ProviderKind::GitLab ? "g/p" : "o/r";
    constexpr uint64_t kPr = 5;
    const std::string bot_signature = "_" + config.comment_marker + "_";

    // Pushing a commit whose diff changes `files` (path and hunks).
    const auto push = [&](const std::string& sha,
                          const std::vector<std::pair<std::string, std::string>>& files) {
      std::string diff;
      std::vector<nlohmann::ordered_json> entries;
      for (const auto& [path, hunks] : files) {
        diff += section(path, hunks);
        entries.push_back({{"old_path", path}, {"new_path", path}, {"diff", hunks}});
      }
      switch (kind) {
        case ProviderKind::GitHub:
          gh.put_pull(repo, kPr, "t", "main", sha, "bob");
          gh.put_diff(repo, kPr, diff);
          break;
        case ProviderKind::GitLab:
          put_merge_request(gl, repo, kPr, sha);
          gl.put_diffs(repo, kPr, entries);
          break;
        case ProviderKind::Bitbucket:
          bb.put_pull(repo, kPr, "t", "main", sha);
          bb.put_diff(repo, kPr, diff);
          break;
      }
    };
    // The bot's open inline comments, by path.
    const auto bots = [&] {
      std::vector<std::string> out;
      switch (kind) {
        case ProviderKind::GitHub:
          for (const auto& t : gh.threads(repo, kPr))
            if (!t.resolved) out.push_back(t.path);
          break;
        case ProviderKind::GitLab:
          for (const auto& n : gl.notes(repo, kPr))
            if (!n.position.is_null()) out.push_back(n.position["new_path"]);
          break;
        case ProviderKind::Bitbucket:
          for (const auto& c : bb.live_comments(repo, kPr))
            if (c.path && c.raw.find(bot_signature) != std::string::npos) out.push_back(*c.path);
          break;
      }
      std::sort(out.begin(), out.end());
      return out;
    };

    RecordingBackend backend;
    push("c1", {{"big.py", hunk}, {"gone.py", hunk}});
    backend.answer(model_review({finding("HIGH", "big.py", 2, "Off by one in the bound.", 90),
                                 finding("HIGH", "gone.py", 2, "Secret written to the log.", 90)}));
    review_pull_request(config, backend, provider, repo, kPr, false, false);
    ASSERT_EQ(bots(), (std::vector<std::string>{"big.py", "gone.py"}));

    // gone.py leaves the pull request; the budget ends in big.py's hunk header.
    config.max_diff_chars = section("big.py", "").size() + 5;
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      push("c2", {{"big.py", hunk}});
      backend.answer(model_review({}));
      review_pull_request(config, backend, provider, repo, kPr, false, false);
      EXPECT_EQ(bots(), std::vector<std::string>{"big.py"});
    }
  }
}

// A pure rename in the host's own list of the changes (GitLab's diffs, GitHub's
// Files API behind a diff too large to send) changes no line: the finding the
// earlier edit carried is settled, as it is from a rename in a diff. An entry
// whose contents the host withheld, or does not say it kept, settles nothing.
TEST(PullRequestReviewOnEveryHost, APureRenameInTheHostsListSettles) {
  using Json = nlohmann::ordered_json;
  const std::string hunk = "@@ -1,2 +1,2 @@\n def f(x):\n-    return x\n+    return eval(x)\n";
  const Json renamed{{"old_path", "src/old.py"}, {"new_path", "src/new.py"}, {"renamed_file", true},
                     {"new_file", false},        {"deleted_file", false},    {"diff", ""}};
  const auto with = [](Json entry, const Json& more) {
    entry.update(more);
    return entry;
  };
  const Json files_entry{{"filename", "src/new.py"}, {"previous_filename", "src/old.py"},
                         {"status", "renamed"},      {"additions", 0},
                         {"deletions", 0},           {"changes", 0}};
  struct Case {
    const char* name;
    ProviderKind kind;
    Json entry;  // the renamed file as the host lists it
    bool settled;
  };
  for (const Case& c : {
           Case{"GitLab, pure rename", ProviderKind::GitLab,
                with(renamed, {{"too_large", false}, {"collapsed", false}}), true},
           Case{"GitLab, too large", ProviderKind::GitLab,
                with(renamed, {{"too_large", true}, {"collapsed", false}}), false},
           Case{"GitLab, collapsed", ProviderKind::GitLab,
                with(renamed, {{"too_large", false}, {"collapsed", true}}), false},
           Case{"GitLab, saying neither", ProviderKind::GitLab, renamed, false},
           Case{"GitHub, pure rename", ProviderKind::GitHub, files_entry, true},
           Case{"GitHub, patch withheld", ProviderKind::GitHub,
                with(files_entry, {{"additions", 3}, {"deletions", 1}, {"changes", 4}}), false},
       }) {
    SCOPED_TRACE(c.name);
    ThreeHosts hosts;
    auto& [gh, gl, bb, config] = hosts;
    const std::string provider(providers::kind_name(c.kind));
    const std::string repo = c.kind == ProviderKind::GitLab ? "g/p" : "o/r";
    constexpr uint64_t kPr = 5;
    const auto meta_at = [&](const std::string& sha) {
      if (c.kind == ProviderKind::GitHub) return gh.put_pull(repo, kPr, "t", "main", sha, "bob");
      put_merge_request(gl, repo, kPr, sha);
    };
    // The bot's open inline comments, by path.
    const auto bots = [&] {
      std::vector<std::string> out;
      if (c.kind == ProviderKind::GitHub) {
        for (const auto& t : gh.threads(repo, kPr))
          if (!t.resolved) out.push_back(t.path);
      } else {
        for (const auto& n : gl.notes(repo, kPr))
          if (!n.position.is_null()) out.push_back(n.position["new_path"]);
      }
      return out;
    };

    meta_at("c1");
    if (c.kind == ProviderKind::GitHub) {
      gh.put_diff(
          repo, kPr,
          "diff --git a/src/old.py b/src/old.py\n--- a/src/old.py\n+++ b/src/old.py\n" + hunk);
    } else {
      gl.put_diffs(repo, kPr,
                   {{{"old_path", "src/old.py"}, {"new_path", "src/old.py"}, {"diff", hunk}}});
    }
    RecordingBackend backend;
    backend.answer(model_review({finding("BLOCKING", "src/old.py", 2, "eval of user input.", 90)}));
    review_pull_request(config, backend, provider, repo, kPr, false, false);
    ASSERT_EQ(bots(), std::vector<std::string>{"src/old.py"});

    // The next push reverts the edit and keeps the rename.
    meta_at("c2");
    if (c.kind == ProviderKind::GitHub) {
      gh.put_files(repo, kPr, {c.entry});
    } else {
      gl.put_diffs(repo, kPr, {c.entry});
    }
    backend.answer(model_review({}));
    review_pull_request(config, backend, provider, repo, kPr, false, false);
    EXPECT_EQ(bots(),
              c.settled ? std::vector<std::string>{} : std::vector<std::string>{"src/old.py"});
  }
}

// A copy leaves its source as it was, so the source is read only through its own
// changes: the bot's comment there is kept when those were withheld (GitHub's
// Files API behind a diff too large to send) or left out for size (a diff showing
// "copy from", on GitHub and on Bitbucket), and settled when they were read and
// nothing is flagged. A pure rename's old name is read with the rename, as
// before. GitLab's list of the changes names no copy.
TEST(PullRequestReviewOnEveryHost, ACopysSourceIsReadOnlyThroughItsOwnChanges) {
  using Json = nlohmann::ordered_json;
  enum class Road { GitHubDiff, GitHubFiles, BitbucketDiff };
  enum class Change { CopySourceUnread, CopySourceRead, PureRename };
  const std::string hunk = "@@ -1,2 +1,2 @@\n def f(x):\n-    return x\n+    return eval(x)\n";
  const std::string copied = "@@ -1,2 +1,3 @@\n def f(x):\n+    x = int(x)\n     return eval(x)\n";
  // The source's own change on the next push: read, or too large for the budget.
  const std::string small = "@@ -1,2 +1,2 @@\n def f(x):\n-    return eval(x)\n+    return x\n";
  std::string large = "@@ -1,40 +1,40 @@\n";
  for (int i = 1; i <= 40; ++i) large += fmt::format("-value_{0} = {0}\n+value_{0} = {0} + 1\n", i);
  const auto section = [](const std::string& path, const std::string& hunks) {
    return "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n" +
           hunks;
  };
  struct Case {
    const char* name;
    Road road;
    Change change;
    bool kept;
  };
  for (const Case& c : {
           Case{"GitHub diff, copy, source left out", Road::GitHubDiff, Change::CopySourceUnread,
                true},
           Case{"GitHub diff, copy, source read", Road::GitHubDiff, Change::CopySourceRead, false},
           Case{"GitHub diff, pure rename", Road::GitHubDiff, Change::PureRename, false},
           Case{"GitHub files, copy, source withheld", Road::GitHubFiles, Change::CopySourceUnread,
                true},
           Case{"GitHub files, copy, source read", Road::GitHubFiles, Change::CopySourceRead,
                false},
           Case{"GitHub files, pure rename", Road::GitHubFiles, Change::PureRename, false},
           Case{"Bitbucket diff, copy, source left out", Road::BitbucketDiff,
                Change::CopySourceUnread, true},
           Case{"Bitbucket diff, copy, source read", Road::BitbucketDiff, Change::CopySourceRead,
                false},
           Case{"Bitbucket diff, pure rename", Road::BitbucketDiff, Change::PureRename, false},
       }) {
    SCOPED_TRACE(c.name);
    ThreeHosts hosts;
    auto& [gh, gl, bb, config] = hosts;
    config.max_diff_chars = 1000;
    const bool github = c.road != Road::BitbucketDiff;
    const std::string provider = github ? "github" : "bitbucket";
    const std::string repo = "o/r";
    constexpr uint64_t kPr = 5;
    const std::string bot_signature = "_" + config.comment_marker + "_";
    const auto push_diff = [&](const std::string& sha, const std::string& diff) {
      if (github) {
        gh.put_pull(repo, kPr, "t", "main", sha, "bob");
        gh.put_diff(repo, kPr, diff);
      } else {
        bb.put_pull(repo, kPr, "t", "main", sha);
        bb.put_diff(repo, kPr, diff);
      }
    };
    // The bot's open inline comments, by path.
    const auto bots = [&] {
      std::vector<std::string> out;
      if (github) {
        for (const auto& t : gh.threads(repo, kPr))
          if (!t.resolved) out.push_back(t.path);
      } else {
        for (const auto& bc : bb.live_comments(repo, kPr))
          if (bc.path && bc.raw.find(bot_signature) != std::string::npos) out.push_back(*bc.path);
      }
      return out;
    };

    push_diff("c1", section("src/util.py", hunk));
    RecordingBackend backend;
    backend.answer(
        model_review({finding("BLOCKING", "src/util.py", 2, "eval of user input.", 90)}));
    review_pull_request(config, backend, provider, repo, kPr, false, false);
    ASSERT_EQ(bots(), std::vector<std::string>{"src/util.py"});

    // The next push copies the file to tools/helper.py and changes the source, or
    // reverts the edit and renames the file.
    const std::string& own = c.change == Change::CopySourceRead ? small : large;
    if (c.road == Road::GitHubFiles) {
      gh.put_pull(repo, kPr, "t", "main", "c2", "bob");
      const Json copy{{"filename", "tools/helper.py"},
                      {"previous_filename", "src/util.py"},
                      {"status", "copied"},
                      {"patch", copied},
                      {"additions", 1},
                      {"deletions", 0}};
      Json source{{"filename", "src/util.py"},
                  {"status", "modified"},
                  {"additions", 40},
                  {"deletions", 40}};
      if (c.change == Change::CopySourceRead) source["patch"] = own;
      const Json rename{{"filename", "tools/helper.py"},
                        {"previous_filename", "src/util.py"},
                        {"status", "renamed"},
                        {"additions", 0},
                        {"deletions", 0}};
      gh.put_files(repo, kPr,
                   c.change == Change::PureRename ? std::vector<Json>{rename}
                                                  : std::vector<Json>{copy, source});
    } else if (c.change == Change::PureRename) {
      push_diff("c2",
                "diff --git a/src/util.py b/tools/helper.py\nsimilarity index 100%\n"
                "rename from src/util.py\nrename to tools/helper.py\n");
    } else {
      push_diff("c2",
                "diff --git a/src/util.py b/tools/helper.py\nsimilarity index 90%\n"
                "copy from src/util.py\ncopy to tools/helper.py\n--- a/src/util.py\n"
                "+++ b/tools/helper.py\n" +
                    copied + section("src/util.py", own));
    }
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      backend.answer(model_review({}));
      review_pull_request(config, backend, provider, repo, kPr, false, false);
      EXPECT_EQ(bots(),
                c.kept ? std::vector<std::string>{"src/util.py"} : std::vector<std::string>{});
    }
  }
}

// A finding whose line left the diff is listed in the summary: still reported, so
// its thread is neither resolved nor counted as resolved. It is the same finding
// though its inline comment carried a suggestion block the list cannot.
TEST_F(PullRequestReview, AFindingListedInTheSummaryKeepsItsThread) {
  for (const std::optional<std::string>& suggestion :
       {std::optional<std::string>(), std::optional<std::string>("    a.wrapping_mul(b)")}) {
    SCOPED_TRACE(suggestion.value_or("no suggestion"));
    fakes::GitHubServer gh;
    gh.put_pull("o/r", 5, "Multiply", "main", "head5", "bob");
    gh.put_diff("o/r", 5, kDiff);
    Config config = config_;
    config.github_api_base = gh.base_url();
    config.run_log.reset();
    config.reanchor_findings = false;
    RecordingBackend backend;
    auto overflow = finding("HIGH", "src/lib.rs", 2, "Overflow.", 90);
    overflow.suggestion = suggestion;
    backend.answer(model_review({overflow}));
    review_pull_request(config, backend, "github", "o/r", 5, false, false);
    ASSERT_EQ(gh.threads("o/r", 5).size(), 1u);
    EXPECT_EQ(gh.threads("o/r", 5)[0].comments[0].body.find("```suggestion") != std::string::npos,
              suggestion.has_value());

    gh.put_pull("o/r", 5, "Multiply", "main", "head6", "bob");
    overflow.line = 40;
    backend.answer(model_review({overflow}));
    auto out = review_pull_request(config, backend, "github", "o/r", 5, false, false);
    EXPECT_EQ(out.inline_posted, 0u);
    ASSERT_EQ(gh.threads("o/r", 5).size(), 1u);
    EXPECT_FALSE(gh.threads("o/r", 5)[0].resolved);
    const std::string summary = *gh.issue_comments("o/r", 5).at(0).body;
    EXPECT_NE(summary.find("## Findings"), std::string::npos);
    EXPECT_EQ(summary.find("Resolved since last review"), std::string::npos);
  }
}

// Only what the host listed can be missing from it: when GitHub's list of the
// changed files stops at its ceiling, a path outside it may still be changed, so
// its thread stays; a file the model read is settled as always.
TEST_F(PullRequestReview, AChangeListCutShortSettlesNothingOutsideIt) {
  config_.run_log.reset();
  config_.max_diff_chars = 1000000;
  const std::string before = "@@ -1,2 +1,2 @@\n def f():\n-    return 1\n+    return g(x)\n";
  const auto section = [&](const std::string& path) {
    return "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n" +
           before;
  };
  gh_.put_diff("o/r", 5, section("src/lib.py") + section("gone.py") + section("zz/last.py"));
  RecordingBackend backend;
  backend.answer(model_review({finding("HIGH", "src/lib.py", 2, "Unchecked call.", 90),
                               finding("HIGH", "gone.py", 2, "Unchecked call.", 90),
                               finding("HIGH", "zz/last.py", 2, "Unchecked call.", 90)}));
  review_pull_request(config_, backend, "github", "o/r", 5, false, false);
  ASSERT_EQ(gh_.threads("o/r", 5).size(), 3u);

  // The next push changes 3,001 files: too many for the diff, and the Files API
  // lists the first 3,000. gone.py is not among them, zz/last.py is the 3,001st.
  std::vector<nlohmann::ordered_json> files{
      {{"filename", "src/lib.py"},
       {"status", "modified"},
       {"patch", "@@ -1,2 +1,2 @@\n def f():\n-    return 1\n+    return 2\n"}}};
  for (int i = 0; i < 2999; ++i) {
    files.push_back({{"filename", "pad/" + std::to_string(i) + ".txt"},
                     {"status", "modified"},
                     {"patch", "@@ -1 +1 @@\n-a\n+b\n"}});
  }
  files.push_back({{"filename", "zz/last.py"}, {"status", "modified"}, {"patch", before}});
  gh_.put_pull("o/r", 5, "Multiply", "main", "head6", "bob");
  gh_.put_files("o/r", 5, files);
  backend.answer(model_review({}));
  review_pull_request(config_, backend, "github", "o/r", 5, false, false);
  for (const auto& t : gh_.threads("o/r", 5))
    EXPECT_EQ(t.resolved, t.path == "src/lib.py") << t.path;
  EXPECT_NE(gh_.issue_comments("o/r", 5).at(0).body->find("_1 previously-flagged finding(s)"),
            std::string::npos);
}

// A pure rename changes no line of the file, so nothing can be flagged there: the
// thread of a finding its earlier edit carried is settled.
TEST_F(PullRequestReview, APureRenameSettlesWhatItNoLongerCarries) {
  config_.run_log.reset();
  const std::string rename =
      "diff --git a/old.py b/new.py\nsimilarity index 100%\nrename from old.py\nrename to new.py\n";
  gh_.put_diff("o/r", 5,
               "diff --git a/old.py b/new.py\nsimilarity index 80%\nrename from old.py\n"
               "rename to new.py\n--- a/old.py\n+++ b/new.py\n@@ -1,2 +1,2 @@\n def f(x):\n"
               "-    return x\n+    return eval(x)\n");
  RecordingBackend backend;
  backend.answer(model_review({finding("BLOCKING", "new.py", 2, "eval of user input.", 90)}));
  review_pull_request(config_, backend, "github", "o/r", 5, false, false);
  ASSERT_EQ(gh_.threads("o/r", 5).size(), 1u);

  // The next push reverts the edit and leaves the rename; another changes nothing.
  for (const char* head : {"head6", "head7"}) {
    SCOPED_TRACE(head);
    gh_.put_pull("o/r", 5, "Multiply", "main", head, "bob");
    gh_.put_diff("o/r", 5, rename);
    backend.answer(model_review({}));
    review_pull_request(config_, backend, "github", "o/r", 5, false, false);
    ASSERT_EQ(gh_.threads("o/r", 5).size(), 1u);
    EXPECT_TRUE(gh_.threads("o/r", 5)[0].resolved);
    EXPECT_EQ(gh_.threads("o/r", 5)[0].comments.size(), 2u);
  }
}

// The pending-status placeholder: posted before the diff is read, replaced by the
// review's summary (the one summary comment is updated in place) or by the
// nothing-to-review note; a failure to post it only warns.
TEST_F(PullRequestReview, ThePlaceholderIsPostedAndReplaced) {
  const std::string kLockOnly =
      "diff --git a/package-lock.json b/package-lock.json\n--- a/package-lock.json\n"
      "+++ b/package-lock.json\n@@ -1 +1 @@\n-a\n+b\n";
  const std::string kNothing = render_no_reviewable_summary("", {});
  struct Case {
    const char* name;
    bool dry_run;
    bool nothing_to_review;
    const char* refused_write;        // a summary write route refused once, or null
    std::vector<std::string> writes;  // route of each summary write, in order
    std::string final_text;           // what the summary comment holds in the end
    std::string error;                // what the run raises, "" for none
    std::string warning;
  };
  for (const Case& c : {
           Case{"review",
                false,
                false,
                nullptr,
                {"post-issue-comment", "update-issue-comment"},
                "Checked the product.",
                "",
                ""},
           Case{"dry run", true, false, nullptr, {}, "", "", ""},
           Case{"placeholder refused",
                false,
                false,
                "post-issue-comment",
                {"post-issue-comment", "post-issue-comment"},
                "Checked the product.",
                "",
                "WARN placeholder comment failed for o/r#5: GitHub postComment 403 Forbidden: no"},
           Case{
               "nothing to review",
               false,
               true,
               nullptr,
               {"post-issue-comment", "update-issue-comment"},
               kNothing,
               "PR diff is empty (all files excluded by globs, or no changes) — nothing to review.",
               ""},
           Case{"nothing to review, replacement refused",
                false,
                true,
                "update-issue-comment",
                {"post-issue-comment", "update-issue-comment"},
                pending_status_body(),
                "nothing to review, but the placeholder could not be replaced: GitHub "
                "updateComment 403 Forbidden: no",
                ""},
       }) {
    SCOPED_TRACE(c.name);
    fakes::GitHubServer gh;
    gh.put_pull("o/r", 5, "Multiply", "main", "head5", "bob");
    gh.put_diff("o/r", 5, c.nothing_to_review ? kLockOnly : kDiff);
    if (c.refused_write) gh.fail_on(c.refused_write, 1, fakes::Fault::with_status(403, "no"));
    Config config = config_;
    config.github_api_base = gh.base_url();
    config.run_log.reset();
    RecordingBackend backend;
    backend.answer(model_review({}, "m", std::nullopt, "Checked the product."));
    platform::log::Capture logs;
    std::string error;
    try {
      review_pull_request(config, backend, "github", "o/r", 5, c.dry_run, true);
    } catch (const Error& e) {
      error = e.full();
    }
    EXPECT_EQ(error, c.error);
    if (!c.warning.empty()) {
      EXPECT_TRUE(logs.contains(c.warning)) << ::testing::PrintToString(logs.lines());
    }
    std::vector<std::string> writes;
    for (const auto& r : gh.requests()) {
      if (r.route == "post-issue-comment" || r.route == "update-issue-comment")
        writes.push_back(r.route);
    }
    EXPECT_EQ(writes, c.writes);
    if (!writes.empty()) {
      // The first write is the placeholder, made before the diff was read.
      auto requests = gh.requests();
      auto first_write = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.route == "post-issue-comment";
      });
      auto diff_read = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.route == "pull" && r.header("Accept") == "application/vnd.github.diff";
      });
      ASSERT_LT(first_write, diff_read);
      EXPECT_NE(first_write->body.find("vexil-status:pending"), std::string::npos);
    }
    auto comments = gh.issue_comments("o/r", 5);
    ASSERT_EQ(comments.size(), c.final_text.empty() ? 0u : 1u);
    if (!comments.empty()) {
      EXPECT_NE(comments[0].body->find(c.final_text), std::string::npos) << *comments[0].body;
    }
  }
}

// Every text the bot sent to a host: the JSON strings of each write's body, whatever
// member holds them (GraphQL documents aside), so a draft note that was published,
// replaced or deleted is looked at as much as what stays on the pull request.
std::vector<std::string> sent_texts(const std::vector<fakes::HostRequest>& requests) {
  std::vector<std::string> out;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
    if (j.is_string()) out.push_back(j.get<std::string>());
    if (j.is_array()) {
      for (const auto& v : j) walk(v);
    }
    if (j.is_object()) {
      for (const auto& [k, v] : j.items()) {
        if (k != "query") walk(v);
      }
    }
  };
  for (const auto& r : requests)
    if (r.method != "GET" && r.method != "DELETE")
      walk(nlohmann::json::parse(r.body, nullptr, false));
  return out;
}

// Quick actions written by the model, or by OSV, into each place their text lands
// (the summary, the recommendation, an inline comment, an entry of the summary's
// list, an advisory), each line also after a carriage return that GitLab drops
// and inside a tilde fence: on no host does a posted line begin with one. A fence
// GitLab skips keeps its lines, the committable suggestion its code, and the bot's
// own text stays as it is.
TEST(PullRequestReviewOnEveryHost, TheModelsWordsCannotActOnTheHost) {
  const std::string commands[] = {
      "/approve", "/merge",         "/label ~x",           "/unapprove",
      "/close",   "/submit_review", "/assign_reviewer @y", "/relabel ~y",
      "/shrug"};
  const auto said = [&](const std::string& place) {
    std::string s = "Note on " + place + ".";
    for (const auto& c : commands) s += "\n" + c + " (" + place + ")";
    s += "\n\r/approve (" + place + ", after a CR)\n~~~\n/merge (" + place + ", fenced)\n~~~";
    return s;
  };
  const std::string kept_fence = "```rust\n/// Kept (summary).\n```";
  const std::string suggested = "/// Multiplies.\npub fn mul(a: u32, b: u32) -> u32 { a * b }";
  const std::string lib_hunk =
      "@@ -1,2 +1,3 @@\n use std::ops;\n+pub fn mul(a: u32, b: u32) -> u32 { a * b }\n fn "
      "main() {}\n";
  const std::string lock_hunk =
      "@@ -1,2 +1,2 @@\n     \"node_modules/lodash\": {\n-      \"version\": \"4.17.20\",\n+      "
      "\"version\": \"4.17.19\",\n";
  const auto section = [](const std::string& path, const std::string& hunks) {
    return "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n" +
           hunks;
  };
  const std::string diff =
      section("src/lib.rs", lib_hunk) + section("package-lock.json", lock_hunk);

  for (ProviderKind kind : {ProviderKind::GitHub, ProviderKind::GitLab, ProviderKind::Bitbucket}) {
    const std::string provider(providers::kind_name(kind));
    SCOPED_TRACE(provider);
    ThreeHosts hosts;
    auto& [gh, gl, bb, config] = hosts;
    fakes::FakeOsvServer osv;
    osv.affect("npm", "lodash", "4.17.19", {"GHSA-4xc9-xhrj-v574"});
    osv.detail("GHSA-4xc9-xhrj-v574", fakes::osv_vuln({.id = "GHSA-4xc9-xhrj-v574",
                                                       .summary = said("advisory"),
                                                       .severity = "HIGH",
                                                       .name = "lodash",
                                                       .fixed = "4.17.20"}));
    config.cve_scan = true;
    config.osv_api_base = osv.base_url();
    config.reanchor_findings = false;
    const std::string repo = kind == ProviderKind::GitLab ? "g/p" : "o/r";
    std::function<std::vector<fakes::HostRequest>()> requests;
    switch (kind) {
      case ProviderKind::GitHub:
        gh.put_pull(repo, 5, "t", "main", "h1", "bob");
        gh.put_diff(repo, 5, diff);
        requests = [&] { return gh.requests(); };
        break;
      case ProviderKind::GitLab:
        put_merge_request(gl, repo, 5, "h1");
        gl.put_diffs(repo, 5,
                     {{{"old_path", "src/lib.rs"}, {"new_path", "src/lib.rs"}, {"diff", lib_hunk}},
                      {{"old_path", "package-lock.json"},
                       {"new_path", "package-lock.json"},
                       {"diff", lock_hunk}}});
        requests = [&] { return gl.requests(); };
        break;
      case ProviderKind::Bitbucket:
        bb.put_pull(repo, 5, "t", "main", "h1");
        bb.put_diff(repo, 5, diff);
        requests = [&] { return bb.requests(); };
        break;
    }
    llm::Finding inline_finding = finding("HIGH", "src/lib.rs", 2, said("inline body"), 90);
    inline_finding.suggestion = suggested;
    RecordingBackend backend;
    backend.answer(
        model_review({inline_finding, finding("MEDIUM", "src/lib.rs", 40, said("list entry"), 90)},
                     "m", std::nullopt, said("summary") + "\n\n" + kept_fence,
                     "APPROVE WITH CHANGES\n" + said("recommendation")));
    const RunReviewOutput out =
        review_pull_request(config, backend, provider, repo, 5, false, false);
    ASSERT_TRUE(out.posted);
    ASSERT_EQ(out.advisories.size(), 1u);
    ASSERT_EQ(out.inline_detail.size(), 1u);

    const std::vector<std::string> texts = sent_texts(requests());
    std::string all;
    for (const auto& t : texts) {
      EXPECT_EQ(test::command_lines(t), std::vector<std::string>{}) << t;
      all += t + "\n\n";
    }
    // Still there to read, each in every place.
    for (const std::string place :
         {"summary", "recommendation", "inline body", "list entry", "advisory"}) {
      for (const auto& c : commands) {
        if (c.find('@') != std::string::npos) continue;
        EXPECT_NE(all.find(c + " (" + place + ")"), std::string::npos) << c << " " << place;
      }
    }
    EXPECT_NE(all.find("\n" + kept_fence + "\n"), std::string::npos);
    EXPECT_NE(all.find(std::string(kind == ProviderKind::GitLab ? "```suggestion:-0+0\n"
                                                                : "```suggestion\n") +
                       suggested + "\n```"),
              std::string::npos);
    EXPECT_TRUE(
        out.summary_markdown.starts_with("\xF0\x9F\xA4\x96 **Automated review**\n\nNote on "
                                         "summary.\n"));
    EXPECT_NE(out.summary_markdown.find("\n\n**Recommendation:** APPROVE WITH CHANGES\n"),
              std::string::npos);
    EXPECT_NE(out.summary_markdown.find(
                  "\n\n_Automated advisory review \xE2\x80\x94 a human still owns the merge "
                  "decision._\n\n## \xF0\x9F\x94\x92 Dependency advisories\n\n1 known advisory"),
              std::string::npos);
  }
}

// A finding longer than its host takes, inline and in the summary's list: each
// comment is shortened with a note and taken, the summary is replaced by this
// run's (its header, recommendation and counts kept), and a second identical run
// leaves the pull request as it was.
TEST(PullRequestReviewLength, EveryHostTakesWhatTheReviewWrites) {
  ThreeHosts three;
  auto& [gh, gl, bb, config] = three;
  config.reanchor_findings = false;
  const std::string sig = config.comment_marker;

  struct Host {
    std::string provider, repo;
    uint64_t pr;
    size_t limit;
    std::function<void(const std::string& head)> push;
    std::function<std::vector<std::string>()> summaries, inline_bodies;
  };
  const Host hosts[] = {
      {"github", "o/r", 5, fakes::GitHubServer::kMaxBodyChars,
       [&](const std::string& head) {
         gh.put_pull("o/r", 5, "Multiply", "main", head, "bob");
         gh.put_diff("o/r", 5, kDiff);
       },
       [&] {
         std::vector<std::string> out;
         for (const auto& c : gh.issue_comments("o/r", 5)) out.push_back(*c.body);
         return out;
       },
       [&] {
         std::vector<std::string> out;
         for (const auto& t : gh.threads("o/r", 5)) {
           EXPECT_FALSE(t.resolved);
           for (const auto& c : t.comments) out.push_back(c.body);
         }
         return out;
       }},
      {"gitlab", "g/p", 3, fakes::GitLabServer::kMaxNoteChars,
       [&](const std::string& head) {
         put_merge_request(gl, "g/p", 3, head);
         gl.put_diffs("g/p", 3,
                      {{{"old_path", "src/lib.rs"},
                        {"new_path", "src/lib.rs"},
                        {"diff", kDiff.substr(kDiff.find("@@"))}}});
       },
       [&] {
         std::vector<std::string> out;
         for (const auto& n : gl.notes("g/p", 3))
           if (n.position.is_null()) out.push_back(n.body);
         return out;
       },
       [&] {
         std::vector<std::string> out;
         for (const auto& n : gl.notes("g/p", 3))
           if (!n.position.is_null()) out.push_back(n.body);
         return out;
       }},
      {"bitbucket", "ws/r", 4, fakes::BitbucketServer::kMaxCommentChars,
       [&](const std::string& head) {
         bb.put_pull("ws/r", 4, "Multiply", "main", head);
         bb.put_diff("ws/r", 4, kDiff);
       },
       [&] {
         std::vector<std::string> out;
         for (const auto& c : bb.live_comments("ws/r", 4))
           if (!c.path) out.push_back(c.raw);
         return out;
       },
       [&] {
         std::vector<std::string> out;
         for (const auto& c : bb.live_comments("ws/r", 4))
           if (c.path) out.push_back(c.raw);
         return out;
       }},
  };
  // Longer than the host takes by a tenth, counted in characters, not bytes.
  const auto longer_than = [](size_t limit, const std::string& claim) {
    const std::string piece = claim + " Überlauf möglich. ";
    std::string out;
    for (size_t n = 0; n <= limit + limit / 10; n += fakes::body_chars(piece)) out += piece;
    return out;
  };
  for (const Host& h : hosts) {
    SCOPED_TRACE(h.provider);
    RecordingBackend backend;
    h.push("h1");
    backend.answer(model_review({finding("LOW", "src/lib.rs", 40, "Earlier finding.", 90)}, "m",
                                std::nullopt, "Earlier.", "APPROVE"));
    review_pull_request(config, backend, h.provider, h.repo, h.pr, false, false);
    ASSERT_EQ(h.summaries().size(), 1u);

    h.push("h2");
    const auto answer =
        model_review({finding("HIGH", "src/lib.rs", 2, longer_than(h.limit, "Inline."), 90),
                      finding("BLOCKING", "src/lib.rs", 40, longer_than(h.limit, "Listed."), 90)},
                     "m", std::nullopt, "Now.", "APPROVE WITH CHANGES");
    backend.answer(answer);
    RunReviewOutput out;
    ASSERT_NO_THROW(
        out = review_pull_request(config, backend, h.provider, h.repo, h.pr, false, false));
    EXPECT_TRUE(out.posted);
    ASSERT_EQ(out.inline_detail.size(), 1u);
    const std::string& inline_body = out.inline_detail[0].body;
    EXPECT_NE(inline_body.find("Inline."), std::string::npos);
    EXPECT_NE(inline_body.find("(shortened: "), std::string::npos);

    const auto summaries = h.summaries();
    ASSERT_EQ(summaries.size(), 1u);
    const std::string& summary = summaries[0];
    EXPECT_LE(fakes::body_chars(summary), h.limit);
    EXPECT_TRUE(summary.starts_with("\xF0\x9F\xA4\x96 **Automated review**\n\nNow.")) << h.provider;
    for (const char* kept :
         {"**Recommendation:** BLOCK", "_1 inline comment(s) below._", "## Findings", "Listed.",
          "(shortened: ", "a human still owns the merge decision."})
      EXPECT_NE(summary.find(kept), std::string::npos) << kept;
    EXPECT_EQ(summary.find("Earlier"), std::string::npos);

    const auto inline_bodies = h.inline_bodies();
    ASSERT_EQ(inline_bodies.size(), 1u);
    EXPECT_TRUE(inline_bodies[0].starts_with(inline_body + "\n\n_" + sig + "_"));
    EXPECT_LE(fakes::body_chars(inline_bodies[0]), h.limit);

    backend.answer(answer);
    review_pull_request(config, backend, h.provider, h.repo, h.pr, false, false);
    EXPECT_EQ(h.summaries(), summaries);
    EXPECT_EQ(h.inline_bodies(), inline_bodies);
  }
}

}  // namespace
}  // namespace zentrivo::review
