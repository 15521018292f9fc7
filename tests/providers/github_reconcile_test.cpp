// The pure parts of reconciling a GitHub review with the bot's earlier threads:
// pairing new comments with threads, the review status classes and the comment JSON.
#include "providers/github_reconcile.hpp"

#include <gtest/gtest.h>

#include "providers/fingerprint.hpp"

namespace zentrivo::providers {
namespace {

using github::Pairing;
using github::Shown;
using Lines = std::vector<std::optional<size_t>>;
// Stands for no line, no fingerprint or no paired thread, depending on where it appears; nullopt
// converts to each of those optional types.
constexpr auto kNone = std::nullopt;

// A finding or a thread: `fp` its whole text's fingerprint (none for a thread
// without a marker), `identity` its text's without a suggestion block.
Shown shown(std::string path, std::optional<uint64_t> line, std::optional<std::string> fp,
            std::string claim = "", bool resolved = false, std::string identity = "") {
  Shown s;
  s.path = std::move(path);
  s.line = line;
  // Derived before fp is moved from below; the other order would read a moved-from string.
  // Fingerprint "f" gives identity "f-identity", so two values with one fingerprint also share an
  // identity unless a case passes its own. An absent fingerprint gives "--identity".
  s.identity = identity.empty() ? fp.value_or("-") + "-identity" : identity;
  s.fingerprint = std::move(fp);
  s.claim = std::move(claim);
  s.resolved = resolved;
  return s;
}
// The claim stays empty, so a case built with this can pair only on fingerprint or identity, not
// as a rewording.
Shown resolved(std::string path, std::optional<uint64_t> line, std::string fp) {
  return shown(std::move(path), line, std::move(fp), "", true);
}

// The first two must count as one claim and the others as different ones. Both the pairing cases
// and the restatement cases depend on that, so changing a wording here can shift results in either
// test.
constexpr const char* kLock = "Lock held across await";
constexpr const char* kLockReworded = "The lock is held across an await point";
constexpr const char* kRaise = "compute() may raise on an empty list";
constexpr const char* kSql = "SQL query built by string concatenation";
constexpr const char* kShell = "Shell command built from user input";

TEST(GitHubMatching, OneToOneNearestFirstThenARestatementWithinTenLines) {
  struct Case {
    const char* name;
    std::vector<Shown> threads;
    std::vector<Shown> comments;
    std::vector<Shown> listed;
    // One entry per comment, in input order, holding the index of its thread. {kNone} means one
    // comment left without a thread, while {} means there were no comments at all.
    Lines want_comments;
    // The same layout for the listed findings, whose entries index into threads too.
    Lines want_listed;
  };
  const Shown lock_thread = shown("a", 20, "g", kLock);
  const std::vector<Case> cases = {
      {"the nearest of two threads of one finding",
       {shown("a", 5, "f"), shown("a", 6, "f")},
       {shown("a", 6, "f")},
       {},
       {1},
       {}},
      {"each finding its own thread",
       {shown("a", 5, "f"), shown("a", 6, "f")},
       {shown("a", 6, "f"), shown("a", 5, "f")},
       {},
       {1, 0},
       {}},
      {"two findings, one thread: the nearer",
       {shown("a", 9, "f")},
       {shown("a", 1, "f"), shown("a", 8, "f")},
       {},
       {kNone, 0},
       {}},
      {"an open thread anywhere on its file",
       {shown("a", 90, "f")},
       {shown("a", 10, "f")},
       {},
       {0},
       {}},
      {"a resolved thread within 10 lines",
       {resolved("a", 5, "f")},
       {shown("a", 15, "f")},
       {},
       {0},
       {}},
      {"a resolved thread 13 lines away",
       {resolved("a", 5, "f")},
       {shown("a", 18, "f")},
       {},
       {kNone},
       {}},
      {"a resolved thread without a line",
       {resolved("a", kNone, "f")},
       {shown("a", 5, "f")},
       {},
       {kNone},
       {}},
      {"at one distance, open before resolved",
       {resolved("a", 10, "f"), shown("a", 10, "f")},
       {shown("a", 10, "f")},
       {},
       {1},
       {}},
      {"the same finding with another suggestion block",
       {shown("a", 10, "g", "", false, "same")},
       {shown("a", 10, "h", "", false, "same")},
       {},
       {0},
       {}},
      {"a rewording 10 lines away",
       {lock_thread},
       {shown("a", 10, "f", kLockReworded)},
       {},
       {0},
       {}},
      {"a rewording 11 lines away",
       {lock_thread},
       {shown("a", 9, "f", kLockReworded)},
       {},
       {kNone},
       {}},
      {"a rewording on another file",
       {lock_thread},
       {shown("b", 20, "f", kLockReworded)},
       {},
       {kNone},
       {}},
      {"another claim close by",
       {shown("a", 12, "g", kRaise)},
       {shown("a", 10, "f", kSql)},
       {},
       {kNone},
       {}},
      {"the closest rewording",
       {shown("a", 13, "g", kLock), shown("a", 8, "h", kLock)},
       {shown("a", 10, "f", kLockReworded)},
       {},
       {1},
       {}},
      {"a new claim nearer than the rewording",
       {shown("a", 10, "g", kLock)},
       {shown("a", 12, "f", kShell), shown("a", 15, "e", kLockReworded)},
       {},
       {kNone, 0},
       {}},
      {"a resolved thread is not taken by a rewording",
       {shown("a", 12, "g", kLock, true), shown("a", 18, "h", kLock)},
       {shown("a", 10, "f", kLockReworded)},
       {},
       {1},
       {}},
      {"a thread without a marker",
       {shown("a", 10, kNone, kLock)},
       {shown("a", 10, "f", kLock)},
       {},
       {kNone},
       {}},
      {"the same finding before a rewording",
       {shown("a", 10, "g", kLock)},
       {shown("a", 10, "f", kLockReworded), shown("z", 1, "g")},
       {},
       {kNone, 0},
       {}},
      {"a listed finding keeps an open thread of it",
       {shown("a", 10, "g", "", false, "same")},
       {},
       {shown("a", kNone, kNone, "", false, "same")},
       {},
       {0}},
      {"a listed finding leaves a resolved one",
       {shown("a", 10, "g", "", true, "same")},
       {},
       {shown("a", 10, kNone, "", false, "same")},
       {},
       {kNone}},
      {"inline before listed",
       {shown("a", 10, "f")},
       {shown("a", 10, "f")},
       {shown("a", 10, kNone, "", false, "f-identity")},
       {0},
       {kNone}},
      {"listed before a rewording",
       {shown("a", 10, "g", kLock)},
       {shown("a", 10, "f", kLockReworded)},
       {shown("a", 40, kNone, "", false, "g-identity")},
       {kNone},
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pairing p = github::pair_with_threads(c.threads, c.comments, c.listed);
    // Comparing whole vectors also checks the length, so a missing or extra entry fails as well as
    // a wrong index.
    EXPECT_EQ(p.comments, c.want_comments);
    EXPECT_EQ(p.listed, c.want_listed);
  }
}

// Restating is the same claim reworded, or the same claim at another severity;
// a claim that merely shares a file and a few words is another finding.
TEST(GitHubMatching, WhatRestatesAClaim) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  // Letter case, punctuation and small word changes must not matter, also for non-ASCII letters. A
  // shared "Fix: return an error." must not make two claims equal, and identical text is not
  // enough by itself: "a b" against "a b" is expected to be false, as is an empty pair. The split
  // literals keep a hex escape from swallowing a following letter such as b or e, which are hex
  // digits.
  for (const Case& c : {
           Case{kLock, kLock, true},
           Case{kLock, kLockReworded, true},
           Case{"Unchecked unwrap on user input", "Unchecked unwrap of the user input", true},
           Case{"compute() raises ZeroDivisionError when items is empty",
                "compute() can raise ZeroDivisionError if items is empty", true},
           Case{"Null DEREFERENCE of `cfg`!", "null dereference of cfg", true},
           Case{"\xC3\x9C"
                "berlauf bei gro\xC3\x9F"
                "en Eingaben",
                "\xC3\xBC"
                "berlauf bei gro\xC3\x9F"
                "en eingaben",
                true},
           Case{kSql, kRaise, false},
           Case{kShell, kLock, false},
           Case{"Possible null dereference", "Use after free of the buffer", false},
           Case{"Unchecked unwrap on user input. Fix: return an error.",
                "SQL built by string concatenation. Fix: return an error.", false},
           Case{"", "", false},
           Case{"a b", "a b", false},
       }) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(github::restates(c.a, c.b), c.want);
    // Checked in both directions, since the answer must not depend on which text is the thread's
    // and which the new comment's.
    EXPECT_EQ(github::restates(c.b, c.a), c.want);
  }
}

// One finding reads the same wherever it is shown: posted with a suggestion
// block, read back from its thread, or listed in the summary without one.
TEST(GitHubMatching, AFindingIsKnownWhereverItIsShown) {
  const std::string sig = "\xF0\x9F\xA4\x96 quorbel";
  const std::string head = providers::finding_head("\xE2\x9A\xA0\xEF\xB8\x8F", "HIGH", kLock);
  const InlineComment with_block{"a.rs", 7, std::nullopt,
                                 with_suggestion_block("suggestion", head, "  drop(guard);")};
  ReviewThread t;
  t.path = "a.rs";
  t.line = 7;
  // The fingerprint is taken from the body before the signature and marker are added, so
  // shown_thread has to strip both, using the same sig, to get back to the finding's own text.
  t.body = append_fingerprint_marker(sig, with_block, fingerprint("a.rs", with_block.body));
  // Parsed out of the body instead of copied from the value above, so writing and reading the
  // marker are tested as a round trip.
  t.fingerprint = parse_fingerprint_marker(t.body);
  const Shown posted = github::shown_comment(with_block);
  const Shown thread = github::shown_thread(sig, t);
  const Shown listed = github::shown_listed({"a.rs", head, 40});
  EXPECT_EQ(thread.fingerprint, posted.fingerprint);
  // Guards the identity check below: if the block did not change the fingerprint, equal identities
  // would prove nothing.
  EXPECT_NE(*posted.fingerprint, fingerprint("a.rs", head));
  for (const Shown& s : {posted, thread, listed}) {
    EXPECT_EQ(s.identity, fingerprint("a.rs", head));
    // The claim is the bare title, without the icon and severity that finding_head puts around it.
    EXPECT_EQ(s.claim, kLock);
  }
  EXPECT_EQ(listed.line, 40u);
  // A listed finding carries the marker its inline comment would: a thread whose
  // text a person edited under that marker is still known by it.
  EXPECT_EQ(listed.fingerprint, fingerprint("a.rs", head));
  EXPECT_EQ(github::pair_with_threads({thread}, {}, {listed}).listed, Lines{0});
}

TEST(GitHubMatching, StatusClassesAndRangeFields) {
  using github::ReviewStatus;
  // Besides the 5xx codes, 408 and 429 count as unknown, so the review may or may not exist after
  // them. Redirects and 1xx codes land in Refused with the ordinary 4xx ones.
  for (auto [status, want] :
       std::vector<std::pair<long, ReviewStatus>>{{200, ReviewStatus::Posted},
                                                  {201, ReviewStatus::Posted},
                                                  {500, ReviewStatus::OutcomeUnknown},
                                                  {599, ReviewStatus::OutcomeUnknown},
                                                  {408, ReviewStatus::OutcomeUnknown},
                                                  {429, ReviewStatus::OutcomeUnknown},
                                                  {422, ReviewStatus::Refused},
                                                  {404, ReviewStatus::Refused},
                                                  {302, ReviewStatus::Refused},
                                                  {100, ReviewStatus::Refused}}) {
    EXPECT_EQ(github::classify_review_status(status), want) << status;
  }
  // A range from 12 to 15: the second field is its last line and the third its first.
  InlineComment c{"p", 15, 12, "b"};
  // An exact string comparison, so key order and spacing count too. The body is followed by a
  // blank line, the signature in underscores and then the marker.
  EXPECT_EQ(json::compact(github::review_comment_json("s", c, "f")),
            R"({"body":"b\n\n_s_\n<!-- vexil-fp:f -->","line":15,"path":"p","side":"RIGHT",)"
            R"("start_line":12,"start_side":"RIGHT"})");
  // A range that starts on its own last line is a single line, so both start_line and start_side
  // must disappear from the JSON.
  c.start_line = 15;
  EXPECT_EQ(json::compact(github::review_comment_json("s", c, "f")),
            R"({"body":"b\n\n_s_\n<!-- vexil-fp:f -->","line":15,"path":"p","side":"RIGHT"})");
}

}  // namespace
}  // namespace zentrivo::providers
