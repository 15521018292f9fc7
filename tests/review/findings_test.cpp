#include "review/findings.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "finding_builders.hpp"
#include "platform/log.hpp"

namespace zentrivo::review {
namespace {

using testing::finding;

TEST(SeverityRank, UpperCasesWithoutTrimming) {
  const std::pair<const char*, int> cases[] = {
      {"BLOCKING", 3}, {"blocking", 3}, {"High", 2}, {"medium", 1},      {"LOW", 0},
      {"critical", 0}, {" HIGH", 0},    {"", 0},     {"h\xC4\xB1gh", 2},  // dotless i upper-cases
                                                                          // to I
  };
  for (const auto& [severity, rank] : cases) {
    SCOPED_TRACE(severity);
    EXPECT_EQ(severity_rank(severity), rank);
  }
}

TEST(RecommendationStrength, ExactTextsFirstThenApprovePrefixThenSubstring) {
  const std::pair<const char*, int> cases[] = {
      {"BLOCK", 2},
      {" block\n", 2},
      {"APPROVE WITH CHANGES", 1},
      {"approve with changes", 1},
      {"APPROVE", 0},
      {"approve", 0},
      // A free-form approval that mentions blockers must not outrank a BLOCKING floor.
      {"APPROVE \xE2\x80\x94 no blockers", 0},
      {"Approve, but changes needed", 1},
      {"Request changes", 1},
      {"Do not merge: blocker", 2},
      {"LGTM", 0},
      {"", 0},
  };
  for (const auto& [text, strength] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(recommendation_strength(text), strength);
  }
}

TEST(FloorRecommendation, ModelMayBeStricterNeverLaxer) {
  struct Case {
    const char* model;
    std::vector<const char*> severities;
    const char* want;
  };
  const Case cases[] = {
      {"approve", {"LOW", "BLOCKING"}, "BLOCK"},
      {"BLOCK", {"LOW"}, "BLOCK"},
      {"", {"LOW"}, ""},
      {"  APPROVE  ", {}, "APPROVE"},
      {"APPROVE", {"medium"}, "APPROVE WITH CHANGES"},
      {"APPROVE", {"HIGH"}, "APPROVE WITH CHANGES"},
      {"APPROVE \xE2\x80\x94 no blockers", {"BLOCKING"}, "BLOCK"},
      {"Looks good", {"LOW", "nit"}, "Looks good"},
      {"approve with changes", {"HIGH"}, "approve with changes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    std::vector<llm::Finding> fs;
    for (const char* s : c.severities) fs.push_back(finding(s, "a", 1, "b"));
    EXPECT_EQ(floor_recommendation(c.model, fs), c.want);
  }
}

constexpr const char* kGreen = "- build: success\n- test: SUCCESSFUL";

TEST(DemoteCiContradictions, ClaimsAgainstGreenChecks) {
  struct Case {
    const char* name;
    std::optional<std::string> ci;
    const char* severity;
    const char* body;
    bool demoted;
  };
  const Case cases[] = {
      {"strong phrase", kGreen, "HIGH", "This change Breaks The Build on Windows.", true},
      {"won't compile", kGreen, "BLOCKING", "This won't compile.", true},
      {"weak phrase with check word", kGreen, "MEDIUM", "The build will fail when x is empty.",
       true},
      {"weak phrase with check phrase", kGreen, "MEDIUM", "cargo fmt --check would fail here.",
       true},
      {"weak phrase without check", kGreen, "MEDIUM", "The call would fail when input is empty.",
       false},
      {"check word inside a longer word", kGreen, "MEDIUM", "It would fail in the rebuilding step.",
       false},
      {"check word split by punctuation", kGreen, "MEDIUM", "It would fail (ci).", true},
      {"LOW is never demoted", kGreen, "LOW", "breaks the build", false},
      {"one failing check", std::string("- build: success\n- lint: failure"), "HIGH",
       "breaks the build", false},
      {"incomplete list", std::string("- build: success\n(3 more checks NOT shown)"), "HIGH",
       "breaks the build", false},
      {"no status lines", std::string("all good"), "HIGH", "breaks the build", false},
      {"blank", std::string("  \n "), "HIGH", "breaks the build", false},
      {"absent", std::nullopt, "HIGH", "breaks the build", false},
      {"status after the last colon, crlf", std::string("- a: b: Success\r\n- c:success\r\n"),
       "HIGH", "fails ci", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::log::Capture cap;
    std::vector<llm::Finding> fs = {finding(c.severity, "src/a.rs", 3, c.body, 90)};
    demote_ci_contradictions(fs, c.ci);
    if (c.demoted) {
      EXPECT_EQ(fs[0].severity, "LOW");
      EXPECT_EQ(
          fs[0].body,
          std::string(text::trim_end(c.body)) +
              "\n\n(Every CI check on the reviewed commit passed, which contradicts the claim "
              "that this fails a check \xE2\x80\x94 capped at LOW. The underlying observation "
              "may still be worth acting on; the predicted failure is not.)");
      EXPECT_TRUE(cap.contains(std::string("WARN demoting a ") + c.severity +
                               " finding on src/a.rs to LOW: it asserts a check outcome CI "
                               "reports green"));
    } else {
      EXPECT_EQ(fs[0].severity, c.severity);
      EXPECT_EQ(fs[0].body, c.body);
    }
    EXPECT_EQ(fs[0].confidence, 90);
  }
}

TEST(ClaimKey, IgnoresDigitsAndCodeSpans) {
  auto a = finding("medium", "a.rs", 1, "Line 12: `foo()` Ignores The Error   returned here.");
  auto b = finding("MEDIUM", "b.rs", 9, "Line 480: `bar_baz(x)` ignores the error returned here.");
  EXPECT_EQ(claim_key(a), "MEDIUM|line : ignores the error returned here.");
  EXPECT_EQ(claim_key(a), claim_key(b));
  // An unclosed backtick drops the rest; only the first 12 words count.
  EXPECT_EQ(claim_key(finding("LOW", "", 1, "a `b c d")), "LOW|a");
  EXPECT_EQ(claim_key(finding("LOW", "", 1, "1 2 3 a b c d e f g h i j k l m")),
            "LOW|a b c d e f g h i j k l");
  // Letters are lower-cased one at a time: a word-final capital sigma gives σ.
  EXPECT_EQ(claim_key(finding("LOW", "", 1, "\xCE\xA3\xCE\xA3")), "LOW|\xCF\x83\xCF\x83");
}

std::vector<llm::Finding> same_claim(size_t n, const char* severity) {
  std::vector<llm::Finding> fs;
  for (size_t i = 0; i < n; ++i) {
    auto f = finding(
        severity, "f" + std::to_string(i) + ".rs", i + 1,
        "Unchecked `x" + std::to_string(i) + "` at line " + std::to_string(i * 7) + " may panic.  ",
        50);
    f.samples = 2;
    fs.push_back(f);
  }
  return fs;
}

TEST(CollapseSameClaim, ThreeMediumBecomeOne) {
  platform::log::Capture cap;
  auto out = collapse_same_claim(same_claim(3, "MEDIUM"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].file, "f0.rs");
  EXPECT_EQ(out[0].line, 1u);
  EXPECT_EQ(out[0].confidence, 50);
  EXPECT_FALSE(out[0].samples.has_value());
  EXPECT_EQ(out[0].body,
            "Unchecked `x0` at line 0 may panic. \n\nThe same applies to 2 other file(s) in this "
            "change (`f1.rs`, `f2.rs`) \xE2\x80\x94 reported once rather than 3 times. If that "
            "pattern is expected here (vendored or generated code, a mechanical refactor), treat "
            "this as one decision, not 3.");
  EXPECT_TRUE(cap.contains(
      "WARN collapsed 3 findings that make the same claim: \"MEDIUM|unchecked at line may "
      "panic.\""));
}

TEST(CollapseSameClaim, FourteenListTenFilesAndTheRest) {
  auto out = collapse_same_claim(same_claim(14, "low"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].body.find("(`f1.rs`, `f2.rs`, `f3.rs`, `f4.rs`, `f5.rs`, `f6.rs`, `f7.rs`, "
                             "`f8.rs`, `f9.rs`, `f10.rs`, and 3 more)"),
            std::string::npos);
  EXPECT_NE(out[0].body.find("13 other file(s)"), std::string::npos);
}

TEST(CollapseSameClaim, HighGroupsAndSmallGroupsStay) {
  {
    platform::log::Capture cap;
    auto out = collapse_same_claim(same_claim(3, "HIGH"));
    EXPECT_EQ(out.size(), 3u);
    EXPECT_TRUE(
        cap.contains("INFO not collapsing 3 findings at HIGH+ despite a shared claim: "
                     "\"HIGH|unchecked at line may panic.\""));
  }
  {
    // The severity is part of the key: two MEDIUM and one HIGH are two groups.
    platform::log::Capture cap;
    auto in = same_claim(3, "MEDIUM");
    in[1].severity = "HIGH";
    auto out = collapse_same_claim(in);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_TRUE(cap.lines().empty());
  }
}

TEST(CollapseSameClaim, GroupsBecomeAdjacentInFirstAppearanceOrder) {
  auto a1 = finding("MEDIUM", "a1", 1, "claim A");
  auto b1 = finding("MEDIUM", "b1", 1, "claim B");
  auto a2 = finding("MEDIUM", "a2", 1, "claim A 2");
  auto out = collapse_same_claim({a1, b1, a2});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].file, "a1");
  EXPECT_EQ(out[1].file, "a2");
  EXPECT_EQ(out[2].file, "b1");
}

// The program's own prose after the model's words must not land in a code block the
// model left open, nor lose a path's code span to a backtick in the path.
TEST(FindingNotes, StandOutsideAnOpenFence) {
  std::vector<llm::Finding> fs = {finding("HIGH", "a.rs", 3, "breaks the build:\n```\nmake", 90)};
  demote_ci_contradictions(fs, std::string(kGreen));
  EXPECT_TRUE(fs[0].body.starts_with("breaks the build:\n```\nmake\n```\n\n(Every CI check"))
      << fs[0].body;

  auto group = same_claim(2, "MEDIUM");
  group.push_back(group[1]);
  for (auto& f : group) f.body += "\n~~~";
  group.back().file = "odd`name.rs";
  auto out = collapse_same_claim(group);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(
      out[0].body.starts_with("Unchecked `x0` at line 0 may panic.  \n~~~\n~~~ \n\nThe same"))
      << out[0].body;
  EXPECT_NE(out[0].body.find("(`f1.rs`, ``odd`name.rs``)"), std::string::npos) << out[0].body;
}

TEST(SortFindings, RankThenConfidenceStable) {
  std::vector<llm::Finding> fs = {
      finding("LOW", "1", 1, "x", 99),  finding("HIGH", "2", 1, "x"),
      finding("high", "3", 1, "x", 80), finding("HIGH", "4", 1, "x", 0),
      finding("HIGH", "5", 1, "x", 90), finding("blocking", "6", 1, "x", 1),
      finding("HIGH", "7", 1, "x", 80), finding("unknown", "8", 1, "x", 100),
  };
  sort_findings(fs);
  std::string order;
  for (const auto& f : fs) order += f.file;
  // Confidence 0 and none are equal and keep their order (2 before 4).
  EXPECT_EQ(order, "65372481");
}

}  // namespace
}  // namespace zentrivo::review
