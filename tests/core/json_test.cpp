#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrivo::json {
namespace {

// The hand-written escaping must give the writer's bytes exactly: every control
// byte, quotes, backslashes, DEL, multi-byte text, and invalid bytes (which take
// the writer's replacement), whether the text comes whole or in pieces split
// anywhere, even inside a code point.
TEST(JsonString, EscapesAsTheWriterDoes) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  const std::vector<std::string> texts = {
      "",
      all,
      "caf\xC3\xA9 \xF0\x9F\xA4\x96 \"q\" \\ \x7F",
      "bad \xFF byte, cut \xE2\x82",
      "line one\nline\ttwo\r\n\x1B[0m",
  };
  for (const std::string& t : texts) {
    const std::string want = compact(Ordered(t));
    for (size_t cut = 0; cut <= t.size(); ++cut) {
      std::string got = "x";
      append_string(got, {std::string_view(t).substr(0, cut), std::string_view(t).substr(cut)});
      EXPECT_EQ(got, "x" + want) << cut;
    }
  }
}

// The whole text, rewound and written out in buffers of `room` bytes.
std::string written(StreamedText& text, size_t room) {
  text.rewind();
  std::string got;
  std::string buf(room, '\0');
  while (size_t n = text.write(buf.data(), room)) got.append(buf, 0, n);
  return got;
}

// Written out in buffers of any size, even smaller than one escape, the streamed
// text gives the same bytes as the writer, its size is exact before the first
// byte, and it can be written again after a rewind.
TEST(JsonString, StreamedTextMatchesTheWriterInAnyBufferSize) {
  const std::string plain(100, 'a');
  const std::string mixed = plain + "\"q\"\x01\xC3\xA9\n" + plain + "\x1F";
  const std::string invalid = "cut \xE2\x82";
  StreamedText text;
  text.raw("[");
  text.string({mixed, plain});
  text.raw(",");
  text.string({invalid});
  text.raw(",");
  text.string({});
  text.raw("]");
  const std::string want = compact(Ordered::array({mixed + plain, invalid, ""}));
  ASSERT_EQ(text.size(), want.size());
  for (size_t room : {size_t{1}, size_t{2}, size_t{5}, size_t{7}, size_t{64}, want.size()}) {
    EXPECT_EQ(written(text, room), want) << room;
  }
  EXPECT_EQ(text.str(), want);
}

// The escaping skips plain text in blocks of 32 bytes: each kind of byte that is
// not plain, at every offset before, across and after a block edge, inside
// runs of plain text around the block sizes, must still come out as the
// writer's bytes, whole and in buffers of any size.
TEST(JsonString, EveryKindOfByteAtEveryBlockOffset) {
  const std::vector<std::string> odd = {
      // Controls on both sides of the short escapes \b \t \n \f \r, and the
      // bytes next to the escaped range.
      "\x01", "\x07", "\b", "\t", "\n", "\v", "\f", "\r", "\x0E", "\x1F", "\"", "\\", "\x7F",
      // Two, three and four bytes.
      "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\xA4\x96",
      // Invalid: a stray lead byte, a cut sequence, an overlong form, a surrogate, a stray
      // continuation byte.
      "\xFF", "\xE2\x82", "\xC0\x80", "\xED\xA0\x80", "\x80"};
  // Every kind of plain byte: the space, the edges 0x20 and 0x7E, punctuation.
  std::string plain;
  while (plain.size() < 80) plain += " ~int f(x) { return a[0] + 'b' % 9; } // #@^|`?!$&*=<>:;,._";
  for (const std::string& o : odd) {
    for (size_t at = 0; at <= 40; ++at) {
      for (size_t after : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65}) {
        const std::string t = plain.substr(0, at) + o + plain.substr(0, after);
        const std::string want = compact(Ordered::array({t}));
        StreamedText text;
        text.raw("[");
        text.string({t});
        text.raw("]");
        ASSERT_EQ(text.size(), want.size()) << at << " " << after;
        for (size_t room : {size_t{1}, size_t{5}, size_t{7}, size_t{64}, want.size()}) {
          ASSERT_EQ(written(text, room), want) << at << " " << after << " " << room;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zentrivo::json
