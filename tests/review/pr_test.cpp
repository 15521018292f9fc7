#include "review/pr.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fakes/github_server.hpp"
#include "llm/chat.hpp"
#include "platform/log.hpp"
#include "review/fake_backend.hpp"
#include "review/finding_builders.hpp"
#include "review/nothing_to_review.hpp"
#include "review/render.hpp"
#include "review/request.hpp"

namespace zentrivo::review {
namespace {

using testing::finding;
using testing::model_review;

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
  EXPECT_EQ(reviewed_paths(diff), (std::vector<std::string>{"src/a.rs", "src/b.rs"}));
}

TEST(DiffTouchesRepoConfig, OnlyTheRootFileCounts) {
  for (const char* d : {"--- a/.vexil.toml\n", "x\n+++ b/.vexil.toml\r\n",
                        "rename from .vexil.toml", "rename to .vexil.toml\n"})
    EXPECT_TRUE(diff_touches_repo_config(d)) << d;
  for (const char* d : {"", "+++ b/sub/.vexil.toml\n", "+++ b/.vexil.toml.bak\n",
                        " +++ b/.vexil.toml\n", "+# +++ b/.vexil.toml\n"})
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
  Config config_;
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
    EXPECT_EQ(e.full(), "GitHub listComments 500 Internal Server Error: {\"message\":\"boom\"}");
    EXPECT_FALSE(e.output().posted);
    EXPECT_FALSE(e.output().comment_url);
    EXPECT_EQ(e.output().findings, 1u);
    EXPECT_EQ(e.output().inline_posted, 1u);
  }
  auto line = only_log_line();
  EXPECT_EQ(line["posted"], false);
  EXPECT_EQ(line["dry_run"], false);
  EXPECT_EQ(line["findings"].size(), 1u);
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

}  // namespace
}  // namespace zentrivo::review
