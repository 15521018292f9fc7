// The pure parts of reconciling a GitHub review with the bot's earlier threads:
// pairing new comments with threads, the review status classes and the comment JSON.
#include "providers/github_reconcile.hpp"

#include <gtest/gtest.h>

namespace zentrivo::providers {
namespace {

ReviewThread thread(std::string path, std::optional<uint64_t> line, std::optional<std::string> fp,
                    bool resolved = false) {
  ReviewThread t;
  t.path = std::move(path);
  t.line = line;
  t.fingerprint = std::move(fp);
  t.is_resolved = resolved;
  return t;
}

TEST(GitHubMatching, FingerprintFirstThenTheNearestOpenThreadWithinTenLines) {
  using github::FingerprintEntry;
  struct Case {
    const char* name;
    std::vector<ReviewThread> threads;
    std::vector<FingerprintEntry> entries;
    std::vector<std::optional<size_t>> want;
  };
  const std::vector<Case> cases = {
      {"same fingerprint, resolved thread too", {thread("a", 1, "f", true)}, {{"b", 99, "f"}}, {0}},
      {"two entries, one thread",
       {thread("a", 1, "f")},
       {{"a", 1, "f"}, {"a", 1, "f"}},
       {0, std::nullopt}},
      {"10 lines away", {thread("a", 20, "g")}, {{"a", 10, "f"}}, {0}},
      {"11 lines away", {thread("a", 21, "g")}, {{"a", 10, "f"}}, {std::nullopt}},
      {"tie: earlier thread", {thread("a", 13, "g"), thread("a", 7, "h")}, {{"a", 10, "f"}}, {0}},
      {"nearest wins", {thread("a", 15, "g"), thread("a", 9, "h")}, {{"a", 10, "f"}}, {1}},
      {"no fingerprint, other path, no line",
       {thread("a", 10, std::nullopt), thread("b", 10, "g"), thread("a", std::nullopt, "h")},
       {{"a", 10, "f"}},
       {std::nullopt}},
      {"resolved thread within the window: by its fingerprint only",
       {thread("a", 12, "g", true), thread("a", 18, "h")},
       {{"a", 10, "f"}},
       {1}},
      {"exact pass runs before the window",
       {thread("a", 10, "g")},
       {{"a", 10, "f"}, {"z", 1, "g"}},
       {std::nullopt, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(github::match_existing_threads(c.threads, c.entries), c.want);
  }
}

TEST(GitHubMatching, StatusClassesAndRangeFields) {
  using github::ReviewStatus;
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
  InlineComment c{"p", 15, 12, "b"};
  EXPECT_EQ(json::compact(github::review_comment_json("s", c, "f")),
            R"({"body":"b\n\n_s_\n<!-- vexil-fp:f -->","line":15,"path":"p","side":"RIGHT",)"
            R"("start_line":12,"start_side":"RIGHT"})");
  c.start_line = 15;
  EXPECT_EQ(json::compact(github::review_comment_json("s", c, "f")),
            R"({"body":"b\n\n_s_\n<!-- vexil-fp:f -->","line":15,"path":"p","side":"RIGHT"})");
}

}  // namespace
}  // namespace zentrivo::providers
