// Numbered lines fed in pieces: the text, the range, the budget and where the
// pieces fall, checked against the whole-text numbering they replace.
#include "core/numbered_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace zentrivo::text {
namespace {

// The whole-text numbering, written the plain way: every line, then the range,
// then the cut.
std::string reference(std::string_view content, uint64_t first, uint64_t last, size_t max) {
  std::vector<std::string> lines;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
  std::string out;
  for (uint64_t n = first; n <= std::min<uint64_t>(last, lines.size()); ++n) {
    if (n > first) out += '\n';
    out += std::to_string(n) + ": " + lines[n - 1];
  }
  return std::string(take_chars(out, max));
}

NumberedLines fed_in_pieces(std::string_view content, size_t piece, uint64_t first, uint64_t last,
                            size_t max) {
  NumberedLines lines(first, last, max);
  for (size_t at = 0; at < content.size() && !lines.complete(); at += piece) {
    const std::string_view part = content.substr(at, piece);
    const size_t used = lines.feed(part);
    if (used < part.size()) {
      EXPECT_TRUE(lines.complete());
    }
  }
  lines.finish();
  return lines;
}

TEST(NumberedLines, LinesEndAtLineFeedOrCarriageReturnLineFeed) {
  const struct {
    std::string content, want;
  } cases[] = {
      {"a\r\nb\nc", "1: a\n2: b\n3: c"},
      {"", ""},
      {"x\n", "1: x"},
      {"\n\n", "1: \n2: "},
      {"keep\rinside\n", "1: keep\rinside"},
      {"a\r\r\n", "1: a\r"},  // only the "\r" right before the break goes
      {"ends\r", "1: ends\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(number_text(c.content, SIZE_MAX).text(), c.want);
    EXPECT_FALSE(number_text(c.content, SIZE_MAX).cut());
  }
}

TEST(NumberedLines, RangeAndBudget) {
  const std::string text = "one\r\ntwo\nthree\n";  // "1: one\n2: two\n3: three": 22 characters
  const struct {
    uint64_t first, last;
    size_t max;
    std::string want;
    bool cut;
  } cases[] = {
      {1, UINT64_MAX, 22, "1: one\n2: two\n3: three", false},  // exactly the budget
      {1, UINT64_MAX, 21, "1: one\n2: two\n3: thre", true},
      {1, UINT64_MAX, 7, "1: one\n", true},  // the separator counts
      {1, UINT64_MAX, 0, "", true},
      {2, 2, SIZE_MAX, "2: two", false},
      {2, 99, SIZE_MAX, "2: two\n3: three", false},
      {4, UINT64_MAX, SIZE_MAX, "", false},  // past the last line
      {2, 1, SIZE_MAX, "", false},           // an end just before the start
      {3, 1, SIZE_MAX, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << ".." << c.last << " within " << c.max);
    NumberedLines lines(c.first, c.last, c.max);
    lines.feed(text);
    lines.finish();
    EXPECT_EQ(lines.text(), c.want);
    EXPECT_EQ(lines.cut(), c.cut);
  }
}

// Every budget and range over texts with multi-byte characters, lone and paired
// carriage returns and empty lines, fed whole, a byte at a time and in threes: the
// same text as the reference, and a cut exactly when the reference lost characters.
TEST(NumberedLines, PiecesAnywhereGiveTheReferenceText) {
  const std::string texts[] = {
      "h\xC3\xA9llo\r\nw\xF0\x9F\xA4\x96rld\n\n\xE2\x82\xAC\r",
      "\r\n\r\rx\n\xC3\xA9",
      "no break at all",
  };
  for (const auto& t : texts) {
    const size_t whole = char_count(reference(t, 1, UINT64_MAX, SIZE_MAX));
    for (uint64_t first : {1, 2, 3}) {
      for (uint64_t last : {uint64_t{1}, uint64_t{2}, UINT64_MAX}) {
        for (size_t max = 0; max <= whole + 1; ++max) {
          const std::string want = reference(t, first, last, max);
          const bool lost = reference(t, first, last, SIZE_MAX) != want;
          for (size_t piece : {t.size(), size_t{1}, size_t{3}}) {
            SCOPED_TRACE(::testing::Message() << lossy_utf8(t) << " lines " << first << ".." << last
                                              << " within " << max << " in pieces of " << piece);
            const NumberedLines got = fed_in_pieces(t, piece, first, last, max);
            EXPECT_EQ(got.text(), want);
            EXPECT_EQ(got.cut(), lost);
          }
        }
      }
    }
  }
}

// What is left after the text is complete is never looked at.
TEST(NumberedLines, StopsWhereTheTextIsComplete) {
  NumberedLines budget(1, UINT64_MAX, 4);  // "1: a" and then nothing more
  EXPECT_EQ(budget.feed("a\nb\nc"), 2u);   // the second line's first byte is not used
  EXPECT_TRUE(budget.cut());
  NumberedLines range(1, 1, SIZE_MAX);
  EXPECT_EQ(range.feed("a\r\nb\n"), 3u);
  EXPECT_TRUE(range.complete());
  EXPECT_FALSE(range.cut());
  EXPECT_EQ(range.text(), "1: a");
}

}  // namespace
}  // namespace zentrivo::text
