/*
 * Runs dependency scans against a fake OSV server and checks what becomes of the result. A scan
 * takes a diff and the review settings and returns a status with advisories; those become a
 * summary section or, when no source change is left to review, a whole review output made without
 * a model. That output exists only if there is an advisory or a hygiene finding, and its
 * recommendation depends on both. The fake server has to exist before its base URL is copied into
 * the config.
 */
#include "review/dependency_scan.hpp"

#include <gtest/gtest.h>

#include "deps/advisory.hpp"
#include "fakes/osv_server.hpp"
#include "review/finding_builders.hpp"

namespace zentrivo::review {
namespace {

using testing::finding;

// The package name stands on a context line and only the version line changes, so the scan has to
// read unchanged lines too. The new version is 4.17.19, and the fix the scan reports, 4.17.20, is
// the one being removed.
const std::string kLockDiff =
    "diff --git a/package-lock.json b/package-lock.json\n--- a/package-lock.json\n"
    "+++ b/package-lock.json\n@@ -1,2 +1,2 @@\n     \"node_modules/lodash\": {\n"
    "-      \"version\": \"4.17.20\",\n+      \"version\": \"4.17.19\",\n";

// No fixed version is set, which the summary has to say in words and the JSON as null.
deps::DepAdvisory lodash_advisory() {
  return deps::DepAdvisory{.ecosystem = "npm",
                           .package = "lodash",
                           .version = "4.17.19",
                           .id = "GHSA-p6mc-m468-83gw",
                           .summary = "Prototype Pollution in lodash",
                           .severity = "HIGH",
                           .fixed = std::nullopt,
                           .url = deps::advisory_url("GHSA-p6mc-m468-83gw")};
}

TEST(DependencyScan, RunsOnTheReviewSettings) {
  fakes::FakeOsvServer osv;
  fakes::affect_lodash(osv);
  Config config;
  config.osv_api_base = osv.base_url();
  config.cve_max_packages = 7;
  EXPECT_EQ(scan_options(config).max_packages, 7u);
  http::Client client;

  auto r = scan_dependencies(client, config, kLockDiff, "o/r", 5);
  EXPECT_EQ(r.status, deps::ScanStatus::Complete);
  ASSERT_EQ(r.advisories.size(), 1u);
  EXPECT_EQ(r.advisories[0].fixed, "4.17.20");

  // A repository that switched the scan off sends nothing.
  config.cve_scan = false;
  // Taken after the first scan, which sent its own requests. The second scan differs only in the
  // switch, so the count must stay still.
  size_t before = osv.request_count();
  r = scan_dependencies(client, config, kLockDiff, "o/r", 5);
  EXPECT_EQ(r.status, deps::ScanStatus::Disabled);
  EXPECT_EQ(osv.request_count(), before);
}

TEST(DependencyScan, SummaryGetsTheSectionOnlyWithAdvisories) {
  std::vector<SummarySection> sections;
  append_advisories(sections, {{}, deps::ScanStatus::Complete});
  EXPECT_TRUE(sections.empty());
  append_advisories(sections, {{lodash_advisory()}, deps::ScanStatus::Complete});
  ASSERT_EQ(sections.size(), 1u);
  // The list is not marked whole, unlike the table and the diagram of the change map.
  EXPECT_FALSE(sections[0].whole);
  EXPECT_EQ(sections[0].text,
            "## \xF0\x9F\x94\x92 Dependency advisories\n\n1 known advisory in dependencies "
            "added or bumped by this PR:\n\n- **npm** `lodash@4.17.19` \xE2\x80\x94 "
            "[GHSA-p6mc-m468-83gw](https://osv.dev/vulnerability/GHSA-p6mc-m468-83gw) (HIGH) "
            "\xE2\x80\x94 Prototype Pollution in lodash. No fixed version listed.");
}

// A Cargo.lock entry of the pull request whose name holds a link, a mention and an
// image: the summary shows the name as the lockfile wrote it, as text.
TEST(DependencyScan, LockfileTextStaysTextInTheSummary) {
  const std::string name =
      "`foo` [click me](https://evil.example/x) @everyone ![p](https://evil.example/p.png) `";
  fakes::FakeOsvServer osv;
  osv.affect("crates.io", name, "1.0.0", {"RUSTSEC-2024-0001"});
  Config config;
  config.osv_api_base = osv.base_url();
  http::Client client;
  auto scan = scan_dependencies(client, config,
                                "diff --git a/Cargo.lock b/Cargo.lock\n--- a/Cargo.lock\n+++ "
                                "b/Cargo.lock\n@@ -0,0 +1,3 @@\n+[[package]]\n+name = \"" +
                                    name + "\"\n+version = \"1.0.0\"\n",
                                "o/r", 5);
  std::vector<SummarySection> sections;
  append_advisories(sections, scan);
  ASSERT_EQ(sections.size(), 1u);
  const std::string& summary = sections[0].text;
  // The name holds single backticks, so the span is fenced with two, and a space keeps its first
  // backtick apart from the fence. Inside a code span Markdown shows link and image syntax as
  // plain text. The version sits in the same span.
  EXPECT_NE(summary.find("\n- **crates.io** `` `foo` [click me](https://evil.example/x) "
                         "@everyone ![p](https://evil.example/p.png) "
                         "`@1.0.0 `` \xE2\x80\x94 [RUSTSEC-2024-0001]("),
            std::string::npos)
      << summary;
}

TEST(AdvisoryOnlyReview, NothingDeterministicLeavesNothing) {
  Config config;
  // A completed scan with no advisories and no hygiene findings gives an empty result, not an
  // approving review.
  EXPECT_FALSE(
      advisory_only_review(config, "github", "o/r", 1, {{}, deps::ScanStatus::Complete}, {}));
}

TEST(AdvisoryOnlyReview, AdvisoriesAlone) {
  Config config;
  config.model = "vendor/model-x";
  auto r = advisory_only_review(config, "gitlab", "g/p", 9,
                                {{lodash_advisory()}, deps::ScanStatus::Complete}, {});
  ASSERT_TRUE(r);
  const RunReviewOutput& out = r->output;
  EXPECT_EQ(out.provider, "gitlab");
  EXPECT_EQ(out.repo, "g/p");
  EXPECT_EQ(out.pr, 9u);
  EXPECT_EQ(out.model, "vendor/model-x");
  // The advisory alone raises this above APPROVE, since there are no findings.
  EXPECT_EQ(out.recommendation, "APPROVE WITH CHANGES");
  EXPECT_EQ(out.findings, 0u);
  EXPECT_EQ(out.inline_posted, 0u);
  EXPECT_FALSE(out.posted);
  // The model name is copied from the config, but no model was called, so there is no usage to
  // report.
  EXPECT_FALSE(out.usage);
  EXPECT_EQ(out.advisory_scan, deps::ScanStatus::Complete);
  EXPECT_EQ(out.summary_markdown,
            "\xF0\x9F\xA4\x96 **Automated review**\n\nNo reviewable source changes (all files "
            "excluded by filters).\n\n## \xF0\x9F\x94\x92 Dependency advisories\n\n1 known "
            "advisory in dependencies added or bumped by this PR:\n\n- **npm** `lodash@4.17.19` "
            "\xE2\x80\x94 [GHSA-p6mc-m468-83gw](https://osv.dev/vulnerability/GHSA-p6mc-m468-83gw)"
            " (HIGH) \xE2\x80\x94 Prototype Pollution in lodash. No fixed version listed.\n\n"
            "_Automated advisory review \xE2\x80\x94 a human still owns the merge decision._");
  auto doc = out.serialize();
  // Compared as compact text, so the order of the keys is pinned as well as their values.
  EXPECT_EQ(json::compact(doc["advisories"]),
            R"([{"ecosystem":"npm","package":"lodash","version":"4.17.19",)"
            R"("id":"GHSA-p6mc-m468-83gw","summary":"Prototype Pollution in lodash",)"
            R"("severity":"HIGH","fixed":null,)"
            R"("url":"https://osv.dev/vulnerability/GHSA-p6mc-m468-83gw"}])");
  EXPECT_EQ(doc["advisoryScan"], "complete");
  EXPECT_EQ(r->funnel.hygiene_added, 0u);
  EXPECT_EQ(r->funnel.posted_findings, 0u);

  // Advisories past the list are counted in the summary and carried to the gate.
  r = advisory_only_review(config, "gitlab", "g/p", 9,
                           {{lodash_advisory()}, deps::ScanStatus::Complete, {.unlisted = 3}}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output.advisories.size(), 1u);
  EXPECT_EQ(r->output.advisories_unlisted, 3u);
  EXPECT_NE(r->output.summary_markdown.find("\n\n4 known advisories in dependencies"),
            std::string::npos);
  EXPECT_NE(r->output.summary_markdown.find("\n\n3 more advisories not listed here."),
            std::string::npos);
}

TEST(AdvisoryOnlyReview, HygieneFindingsFloorTheRecommendation) {
  Config config;
  struct Case {
    const char* severity;
    bool advisories;
    const char* want;
  };
  // Advisories lift APPROVE to APPROVE WITH CHANGES but do not soften a BLOCK; a MEDIUM finding
  // reaches the middle level without them.
  const Case cases[] = {
      {"LOW", false, "APPROVE"},
      {"MEDIUM", false, "APPROVE WITH CHANGES"},
      {"LOW", true, "APPROVE WITH CHANGES"},
      {"BLOCKING", true, "BLOCK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.severity) + (c.advisories ? " with advisories" : ""));
    // The two statuses differ from Complete, which shows that the scan's own status is passed
    // through to the output.
    deps::ScanResult scan{{}, deps::ScanStatus::NoLockfiles};
    if (c.advisories) scan = {{lodash_advisory()}, deps::ScanStatus::Truncated};
    auto r = advisory_only_review(config, "github", "o/r", 1, scan,
                                  {finding(c.severity, "big.bin", std::nullopt, "Large file")});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->output.recommendation, c.want);
    EXPECT_EQ(r->output.findings, 1u);
    EXPECT_EQ(r->output.findings_detail.at(0).file, "big.bin");
    EXPECT_EQ(r->output.advisory_scan, scan.status);
    EXPECT_EQ(r->funnel.hygiene_added, 1u);
    EXPECT_EQ(r->funnel.after_collapse, 1u);
    EXPECT_EQ(r->funnel.posted_findings, 1u);
    // The finding names a file but no line, so it counts as unanchored.
    EXPECT_EQ(r->funnel.unanchored, 1u);
    EXPECT_EQ(r->funnel.anchored, 0u);
    EXPECT_TRUE(r->funnel.sample_agreement.empty());
    EXPECT_NE(r->output.summary_markdown.find("## Findings\n- "), std::string::npos);
    // Checks both directions: the section must be there with advisories and absent when only
    // hygiene findings exist.
    EXPECT_EQ(r->output.summary_markdown.find("Dependency advisories") != std::string::npos,
              c.advisories);
  }
}

}  // namespace
}  // namespace zentrivo::review
