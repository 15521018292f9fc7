#include "review/pr.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "fakes/github_server.hpp"
#include "llm/chat.hpp"
#include "review/fake_backend.hpp"
#include "review/finding_builders.hpp"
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
    auto out = review_pull_request(config_, backend, "github", "o/r", 5, true);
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
  auto out = review_pull_request(config_, backend, "github", "o/r", 5, true);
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
  EXPECT_THROW(review_pull_request(config_, backend, "github", "o/r", 5, true), Error);
  gh_.fail("pull", fakes::Fault::with_status(502, "bad gateway"));
  EXPECT_THROW(review_pull_request(config_, backend, "github", "o/r", 5, true), Error);
  EXPECT_FALSE(std::filesystem::exists(log_));
}

}  // namespace
}  // namespace zentrivo::review
