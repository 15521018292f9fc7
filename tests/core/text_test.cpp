#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zentrivo::text {
namespace {

TEST(Text, LossyUtf8ReplacesMaximalSubparts) {
  EXPECT_EQ(lossy_utf8("ok"), "ok");
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated 3-byte sequence is one replacement, not two.
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  // Surrogates encoded in UTF-8 are invalid.
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\xA4\x96"));
}

// Pieces split anywhere, inside a character too, judge a text as the whole does.
TEST(Text, Utf8CheckOfPiecesAgreesWithTheWhole) {
  const std::string texts[] = {
      "caf\xC3\xA9 \xF0\x9F\xA4\x96 \xE2\x82\xAC",  // valid: two, four and three bytes
      "ok\xF0\x9F\xA4",                             // a character cut short at the end
      "a\xFF"
      "b",                                 // a byte no character starts with
      "\xE2\x28\xA1",                      // a lead byte followed by ASCII
      "\xED\xA0\x80",                      // a surrogate
      "\xC3",                              // a lone lead byte
      "\xC3\xA9\xC3",                      // a lead byte left over after a whole character
      "\xF0\x9F\xA4\x96\xF0\x9F\xA4\x96",  // two four-byte characters back to back
  };
  for (const auto& t : texts) {
    for (size_t a = 0; a <= t.size(); ++a) {
      for (size_t b = a; b <= t.size(); ++b) {
        SCOPED_TRACE(::testing::Message() << lossy_utf8(t) << " split at " << a << ", " << b);
        Utf8Check check;
        const bool fed =
            check.feed(t.substr(0, a)) && check.feed(t.substr(a, b - a)) && check.feed(t.substr(b));
        EXPECT_EQ(fed && check.finish(), is_valid_utf8(t));
      }
    }
  }
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  // U+3000 ideographic space and U+00A0 no-break space are White_Space.
  EXPECT_EQ(trim("\xE3\x80\x80 x y\xC2\xA0\n"), "x y");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
}

// Byte strings mixing long ASCII runs (the eight-byte skips), Unicode white space,
// stray continuation bytes, truncated and overlong sequences, checked against the
// plain code-point-by-code-point definitions.
TEST(Text, FastPathsAgreeWithCodePointWalk) {
  const std::vector<std::string> pieces = {
      " ",        "\t",           "\n",          "abcdefghij",   "x",
      "\xC2\xA0", "\xE3\x80\x80", "\xC3\xA9",    "\x80",         "\xBF\x80",
      "\xE2\x82", "\xF0\x9F",     "\xC0\xAF",    "\xED\xA0\x80", "\xF0\x9F\xA4\x96",
      "\xFF",     "\x85",         "\xE2\x80\xA8"};
  auto slow_trim_end = [](std::string_view s) {
    size_t pos = 0, end = 0;
    while (pos < s.size())
      if (!is_whitespace(decode_at(s, pos))) end = pos;
    return s.substr(0, end);
  };
  auto slow_valid = [](std::string_view s) {
    size_t pos = 0;
    while (pos < s.size())
      if (decode_at(s, pos) == 0xFFFD) return false;
    return true;
  };
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (size_t n = next() % 8; n > 0; --n) s += pieces[next() % pieces.size()];
    SCOPED_TRACE(testing::PrintToString(s));
    EXPECT_EQ(trim_end(s), slow_trim_end(s));
    EXPECT_EQ(is_valid_utf8(s), slow_valid(s));
    EXPECT_EQ(lossy_utf8(s) == s, slow_valid(s));
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(s)));
    size_t pos = 0;
    for (size_t n = 0;; ++n) {
      EXPECT_EQ(byte_offset_of_char(s, n), pos) << n;
      if (pos == s.size()) break;
      decode_at(s, pos);
    }
  }
}

// The release build links ICU without its data library: every mapping and class
// here must come from the tables inside ICU's common library.
TEST(Text, FullCaseMapping) {
  EXPECT_EQ(to_upper("stra\xC3\x9F"
                     "e"),
            "STRASSE");
  EXPECT_EQ(to_lower("HIGH"), "high");
  EXPECT_EQ(to_upper("blocking"), "BLOCKING");
  EXPECT_TRUE(equals_ignore_case("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"));
  // Context-dependent: a word-final capital sigma lowers to the final form.
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");
  // Root locale, not Turkish: dotted capital I lowers to i and a combining dot.
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");
}

