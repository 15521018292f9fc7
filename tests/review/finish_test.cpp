#include "review/finish.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "fake_backend.hpp"
#include "finding_builders.hpp"
#include "platform/env.hpp"
#include "platform/log.hpp"
#include "providers/mod.hpp"
#include "review/local.hpp"
#include "test_paths.hpp"

namespace zentrivo::review {
namespace {

using testing::finding;
using testing::ScriptedBackend;

// src/app.rs: new-side lines 1-8; lib/util.py: a new file of 3 lines.
constexpr std::string_view kDiff =
    "diff --git a/src/app.rs b/src/app.rs\n"
    "--- a/src/app.rs\n"
    "+++ b/src/app.rs\n"
    "@@ -1,4 +1,8 @@\n"
    " fn main() {\n"
    "-    let x = 1;\n"
    "+    let total = compute(items);\n"
    "+    let    label = format!(\"{}\", total);\n"
    "+\n"
    "+    println!(\"{}\", label);\n"
    "     run();\n"
    " }\n"
    "+// end\n"
    "diff --git a/lib/util.py b/lib/util.py\n"
    "new file mode 100644\n"
    "--- /dev/null\n"
    "+++ b/lib/util.py\n"
    "@@ -0,0 +1,3 @@\n"
    "+def load(path):\n"
    "+    return open(path).read()\n"
    "+\n";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares with a golden file; ZENTRIVO_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& name, const std::string& actual) {
  const auto path = std::filesystem::path(ZENTRIVO_TESTDATA) / "review" / name;
  if (!platform::get_env("ZENTRIVO_UPDATE_GOLDEN").value_or("").empty()) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, read_file(path)) << "golden " << path;
}

std::string describe(const FinishedReview& r) {
  json::Ordered out;
  out["recommendation"] = r.recommendation;
  json::Ordered comments = json::Ordered::array();
  for (const auto& c : r.comments) {
    json::Ordered j;
    j["path"] = c.path;
    j["line"] = c.line;
    if (c.start_line) j["start_line"] = *c.start_line;
    j["body"] = c.body;
    comments.push_back(j);
  }
  out["comments"] = comments;
  json::Ordered findings = json::Ordered::array();
  for (const auto& f : r.findings) findings.push_back(f.serialize());
  out["findings"] = findings;
  auto lines = [](const std::vector<std::optional<uint64_t>>& v) {
    json::Ordered a = json::Ordered::array();
    for (const auto& l : v) a.push_back(l ? json::Ordered(*l) : json::Ordered());
    return a;
  };
  out["anchored_lines"] = lines(r.anchored_lines);
  out["typed_lines"] = lines(r.typed_lines);
  out["funnel"] = r.funnel.to_json();
  return json::pretty(out) + "\n";
}

TEST(FinishReview, GithubPullRequest) {
  Config config;
  config.min_confidence = 50;
  ScriptedBackend backend;
  PrMeta meta;
  meta.repo = "o/r";
  meta.pr = 12;

  llm::Review merged;
  merged.summary = "  Adds a totals line.  ";
  merged.recommendation = "approve";
  auto typed_off = finding("HIGH", "src/app.rs", 3, "`compute` borrows `items` mutably.", 90);
  typed_off.existing_code = "let total = compute(items);";
  typed_off.suggestion = "let total = compute(&items);";
  typed_off.end_line = 40;  // a model-sent end line never survives
  auto pasted = finding("MEDIUM", "src/app.rs", 99, "Label printed twice.", 70);
  pasted.existing_code =
      "+    let label = format!(\"{}\", total);\n+\n+    println!(\"{}\", label);\n";
  pasted.suggestion = "println!(\"once\");";
  auto blank = finding("LOW", "src/app.rs", 4, "The `label` binding could be inlined.", 60);
  blank.suggestion = "x";
  auto no_quote = finding("blocking", "lib/util.py", 2, "File handle is never closed.");
  auto missing = finding("MEDIUM", "missing.rs", 1, "Not in this diff.", 55);
  auto no_line = finding("LOW", "src/app.rs", std::nullopt, "General remark.", 80);
  auto unsure = finding("HIGH", "src/app.rs", 2, "Maybe wrong.", 10);
  merged.findings = {typed_off, pasted, blank, no_quote, missing, no_line, unsure};

  // The critique keeps everything but drops the quotes; they come back from the
  // proposed findings.
  json::Ordered answer = json::Ordered::array();
  for (auto f : merged.findings) {
    f.existing_code.reset();
    answer.push_back(f.serialize());
  }
  backend.answer("Kept:\n" + json::compact(answer));

  std::vector<llm::Finding> hygiene = {
      finding("LOW", "dist/app.min.js", std::nullopt, "Large generated file.")};
  FinishedReview r = finish_review(
      hygiene, config, backend, providers::capabilities(ProviderKind::GitHub), meta, kDiff, merged);
  EXPECT_EQ(backend.complete_calls.size(), 1u);
  expect_golden("github_pr.summary.md", render_summary(r.summary));
  expect_golden("github_pr.json", describe(r));
}

