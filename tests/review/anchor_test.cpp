/*
 * Checks how a review finding is tied to a line of a file: by the code it quotes, by identifiers
 * its text shares with nearby lines, and by whether a line can take a comment at all. FileLines
 * maps line numbers to text and may have gaps, as between the hunks of a diff. Where the place
 * stays unclear the expected answer is no line, not a guess. The quote table runs through both a
 * prebuilt QuoteIndex and the bare FileLines, which must agree.
 */
#include "review/anchor.hpp"

#include <gtest/gtest.h>

namespace zentrivo::review {
namespace {

// Numbers the texts consecutively from first. They are taken by value so that they can be moved
// into the map.
FileLines lines_from(uint64_t first, std::vector<std::string> texts) {
  FileLines out;
  for (auto& t : texts) out.emplace(first++, std::move(t));
  return out;
}

// Each run of white space, including a multi-byte Unicode space, becomes one space, and the ends
// are trimmed. An invalid UTF-8 byte is kept as it is.
TEST(NormalizeWhitespace, CollapsesUnicodeWhiteSpace) {
  EXPECT_EQ(normalize_whitespace("  a\t\tb \xE3\x80\x80 c\r\n"), "a b c");
  EXPECT_EQ(normalize_whitespace(" \n "), "");
  EXPECT_EQ(normalize_whitespace("\xFF x"), "\xFF x");
}

// line is the number typed with the finding, if there was one; an empty want means the quote must
// not be placed.
struct QuoteCase {
  const char* name;
  std::string quote;
  std::optional<uint64_t> line;
  std::optional<LineRange> want;
};

TEST(ResolveQuotedCode, Table) {
  // Lines 10-13 and 20-23 share "return x;", and a second hunk starts at 40.
  FileLines file = lines_from(10, {"fn a() {", "    let  x = 1;", "    return x;", "}"});
  // The number ranges do not overlap, so merge moves every line over.
  file.merge(lines_from(20, {"fn b() {", "    let y = 2;", "    return x;", "}"}));
  file.merge(lines_from(40, {"", "  call(a,  b);", "  done();"}));
  file.emplace(50, "tail();");
  // A single match wins whatever line was typed, even 99. With several, the typed line must lie
  // inside one: "return x;" and "}" fit 12-13 and 22-23, so 23 picks the second and 30 picks none.
  // Plus signs are taken as diff markers only when every line of the quote has one.
  const QuoteCase cases[] = {
      {"one line, other spacing", "let x   = 1;", std::nullopt, LineRange{11, 11}},
      {"typed line is only a hint", "let x = 1;", 99, LineRange{11, 11}},
      {"range", "let x = 1;\n  return x;\n}", std::nullopt, LineRange{11, 13}},
      {"two occurrences, typed in the second", "return x;\n}", 23, LineRange{22, 23}},
      {"two occurrences, typed outside both", "return x;\n}", 30, std::nullopt},
      {"two occurrences, no typed line", "return x;", std::nullopt, std::nullopt},
      {"plus markers on every line", "+  call(a, b);\n+  done();\n", std::nullopt,
       LineRange{41, 42}},
      {"plus markers on some lines", "+  call(a, b);\n  done();", std::nullopt, std::nullopt},
      {"blank edge lines ignored, crlf", "\r\n   \n  call(a, b);\r\n\n", std::nullopt,
       LineRange{41, 41}},
      {"only blank lines", "\n  \n", 41, std::nullopt},
      {"spans two hunks", "}\ntail();", std::nullopt, std::nullopt},
      {"not in the file", "nothing like this", std::nullopt, std::nullopt},
  };
  // Built once and reused for all cases.
  const QuoteIndex index(file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_quoted_code(c.quote, index, c.line), c.want);
    EXPECT_EQ(resolve_quoted_code(c.quote, file, c.line), c.want);
  }
}

TEST(MatchQuoteLines, ManyOccurrencesAndEdgeNumbers) {
  FileLines file;
  for (uint64_t i = 0; i < 1000; ++i) file.emplace(i, i % 2 ? "}" : "x");
  // "}" then "x" occurs hundreds of times; the typed line picks one.
  EXPECT_EQ(match_quote_lines({"}", "x"}, file, 501), (LineRange{501, 502}));
  EXPECT_EQ(match_quote_lines({"}", "x"}, file, 502), (LineRange{501, 502}));
  // Line 0 exists (a hunk header without numbers) and a start cannot go below it.
  EXPECT_EQ(match_quote_lines({"x", "}", "x"}, file, 0), (LineRange{0, 2}));
  // The last line has the largest number there is, so computing one past the end would overflow.
  FileLines top = {{UINT64_MAX - 1, "a"}, {UINT64_MAX, "b"}};
  EXPECT_EQ(match_quote_lines({"a", "b"}, top, std::nullopt),
            (LineRange{UINT64_MAX - 1, UINT64_MAX}));
  EXPECT_EQ(match_quote_lines({}, top, std::nullopt), std::nullopt);
}

// A line qualifies when its number is in the set and its text is not blank. Unknown text (null)
// does not rule it out, but a missing set does.
TEST(IsCommentableLine, Table) {
  const LineSet set = {3, 4};
  const LineSet empty;
  const std::string code = "x();", blank = " \t";
  EXPECT_TRUE(is_commentable_line(3, &set, &code));
  EXPECT_TRUE(is_commentable_line(4, &set, nullptr));
  EXPECT_FALSE(is_commentable_line(3, &set, &blank));
  EXPECT_FALSE(is_commentable_line(5, &set, &code));
  EXPECT_FALSE(is_commentable_line(3, &empty, &code));
  EXPECT_FALSE(is_commentable_line(3, nullptr, &code));
}

// "const" and "self" are dropped as noise and "id" as too short. Repeats stay, in order of
// appearance.
TEST(IdentifierTokens, DropsNoiseKeepsOrderAndDuplicates) {
  EXPECT_EQ(identifier_tokens("const user_id = fetchUser(id, self.cache); user_id"),
            (std::vector<std::string>{"user_id", "fetchUser", "cache", "user_id"}));
  // Multi-byte UTF-8 characters can be part of a token or form a whole one; the invalid bytes
  // before zz9 are left out.
  EXPECT_EQ(identifier_tokens("caf\xC3\xA9_x \xD9\xA3\xD9\xA4\xD9\xA5 \xFF\xFEzz9"),
            (std::vector<std::string>{"caf\xC3\xA9_x", "\xD9\xA3\xD9\xA4\xD9\xA5", "zz9"}));
  // The noise words are matched with case, so "Impl" is kept although "impl" is not.
  EXPECT_TRUE(is_noise_token("ab"));
  EXPECT_TRUE(is_noise_token("impl"));
  EXPECT_FALSE(is_noise_token("Impl"));
  EXPECT_FALSE(is_noise_token("abc"));
}

TEST(ReanchorByIdentifier, NearestSharedIdentifier) {
  FileLines file = lines_from(
      10, {"let total = sum(items);", "", "", "", "", "", "let total = 0;", "log(items);"});
  // Every line may take a comment here, so only distance and shared identifiers decide.
  LineSet set;
  for (const auto& [n, _] : file) set.insert(n);
  const std::string body = "The `total` may overflow when items is large.";
  struct Case {
    uint64_t line;
    std::optional<uint64_t> want;
  };
  // The search reaches 3 lines: 13 finds 10, but 21 is 4 away from 17 and finds nothing.
  const Case cases[] = {
      {11, 10},            // one below line 10
      {13, 10},            // 10 and 16 are both 3 away: the upper one wins
      {14, 16},            // 16 at distance 2 beats 10 at distance 4
      {21, std::nullopt},  // 4 below the last line with a shared identifier
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(reanchor_by_identifier(c.line, set, file, body), c.want);
  }
  // Only stop words or short tokens in the body: nothing to go by.
  EXPECT_EQ(reanchor_by_identifier(11, set, file, "let it be, self"), std::nullopt);
  // A 3-letter shared identifier is not enough on the line's side.
  FileLines short_ids = {{1, "foo(bar);"}, {2, ""}};
  EXPECT_EQ(reanchor_by_identifier(2, {1, 2}, short_ids, "foo is wrong"), std::nullopt);
  // Line 0 and the top of the range do not wrap around.
  FileLines edge = {{0, "value_x"}, {1, "value_x"}};
  EXPECT_EQ(reanchor_by_identifier(0, {0, 1}, edge, "value_x"), 1u);
  EXPECT_EQ(reanchor_by_identifier(UINT64_MAX, {0, 1}, edge, "value_x"), std::nullopt);
}

}  // namespace
}  // namespace zentrivo::review