TEST(Text, CountsAndCutsByCodePoint) {
  std::string s = "h\xC3\xA9llo\xF0\x9F\xA4\x96";
  EXPECT_EQ(char_count(s), 6u);
  EXPECT_EQ(take_chars(s, 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars(s, 100), s);
}

// A byte limit can fall inside a character; only such a cut is taken away.
TEST(Text, WholeCharactersDropsOnlyACharacterCutInTwo) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"ab", "ab"},
      {"", ""},
      {"a\xE2\x82\xAC", "a\xE2\x82\xAC"},
      {"a\xE2\x82", "a"},
      {"a\xE2", "a"},
      {"a\xF0\x9F\x98", "a"},
      {"a\xC3", "a"},
      {"a\xFF", "a\xFF"},          // invalid, not cut: left for the UTF-8 check
      {"a\xE2\x41", "a\xE2\x41"},  // the same
      {"\x82\x82\x82", "\x82\x82\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(whole_characters(c.in), c.want);
  }
}

TEST(Text, Classes) {
  EXPECT_TRUE(is_alphabetic(U'\u00E9'));
  EXPECT_TRUE(is_whitespace(U'\u3000'));   // ideographic space
  EXPECT_FALSE(is_whitespace(U'\u200B'));  // zero width space is not white space
  EXPECT_TRUE(is_numeric(U'\u0663'));      // Arabic-Indic three
  EXPECT_TRUE(is_numeric(U'\u00BD'));      // vulgar one half (No)
  EXPECT_FALSE(is_alphanumeric(U'_'));
}

TEST(Text, EscapeControlsKeepsLineFeedTabAndPrintableText) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain caf\xC3\xA9 \xE2\x94\x80\n\tend", "plain caf\xC3\xA9 \xE2\x94\x80\n\tend"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("a\0b\r\x07\x7f", 6), "a\\x00b\\x0d\\x07\\x7f"},
      {"C1 \xC2\x9B"
       "2J \xC2\x85 but \xC2\xA0 kept",
       "C1 \\u009b2J \\u0085 but \xC2\xA0 kept"},
      {"lone \x9B byte, lone \xFF byte", "lone \\x9b byte, lone \xFF byte"},
      // A carriage return that ends a line is part of its line break; a lone one
      // would move the cursor back over what was printed.
      {"one\r\ntwo\r\n", "one\ntwo\n"},
      {"a\rb\r\r\nc\r", "a\\x0db\\x0d\nc\\x0d"},
      // Bidirectional embeddings, overrides and isolates would reorder what is
      // shown around them; the characters next to those ranges are text.
      {"if (admin\xE2\x80\xAE \xE2\x81\xA6// check\xE2\x81\xA9\xE2\x81\xA6) {",
       "if (admin\\u202e \\u2066// check\\u2069\\u2066) {"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA7\xE2\x81\xA8",
       "\\u202a\\u202b\\u202c\\u202d\\u2067\\u2068"},
      {"\xE2\x80\xA9 \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA",
       "\xE2\x80\xA9 \xE2\x80\xAF \xE2\x81\xA5 \xE2\x81\xAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escape_controls(c.in), c.want);
  }
  EXPECT_EQ(quoted_for_log("a\"b\\c\x01"), "\"a\\\"b\\\\c\\u{1}\"");
  EXPECT_EQ(one_line("co\nINFO x\r"), "co\\x0aINFO x\\x0d");
  EXPECT_EQ(one_line("C:\\r\\\"x\" y"), "C:\\r\\\"x\" y");
  EXPECT_EQ(byte_size(uint64_t{32} << 20), "32 MiB");
  EXPECT_EQ(byte_size(uint64_t{1} << 30), "1 GiB");
  EXPECT_EQ(byte_size(3000), "3000 bytes");
}

// Lines and their endings, so a caller can keep the text as written.
TEST(Text, EveryLineEndingSplitsALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "[]"},
      {"a", "[a]"},
      {"a\nb\r\nc\rd", "[a|LF][b|CRLF][c|CR][d]"},
      {"a\r\r\n\n", "[a|CR][|CRLF][|LF][]"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    std::string got;
    for_each_line(in, [&](std::string_view line, std::string_view end) {
      got += "[" + std::string(line);
      if (!end.empty()) got += end == "\n" ? "|LF" : end == "\r" ? "|CR" : "|CRLF";
      got += "]";
    });
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace zentrivo::text