TEST(FinishReview, GitlabDemotionCollapseAndCap) {
  Config config;
  config.self_critique = false;
  config.max_findings = 3;
  ScriptedBackend backend;
  PrMeta meta;
  meta.repo = "group/project";
  meta.pr = 5;
  meta.ci_status = "- build: success\n- test: success";

  llm::Review merged;
  merged.summary = "Refactor.";
  merged.recommendation = "APPROVE";
  auto build = finding("HIGH", "src/app.rs", 2, "This breaks the build on stable.", 95);
  build.suggestion = "let total = compute(&items);";
  merged.findings = {build};
  for (const char* file : {"a.rs", "b.rs", "c.rs"}) {
    merged.findings.push_back(
        finding("MEDIUM", file, 1, "Missing `docs` for line 1 of this module.", 40));
  }
  merged.findings.push_back(finding("LOW", "src/app.rs", 8, "Trailing comment.", 30));
  merged.findings.push_back(finding("LOW", "lib/util.py", 1, "Add a type hint.", 20));

  platform::log::Capture cap;
  FinishedReview r = finish_review(
      {}, config, backend, providers::capabilities(ProviderKind::GitLab), meta, kDiff, merged);
  EXPECT_TRUE(backend.complete_calls.empty());
  EXPECT_TRUE(cap.contains("WARN demoting a HIGH finding on src/app.rs to LOW"));
  EXPECT_TRUE(cap.contains("WARN collapsed 3 findings that make the same claim"));
  expect_golden("gitlab_collapse.summary.md", render_summary(r.summary));
  expect_golden("gitlab_collapse.json", describe(r));
}

// Deterministic stages only: no critique call.
class FinishReviewRules : public ::testing::Test {
 protected:
  FinishReviewRules() { config.self_critique = false; }
  ScriptedBackend backend;
  PrMeta meta;
  Config config;
  llm::Review merged;
};

TEST_F(FinishReviewRules, ConfidenceFloorAndCapEdges) {
  config.min_confidence = 70;
  merged.recommendation = "APPROVE";
  merged.findings = {finding("LOW", "x", 1, "69", 69), finding("LOW", "x", 1, "70", 70),
                     finding("LOW", "x", 1, "none")};
  auto r = finish_review({finding("BLOCKING", "h", std::nullopt, "hygiene", 0)}, config, backend,
                         LOCAL_CAPABILITIES, meta, "", merged);
  std::vector<std::string> bodies;
  for (const auto& f : r.findings) bodies.push_back(f.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"hygiene", "70", "none"}));
  EXPECT_EQ(r.funnel.after_confidence, 2u);
  EXPECT_EQ(r.funnel.hygiene_added, 1u);

  // A cap of 0 keeps nothing, but the verdict still counts what it dropped.
  config.max_findings = 0;
  r = finish_review({finding("BLOCKING", "h", std::nullopt, "hygiene")}, config, backend,
                    LOCAL_CAPABILITIES, meta, "", merged);
  EXPECT_TRUE(r.findings.empty());
  EXPECT_TRUE(r.comments.empty());
  EXPECT_EQ(r.recommendation, "BLOCK");
  EXPECT_NE(render_summary(r.summary).find("\n\nNo blocking issues found."), std::string::npos);
}

TEST_F(FinishReviewRules, HostileModelOutputNeverBreaksIt) {
  config.max_findings = 100000;
  merged.summary = "\xFF\xFE broken \xC3";
  merged.recommendation = "\xFF";
  for (uint64_t i = 0; i < 10000; ++i) {
    auto f = finding(i % 2 ? "H\xFFIGH" : "", i % 3 ? "src/app.rs" : "\xFF.rs",
                     i % 5 ? std::optional<uint64_t>(i * 977) : std::nullopt,
                     i % 7 ? "body " + std::to_string(i) : "");
    if (i % 4 == 0) f.existing_code = i % 8 ? "}" : "\n\n";
    if (i % 6 == 0) f.suggestion = "```\n}\n```\n```";
    if (i == 1) f.line = 0;
    if (i == 2) f.line = UINT64_MAX;
    merged.findings.push_back(std::move(f));
  }
  FinishedReview r = finish_review(
      {}, config, backend, providers::capabilities(ProviderKind::GitHub), meta, kDiff, merged);
  EXPECT_EQ(r.findings.size(), r.anchored_lines.size());
  EXPECT_EQ(r.findings.size(), r.typed_lines.size());
  EXPECT_EQ(r.funnel.anchored + r.funnel.unanchored, r.findings.size());
  EXPECT_EQ(r.funnel.anchored, r.comments.size());
  for (const auto& c : r.comments) EXPECT_EQ(c.body.find("```suggestion"), std::string::npos);
}

}  // namespace
}  // namespace zentrivo::review
