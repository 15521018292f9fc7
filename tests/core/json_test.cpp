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
    text.rewind();
    std::string got;
    std::string buf(room, '\0');
    while (size_t n = text.write(buf.data(), room)) got.append(buf, 0, n);
    EXPECT_EQ(got, want) << room;
  }
  EXPECT_EQ(text.str(), want);
}

}  // namespace
}  // namespace zentrivo::json
