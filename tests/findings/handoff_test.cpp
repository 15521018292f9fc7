// Handing findings over from a listing: selection, the five actions and their
// sentences, and the unsupported host.
#include "findings/handoff.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace zentrivo::findings {
namespace {

// Checks how findings are chosen for hand-over, and which action and sentence each one gets, using
// listings built by hand, with no host involved. finding() makes one record, listing() wraps
// records in a GitHub output, and the result goes through handoffs_from_listing, or straight to
// handoff_for where no fingerprint can lead to the record. Most tests share kListed and none
// changes it, so they can run in any order. The JSON text is checked next to the records, because
// absent values are not all written the same way.
OutstandingFinding finding(std::optional<std::string> fp, FindingState state, std::string id,
                           std::optional<std::string> commit = std::nullopt) {
  return OutstandingFinding{std::move(fp), std::move(id), "T_" + id,        "src/a.c", 3,
                            "body",        state,         std::move(commit)};
}

// The default head h2 makes a finding written at h1 stale and one written at h2 current; passing
// nullopt stands for a listing whose head is unknown.
FindingsOutput listing(ListedFindings listed, std::optional<std::string> head = "h2") {
  return FindingsOutput{"github", "o/r", 7, std::move(head), std::move(listed), std::nullopt};
}

// The three active entries cover a commit equal to the head, an older one and an unknown one. The
// resolved entry is also at h1, so a test can see that being resolved outranks being stale.
const ListedFindings kListed{
    {finding("aaaaaaaaaaaa", FindingState::Active, "1", "h2"),
     finding("bbbbbbbbbbbb", FindingState::Active, "2", "h1"),
     finding("cccccccccccc", FindingState::Active, "3")},
    {finding("dddddddddddd", FindingState::Resolved, "4", "h1")},
    {finding(std::nullopt, FindingState::Unparseable, "5", "h1")},
};

TEST(Handoff, EachRequestGetsItsActionAndSentenceInRequestOrder) {
  // The requests are out of listing order, name dddddddddddd twice and write one fingerprint in
  // capitals. Six requests must give six answers, neither sorted nor merged.
  auto out =
      handoffs_from_listing(listing(kListed), {"dddddddddddd", "AAAAAAAAAAAA", "bbbbbbbbbbbb",
                                               "aaaaaaaaaaaa", "cccccccccccc", "dddddddddddd"});
  // A fatal check, because the lines below index up to element 5 and would read past the end of a
  // shorter list.
  ASSERT_EQ(out.handoffs.size(), 6u);
  struct Want {
    HandoffAction action;
    const char* comment_id;  // nullptr: no finding attached
  };
  const Want want[] = {
      {HandoffAction::AlreadyResolved, "4"},     {HandoffAction::NotFound, nullptr},
      {HandoffAction::ReverifyAgainstHead, "2"}, {HandoffAction::Investigate, "1"},
      {HandoffAction::Investigate, "3"},         {HandoffAction::AlreadyResolved, "4"}};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.handoffs[i].action, want[i].action);
    // Fatal as well: the next check dereferences the finding, which must be present exactly when
    // the row names a comment.
    ASSERT_EQ(out.handoffs[i].finding.has_value(), want[i].comment_id != nullptr);
    if (want[i].comment_id) {
      EXPECT_EQ(out.handoffs[i].finding->comment_id, want[i].comment_id);
    }
  }
  EXPECT_EQ(out.handoffs[1].requested, "AAAAAAAAAAAA");  // matching is case-sensitive
  // The finding's own commit comes first in the sentence and the head second. The three escaped
  // bytes are a dash in UTF-8, and the space after them ends the last hex escape.
  EXPECT_EQ(out.handoffs[2].rationale,
            "Written against h1, but the head is now h2. The line number refers to h1 "
            "\xE2\x80\x94 read the current code before changing anything, and treat the finding "
            "as unconfirmed until you have.");
  EXPECT_EQ(out.handoffs[1].rationale,
            "No finding with that fingerprint is on this pull request. It may have been resolved "
            "and its thread deleted, or it may belong to a different PR.");
  EXPECT_EQ(out.handoffs[3].rationale,
            "Open on the current head. Read the cited code and decide whether the finding holds "
            "before changing anything.");
  EXPECT_EQ(out.handoffs[0].rationale,
            "This thread is already resolved on the pull request. Nothing to do unless you are "
            "deliberately reopening it.");
  // Two kinds of absence are written differently: "unsupported" is left out when there is no
  // reason to give, while "finding" stays as null for a request that matched nothing.
  auto doc = json::parse_ordered(out.to_json());
  EXPECT_FALSE(doc.contains("unsupported"));
  EXPECT_TRUE(doc["handoffs"][1]["finding"].is_null());
  EXPECT_EQ(doc["disclaimer"], HANDOFF_DISCLAIMER);
}

