/*
 * Checks that findings from several model reviews are merged into one list, and that the repeated
 * reviews behind that merge are run and totalled. The first tests call merge_review_samples
 * directly on hand-built lists, one inner list per sample, and compare the surviving bodies and
 * the agreement counts. The fixture tests go through run_review_samples with a scripted backend,
 * whose answers and failures are queued before the run in the order the calls take them.
 */
#include "review/samples.hpp"

#include <gtest/gtest.h>

#include "fake_backend.hpp"
#include "finding_builders.hpp"
#include "platform/log.hpp"

namespace zentrivo::review {
namespace {

using testing::finding;
using testing::model_review;
using testing::ScriptedBackend;

// Keeps the order of the findings, so one vector comparison checks both which finding stands for
// an entry and where the entry is placed.
std::vector<std::string> bodies(const std::vector<llm::Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.body);
  return out;
}

TEST(MergeReviewSamples, SameIssueRules) {
  struct Case {
    const char* name;
    std::vector<std::vector<llm::Finding>> lists;
    uint64_t tolerance;
    std::vector<std::string> want;
    // One slot per list: slot i counts the entries that i + 1 samples reported. In the tolerance 0
    // case x takes in z and has two samples, while y has one, which gives {1, 1}.
    std::vector<uint64_t> agreement;
  };
  // No finding here has a confidence and all share one severity, so each merge is a tie and the
  // entry keeps the earlier body.
  const Case cases[] = {
      {"lines 10 and 20 within 10",
       {{finding("LOW", "a", 10, "x")}, {finding("LOW", "a", 20, "y")}},
       10,
       {"x"},
       {0, 1}},
      {"lines 10 and 21 apart",
       {{finding("LOW", "a", 10, "x")}, {finding("LOW", "a", 21, "y")}},
       10,
       {"x", "y"},
       {2, 0}},
      {"tolerance 0 needs equal lines",
       {{finding("LOW", "a", 10, "x")},
        {finding("LOW", "a", 11, "y"), finding("LOW", "a", 10, "z")}},
       0,
       {"x", "y"},
       {1, 1}},
      {"absent never matches present",
       {{finding("LOW", "a", std::nullopt, "x")}, {finding("LOW", "a", 1, "y")}},
       10,
       {"x", "y"},
       {2, 0}},
      {"two absent lines match",
       {{finding("LOW", "a", std::nullopt, "x")}, {finding("LOW", "a", std::nullopt, "y")}},
       10,
       {"x"},
       {0, 1}},
      {"paths differing in case are different files",
       {{finding("LOW", "A.rs", 1, "x")}, {finding("LOW", "a.rs", 1, "y")}},
       10,
       {"x", "y"},
       {2, 0}},
      {"one sample's findings never merge with each other",
       {{finding("LOW", "a", 1, "x"), finding("LOW", "a", 2, "y")}},
       10,
       {"x", "y"},
       {2}},
      {"later unmatched findings come after, in their order",
       {{finding("LOW", "a", 1, "x")},
        {finding("LOW", "b", 1, "y"), finding("LOW", "a", 3, "x2"), finding("LOW", "c", 1, "z")}},
       10,
       {"x", "y", "z"},
       {2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A minimum agreement of 1 filters nothing out, so entries seen by a single sample stay
    // visible in the bodies.
    MergedFindings m = merge_review_samples(c.lists, c.tolerance, 1);
    EXPECT_EQ(bodies(m.findings), c.want);
    EXPECT_EQ(m.agreement, c.agreement);
  }
}

TEST(MergeReviewSamples, WhichFindingStandsForTheEntry) {
  struct Case {
    const char* name;
    // Both get the same path and line and go in as separate samples, so they always merge and only
    // the choice between them is tested.
    llm::Finding kept, next;
    bool replaced;
  };
  // Confidence is compared first, then severity, then the earlier sample wins: LOW at 90 beats
  // HIGH at 80. The lower-case "blocking" outranks HIGH, so severity does not depend on upper
  // case.
  const Case cases[] = {
      {"more confident wins", finding("HIGH", "a", 1, "k", 80), finding("LOW", "a", 1, "n", 90),
       true},
      {"less confident loses", finding("LOW", "a", 1, "k", 90), finding("HIGH", "a", 1, "n", 80),
       false},
      {"equal confidence, more severe wins", finding("HIGH", "a", 1, "k", 90),
       finding("blocking", "a", 1, "n", 90), true},
      {"exact tie keeps the earlier", finding("HIGH", "a", 1, "k", 90),
       finding("HIGH", "a", 1, "n", 90), false},
      {"absent confidence loses to any above 0", finding("BLOCKING", "a", 1, "k"),
       finding("LOW", "a", 1, "n", 1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MergedFindings m = merge_review_samples({{c.kept}, {c.next}}, 10, 1);
    // Fatal on a mismatch, because the next lines index the first finding.
    ASSERT_EQ(m.findings.size(), 1u);
    EXPECT_EQ(m.findings[0].body, c.replaced ? "n" : "k");
    // The count is 2 whichever finding stands for the entry, as the loser's sample still counts.
    EXPECT_EQ(m.findings[0].samples, 2u);
  }
}

TEST(MergeReviewSamples, ReplacedEntryIsComparedByItsNewLine) {
  // Sample 2 moves the entry from line 10 to 20; sample 3 at line 29 then
  // matches it (|29-20| <= 10) although it is 19 from the first line.
  MergedFindings m = merge_review_samples({{finding("LOW", "a", 10, "first", 10)},
                                           {finding("LOW", "a", 20, "second", 90)},
                                           {finding("LOW", "a", 29, "third", 50)}},
                                          10, 1);
  ASSERT_EQ(m.findings.size(), 1u);
  EXPECT_EQ(m.findings[0].body, "second");
  // Being replaced does not reset the count: the first and third samples lost on confidence (10
  // and 50 against 90) but are still counted.
  EXPECT_EQ(m.findings[0].samples, 3u);
  EXPECT_EQ(m.agreement, (std::vector<uint64_t>{0, 0, 1}));
}

TEST(MergeReviewSamples, MinimumAgreementAndSingleList) {
  const std::vector<std::vector<llm::Finding>> two = {
      {finding("LOW", "a", 1, "both"), finding("LOW", "b", 1, "once")},
      {finding("LOW", "a", 2, "both2")}};
  // "both" and "both2" are one line apart and merge into an entry with two samples; "once" has
  // one, below the minimum of 2, and is dropped.
  MergedFindings m = merge_review_samples(two, 10, 2);
  EXPECT_EQ(bodies(m.findings), (std::vector<std::string>{"both"}));
  EXPECT_EQ(m.agreement, (std::vector<uint64_t>{1, 1}));  // counted before the filter

  MergedFindings one = merge_review_samples({two[0]}, 10, 1);
  EXPECT_EQ(one.agreement, (std::vector<uint64_t>{2}));
  // A single list leaves the sample count unset rather than setting it to 1.
  for (const auto& f : one.findings) EXPECT_FALSE(f.samples.has_value());
  // The minimum applies to a single list too: no entry can reach 2 samples, so nothing is left.
  EXPECT_TRUE(merge_review_samples({two[0]}, 10, 2).findings.empty());
}

// Each test sets the config and scripts the backend before calling run(). The log capture is built
// with the fixture, so it is already in place when the run starts.
class RunReviewSamples : public ::testing::Test {
 protected:
  SampledReview run() { return run_review_samples(backend, config, request); }
  Config config;
  ReviewRequest request{};
  ScriptedBackend backend;
  platform::log::Capture cap;
};

TEST_F(RunReviewSamples, OneSampleIsTakenAsItIs) {
  backend.answer(model_review({finding("LOW", "a", 1, "x"), finding("LOW", "a", 2, "y")}, "m1",
                              llm::Usage{1, 2, 3}, "sum", "APPROVE"));
  SampledReview s = run();
  EXPECT_EQ(backend.review_calls, 1);
  EXPECT_EQ(s.review.summary, "sum");
  EXPECT_EQ(s.review.findings.size(), 2u);
  EXPECT_FALSE(s.review.findings[0].samples.has_value());
  EXPECT_EQ(s.model, "m1");
  EXPECT_EQ(s.usage, (llm::Usage{1, 2, 3}));
  // Empty because only one sample was asked for. When more are configured and just one succeeds,
  // the counts are filled, as OnlyTheFirstSucceeds shows.
  EXPECT_TRUE(s.sample_agreement.empty());
  EXPECT_EQ(s.samples, 1u);
  EXPECT_EQ(s.sample_total, 2u);
  EXPECT_TRUE(cap.lines().empty());
}

TEST_F(RunReviewSamples, FirstFailureEndsTheReview) {
  config.review_samples = 3;
  backend.fail_review(Error("review call", {"timed out"}));
  try {
    run();
    // Reached only if run() returns normally, so a swallowed failure cannot pass the test.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "review call: timed out");
  }
  // One call out of the three configured: the remaining samples are not asked for once the first
  // has failed.
  EXPECT_EQ(backend.review_calls, 1);
}

TEST_F(RunReviewSamples, LaterFailureIsSkipped) {
  config.review_samples = 3;
  config.sample_line_tolerance = 5;
  backend.answer(model_review({finding("HIGH", "a", 1, "x", 50)}, "first",
                              llm::Usage{100, 20, std::nullopt}, "first summary", "BLOCK"));
  backend.fail_review(Error("sample", {"HTTP 502"}));
  backend.answer(model_review({finding("HIGH", "a", 3, "x'", 70), finding("LOW", "b", 1, "y")},
                              "third", llm::Usage{50, std::nullopt, std::nullopt}, "other",
                              "APPROVE"));
  SampledReview s = run();
  EXPECT_EQ(backend.review_calls, 3);
  EXPECT_TRUE(cap.contains(
      "WARN review sample 2/3 failed (sample: HTTP 502); merging the 1 that succeeded"));
  // The literal is split after \xB1 because a hex escape takes in every hex digit that follows, so
  // the 5 would otherwise become part of it.
  EXPECT_TRUE(
      cap.contains("INFO merged 2 sample(s): 3 finding(s) -> 2 after union (tolerance \xC2\xB1"
                   "5, min "
                   "agreement 1)"));
  EXPECT_EQ(s.review.summary, "first summary");
  EXPECT_EQ(s.review.recommendation, "BLOCK");
  EXPECT_EQ(s.model, "first");
  // x' is two lines from x, within the tolerance of 5, and its confidence of 70 beats 50, so it
  // takes over the entry but keeps its first place.
  EXPECT_EQ(bodies(s.review.findings), (std::vector<std::string>{"x'", "y"}));
  EXPECT_EQ(s.review.findings[0].samples, 2u);
  EXPECT_EQ(s.review.findings[1].samples, 1u);
  // Two slots, not three: the failed sample has no list in the merge.
  EXPECT_EQ(s.sample_agreement, (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(s.samples, 2u);
  // Counts findings before the union, 1 from the first sample and 2 from the third.
  EXPECT_EQ(s.sample_total, 3u);
  // Each field is summed on its own: 100 + 50 gives 150, 20 plus an absent value stays 20, and a
  // field absent from both stays absent.
  EXPECT_EQ(s.usage, (llm::Usage{150, 20, std::nullopt}));
}

TEST_F(RunReviewSamples, OnlyTheFirstSucceeds) {
  config.review_samples = 2;
  config.sample_min_agreement = 2;
  backend.answer(model_review({finding("LOW", "a", 1, "x")}));
  backend.fail_review(Error("down"));
  SampledReview s = run();
  // The minimum agreement is not lowered when samples fail, so the one finding, with one sample
  // out of the two needed, is dropped.
  EXPECT_TRUE(s.review.findings.empty());
  EXPECT_EQ(s.sample_agreement, (std::vector<uint64_t>{1}));
  EXPECT_EQ(s.samples, 1u);
}

TEST_F(RunReviewSamples, UsageSaturates) {
  config.review_samples = 2;
  backend.answer(model_review({}, "m", llm::Usage{4294967290u, std::nullopt, 1}));
  backend.answer(model_review({}, "m", llm::Usage{10, 5, std::nullopt}));
  // 4294967290 + 10 would pass the 32-bit maximum, so the sum stops at 4294967295 instead of
  // wrapping round to 4.
  EXPECT_EQ(run().usage, (llm::Usage{4294967295u, 5, 1}));
}

}  // namespace
}  // namespace zentrivo::review
