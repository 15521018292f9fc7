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

}  // namespace
}  // namespace zentrivo::json