TEST(Handoff, NoFingerprintsTakesEveryActiveFindingAndNothingElse) {
  auto out = handoffs_from_listing(listing(kListed), {});
  ASSERT_EQ(out.handoffs.size(), 3u);
  // With no request to echo, the finding's own fingerprint fills this field.
  EXPECT_EQ(out.handoffs[0].requested, "aaaaaaaaaaaa");
  EXPECT_EQ(out.handoffs[1].action, HandoffAction::ReverifyAgainstHead);
  EXPECT_EQ(out.handoffs[2].action, HandoffAction::Investigate);  // no original commit

  // Without a head commit nothing can be stale.
  auto headless = handoffs_from_listing(listing(kListed, std::nullopt), {"bbbbbbbbbbbb"});
  EXPECT_EQ(headless.handoffs[0].action, HandoffAction::Investigate);

  // Only the active list is emptied. The resolved and unparseable entries remain, which shows that
  // the default choice does not fall back to them.
  auto empty = handoffs_from_listing(listing({{}, kListed.resolved, kListed.unparseable}), {});
  EXPECT_TRUE(empty.handoffs.empty());
  EXPECT_EQ(
      empty.to_json(),
      std::string(R"({"provider":"github","repo":"o/r","pr":7,"headSha":"h2","handoffs":[],)") +
          R"("disclaimer":")" + std::string(HANDOFF_DISCLAIMER) + R"("})");
}

TEST(Handoff, TwoThreadsWithOneFingerprintBothHandOverTheFirst) {
  ListedFindings twice{{finding("aaaaaaaaaaaa", FindingState::Active, "1"),
                        finding("aaaaaaaaaaaa", FindingState::Active, "2")},
                       {},
                       {}};
  // The look-up goes by fingerprint and stops at the first match, so the second thread adds a
  // handoff but its own comment, 2, is not the one attached.
  auto out = handoffs_from_listing(listing(twice), {});
  ASSERT_EQ(out.handoffs.size(), 2u);
  EXPECT_EQ(out.handoffs[0].finding->comment_id, "1");
  EXPECT_EQ(out.handoffs[1].finding->comment_id, "1");
}

TEST(Handoff, UnparseableFindingNeedsAPerson) {
  // Called directly because a finding without a fingerprint matches no request and is not part of
  // the default choice. Its commit h1 differs from h2, yet the answer is not a re-verify: the
  // state is judged before the commit.
  auto [action, rationale] = handoff_for(kListed.unparseable[0], "h2");
  EXPECT_EQ(action, HandoffAction::NeedsHumanJudgement);
  EXPECT_EQ(rationale,
            "This comment carries the bot marker but no fingerprint, so it cannot be matched to a "
            "finding. A person should read it.");
}

TEST(Handoff, UnsupportedHostLooksAtNoFingerprint) {
  FindingsOutput l{"gitlab", "g/p", 3, "h", UnsupportedHost{"why"}, std::nullopt};
  // The request does not even come back as NotFound, since an unsupported host says nothing about
  // whether the finding exists.
  auto out = handoffs_from_listing(l, {"aaaaaaaaaaaa"});
  EXPECT_TRUE(out.handoffs.empty());
  EXPECT_EQ(
      out.to_json(),
      std::string(R"({"provider":"gitlab","repo":"g/p","pr":3,"headSha":"h","handoffs":[],)") +
          R"("unsupported":"why","disclaimer":")" + std::string(HANDOFF_DISCLAIMER) + R"("})");
}

}  // namespace
}  // namespace zentrivo::findings
