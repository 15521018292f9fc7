// `zentrivo mcp` as a client starts it: a separate process on piped standard
// streams.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/json.hpp"
#include "support/run_binary.hpp"

namespace zentrivo::test {
namespace {

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(McpBinary, AnswersEachLineInOrderAndTheLastLineNeedsNoNewline) {
  auto run = run_zentrivo(
      {"mcp"},
      {.env = {{"VEXIL_RUN_LOG", "-"}},
       .stdin_data = "{\"id\":1,\"method\":\"ping\"}\r\n\n{\"id\":2,\"method\":\"tools/list\"}\n"
                     "{\"id\":3,\"method\":\"ping\"}"});
  EXPECT_EQ(run.status, 0) << run.err;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}");
  EXPECT_EQ(json::Sorted::parse(lines[1])["result"]["tools"].size(), 7u);
  EXPECT_EQ(lines[2], "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}");
}

TEST(McpBinary, InvalidUtf8StopsTheServerWithStatusOne) {
  auto run = run_zentrivo({"mcp"}, {.stdin_data = "{\"id\":1,\"method\":\"ping\"}\n"
                                                  "{\"id\":2,\"method\":\"\xFF\"}\n"
                                                  "{\"id\":3,\"method\":\"ping\"}\n"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lines_of(run.out).size(), 1u) << run.out;
  EXPECT_NE(run.err.find("UTF-8"), std::string::npos) << run.err;
}

// An id is echoed as the client wrote it, and a NUL after a request's value is text
// after it, through the real standard streams as through the loop.
TEST(McpBinary, EchoesIdsAsWrittenAndRefusesTextAfterTheValue) {
  auto run =
      run_zentrivo({"mcp"}, {.stdin_data = std::string(R"({"id":123456789012345678901234567890,)"
                                                       R"("method":"ping"})"
                                                       "\n"
                                                       R"({"id":2,"method":"ping"})") +
                                           '\0' + "\n"});
  EXPECT_EQ(run.status, 0) << run.err;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "{\"id\":123456789012345678901234567890,\"jsonrpc\":\"2.0\",\"result\":{}}");
  EXPECT_TRUE(lines[1].starts_with(
      "{\"error\":{\"code\":-32700,\"message\":\"parse error: at line 1, column 25: "))
      << lines[1];
}

TEST(McpBinary, ClosedInputEndsAtOnceWithStatusZero) {
  auto run = run_zentrivo({"mcp"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace zentrivo::test
