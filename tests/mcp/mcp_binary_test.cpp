// `zentrivo mcp` as a client starts it: a separate process on piped standard
// streams.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/json.hpp"
#include "mcp/framing.hpp"
#include "support/peak_memory.hpp"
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

// A decimal below the smallest double, as the id or beside it, leaves the id as written.
TEST(McpBinary, ANumberBelowADoublesRangeLeavesTheIdAsWritten) {
  const std::string tiny = "0." + std::string(400, '0') + "1";
  auto run = run_zentrivo(
      {"mcp"}, {.stdin_data = "{\"id\":" + tiny + ",\"method\":\"ping\"}\n" +
                              "{\"id\":123456789012345678901234567890,\"method\":\"nope\","
                              "\"params\":{\"x\":" +
                              tiny + "}}\n"});
  EXPECT_EQ(run.status, 0) << run.err;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "{\"id\":" + tiny + ",\"jsonrpc\":\"2.0\",\"result\":{}}");
  EXPECT_EQ(lines[1],
            "{\"error\":{\"code\":-32601,\"message\":\"unknown method nope\"},\"id\":"
            "123456789012345678901234567890,\"jsonrpc\":\"2.0\"}");
}

#ifndef _WIN32
// A line is held only up to its bound: past it the server ends with an error, after
// answering what came before, however long the line would go on. Input that never
// ends (/dev/zero) and one line of 300 MB, each under 600 MB (a server that read on
// for ever would meet the run's time limit, the hang bound).
TEST(McpBinary, ALineLongerThanItsBoundEndsTheServerWithinBounds) {
  const uint64_t bound = uint64_t{600} << 20;
  if (test::children_peak_bytes() >= bound)
    GTEST_SKIP() << "an earlier child already went past the memory bound";
  struct Case {
    const char* name;
    const char* script;
    std::string answered;
  } cases[] = {
      {"endless", R"(exec "$0" "$@" < /dev/zero)", ""},
      {"300 MB",
       R"({ printf '%s\n' '{"id":1,"method":"ping"}'; printf '{"id":2,"method":"ping","pad":"';)"
       R"( head -c 300000000 /dev/zero | tr '\0' x; printf '"}\n{"id":3,"method":"ping"}\n'; })"
       R"( 2>/dev/null | "$0" "$@")",
       "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool measurable = test::child_peak_measurable(bound);
    auto run = run_zentrivo({"mcp"}, {.posix_shell = c.script});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, c.answered);
    EXPECT_TRUE(
        run.err.ends_with("Error: a line of standard input is longer than the 8 MiB limit\n"))
        << run.err.substr(0, 2000);
    if (measurable) {
      EXPECT_LT(test::children_peak_bytes(), bound)
          << "peak " << (test::children_peak_bytes() >> 20) << " MiB";
    }
  }
}

// The costliest line within the bound: tiny values, each a tree node many times its
// text, in a tool call's arguments. It is answered, still under 600 MB.
TEST(McpBinary, ALineAtItsBoundOfTinyValuesStaysUnderTheMemoryBound) {
  const uint64_t bound = uint64_t{600} << 20;
  if (test::children_peak_bytes() >= bound)
    GTEST_SKIP() << "an earlier child already went past the memory bound";
  std::string line =
      R"({"id":1,"method":"tools/call","params":{"name":"get_rules","arguments":{"repoRoot":".",)"
      R"("x":[)";
  while (line.size() + 8 < mcp::kMaxLineBytes) line += "{},";
  line += "{}]}}}\n";
  ASSERT_LE(line.size(), mcp::kMaxLineBytes + 1);
  const bool measurable = test::child_peak_measurable(bound);
  auto run = run_zentrivo({"mcp"}, {.stdin_data = line + R"({"id":2,"method":"ping"})"});
  EXPECT_EQ(run.status, 0) << run.err;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out.substr(0, 2000);
  EXPECT_TRUE(lines[0].starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"content":)")) << lines[0];
  EXPECT_EQ(lines[1], R"({"id":2,"jsonrpc":"2.0","result":{}})");
  if (!measurable) GTEST_SKIP() << "this process holds too much to tell the child's peak";
  EXPECT_LT(test::children_peak_bytes(), bound)
      << "peak " << (test::children_peak_bytes() >> 20) << " MiB";
}
#endif

TEST(McpBinary, ClosedInputEndsAtOnceWithStatusZero) {
  auto run = run_zentrivo({"mcp"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace zentrivo::test
