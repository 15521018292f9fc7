/*
 * Checks how a model's proposed replacement for a line is cleaned up or rejected, and how an
 * accepted one is written into a comment. The table drives sanitize_suggestion with the proposal,
 * the line it replaces and the neighbouring lines, and expects either the text to post or nothing.
 * The other tests cover the fence word that each host's suggestion block opens with, and the line
 * comparison that ignores white space at the ends.
 */
#include "review/suggest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "providers/fingerprint.hpp"
#include "providers/mod.hpp"
#include "review/local.hpp"

namespace zentrivo::review {
namespace {

// The strings are owned here because the loop hands out views of them. An unset neighbour means
// there is no line on that side, and an unset want means the suggestion is rejected.
struct SanitizeCase {
  const char* name;
  std::string suggestion;
  std::string line;
  std::optional<std::string> previous;
  std::optional<std::string> next;
  std::optional<std::string> want;
};

TEST(Sanitize, Table) {
  const std::optional<std::string> none;
  // An unindented proposal gets the old line's indentation on each non-blank line; one with its
  // own must match the old line's or is rejected. An outer fence is unwrapped, but a fence left
  // inside rejects the text. Repeating a neighbour rejects only proposals of several lines, since
  // a single line may rightly equal the one beside it. CRLF and a lone CR both end a line, so a
  // hunk header after either is still found.
  const SanitizeCase cases[] = {
      {"plain one-liner", "let x = 2;", "let x = 1;", none, none, "let x = 2;"},
      {"indent restored", "foo(bar);", "    foo();", none, none, "    foo(bar);"},
      {"indent restored on each non-blank line, blank kept", "a();\n\nb();", "\tx();", none, none,
       "\ta();\n\n\tb();"},
      {"own indentation kept", "    foo(bar);", "    foo();", none, none, "    foo(bar);"},
      {"different indentation rejected", "  foo(bar);", "    foo();", none, none, none},
      {"indented proposal for unindented line rejected", "  foo(bar);", "foo();", none, none, none},
      {"fence with language word", "```rust\nlet x = 2;\n```", "let x = 1;", none, none,
       "let x = 2;"},
      {"fence with surrounding line feeds", "\n\n```\nlet x = 2;\n\n```\n", "let x = 1;", none,
       none, "let x = 2;"},
      {"opening fence without closing", "```rust\nlet x = 2;", "let x = 1;", none, none, none},
      {"fence on one line only", "```let x = 2;```", "let x = 1;", none, none, none},
      {"closing fence inside code", "a();\n```\nb();", "x();", none, none, none},
      {"nested fence left after unwrap", "```\na\n```\nb\n```", "x", none, none, none},
      {"unchanged apart from trailing spaces", "let x = 1;", "let x = 1;   ", none, none, none},
      {"hunk header", "@@ -1,2 +1,2 @@\nfoo", "bar", none, none, none},
      {"removed-file header", "--- a/x\nfoo", "bar", none, none, none},
      {"added-file header", "+++ b/x", "bar", none, none, none},
      {"short dashes are code", "---", "bar", none, none, "---"},
      {"only white space", "  \t ", "x", none, none, none},
      {"only line feeds", "\n\n\n", "x", none, none, none},
      {"empty", "", "x", none, none, none},
      {"two lines repeating the line above", "int a;\nint b = 2;", "int b = 1;",
       std::string("  int a;  "), none, none},
      {"two lines repeating the line below", "int b = 2;\nint c;", "int b = 1;", none,
       std::string("int c;"), none},
      {"one line equal to the neighbour is fine", "int a;", "int b = 1;", std::string("int a;"),
       none, "int a;"},
      {"two lines, neighbours differ", "int b = 2;\nint b2 = 3;", "int b = 1;",
       std::string("int a;"), std::string("int c;"), "int b = 2;\nint b2 = 3;"},
      {"crlf lines re-joined with line feeds when indenting", "a();\r\nb();", "  x();", none, none,
       "  a();\n  b();"},
      {"lone CR lines re-joined with line feeds when indenting", "a();\rb();", "  x();", none, none,
       "  a();\n  b();"},
      {"hunk header after a lone CR", "foo\r@@ -1,2 +1,2 @@", "bar", none, none, none},
      {"invalid utf-8 does not crash", "\xFF\xFE", "\xC3", none, none, "\xFF\xFE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Views into the current case, which outlives the call; they stay unset when the case has no
    // neighbour.
    std::optional<std::string_view> prev, next;
    if (c.previous) prev = *c.previous;
    if (c.next) next = *c.next;
    EXPECT_EQ(sanitize_suggestion(c.suggestion, c.line, prev, next), c.want);
  }
}

TEST(SuggestionBlock, FenceWordPerHost) {
  // Dereferenced without a check, so only for hosts whose capabilities hold a fence word.
  auto fence = [](ProviderKind kind) { return *providers::capabilities(kind).suggestion_fence; };
  // White space at the end of the head is trimmed before the blank line, while the suggestion's
  // own indentation is kept, as it is part of the replacement code.
  EXPECT_EQ(providers::with_suggestion_block(fence(ProviderKind::GitHub), "head  \n", "  x();"),
            "head\n\n```suggestion\n  x();\n```");
  // GitLab's word carries a range: -0+0 means no extra lines above or below, so only the commented
  // line is replaced.
  EXPECT_EQ(providers::with_suggestion_block(fence(ProviderKind::GitLab), "head", "x"),
            "head\n\n```suggestion:-0+0\nx\n```");
  EXPECT_EQ(providers::with_suggestion_block(*LOCAL_CAPABILITIES.suggestion_fence, "head", "x"),
            "head\n\n```suggestion\nx\n```");
}

TEST(LinesMatch, TrimsBothSides) {
  EXPECT_TRUE(lines_match("  a b ", "a b"));
  // White space inside the line is compared exactly, so two spaces do not match one.
  EXPECT_FALSE(lines_match("a  b", "a b"));
}

}  // namespace
}  // namespace zentrivo::review
