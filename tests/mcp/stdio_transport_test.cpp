// The standard-stream transport on real pipes: answers are held while requests
// wait and go out before any read that would wait, and before a tool call.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "mcp/framing.hpp"
#include "mcp/server.hpp"
#include "platform/log.hpp"
#include "review/fake_backend.hpp"
#include "support/git_repo.hpp"
#include "support/peak_memory.hpp"

namespace zentrivo::mcp {
namespace {

// Standard input and output on two pipes while alive: `client_in` feeds the
// server's input, `client_out` reads its output.
struct PipedStdio {
  int client_in = -1, client_out = -1;
  int saved_in = ::dup(STDIN_FILENO), saved_out = ::dup(STDOUT_FILENO);
  PipedStdio() {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    std::fflush(stdout);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]);
    ::close(out[1]);
    client_in = in[1];
    client_out = out[0];
  }
  ~PipedStdio() {
    std::fflush(stdout);
    ::dup2(saved_in, STDIN_FILENO);
    ::dup2(saved_out, STDOUT_FILENO);
    for (int fd : {saved_in, saved_out, client_in, client_out})
      if (fd >= 0) ::close(fd);
  }
  void send(std::string_view text) const {
    ASSERT_EQ(::write(client_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // What the server has sent so far, without waiting.
  std::string sent_so_far() const {
    ::fcntl(client_out, F_SETFL, O_NONBLOCK);
    std::string out;
    char buf[256];
    for (ssize_t got; (got = ::read(client_out, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<size_t>(got));
    ::fcntl(client_out, F_SETFL, 0);
    return out;
  }
  // Waits for exactly `n` bytes of output.
  std::string receive(size_t n) const {
    std::string out(n, '\0');
    for (size_t have = 0; have < n;) {
      ssize_t got = ::read(client_out, out.data() + have, n - have);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    return out;
  }
  // The next line of output, waiting at most `limit_ms` for each byte; what came
  // when the wait ran out.
  std::string receive_line(int limit_ms) const {
    std::string out;
    pollfd ready{client_out, POLLIN, 0};
    char c = 0;
    while (::poll(&ready, 1, limit_ms) > 0 && ::read(client_out, &c, 1) == 1) {
      out += c;
      if (c == '\n') break;
    }
    return out;
  }
  // Up to `n` bytes of output, waiting at most `limit_ms` for each piece: a bound on
  // a wait that never ends when the server holds its answer back.
  std::string receive_within(size_t n, int limit_ms) const {
    std::string out;
    pollfd ready{client_out, POLLIN, 0};
    char buf[256];
    while (out.size() < n && ::poll(&ready, 1, limit_ms) > 0) {
      ssize_t got = ::read(client_out, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
};

TEST(StdioTransport, HoldsAnswersWhileRequestsWaitAndSendsThemBeforeWaiting) {
  PipedStdio pipes;
  StdioTransport io;
  pipes.send("a\nb\n");
  EXPECT_EQ(io.read_line(), "a");
  io.write_line("1\n");
  EXPECT_EQ(io.read_line(), "b");
  EXPECT_EQ(pipes.sent_so_far(), "");  // "b" was waiting: the answer to "a" is held

  io.write_line("2\n");
  // Nothing waits now: a client that holds back its next request until it has its
  // answers must get them before the server waits for input.
  std::thread client([&] {
    EXPECT_EQ(pipes.receive(4), "1\n2\n");
    pipes.send("c\n");
    ::close(std::exchange(pipes.client_in, -1));
  });
  EXPECT_EQ(io.read_line(), "c");
  client.join();

  io.write_line("3\n");
  EXPECT_EQ(io.read_line(), std::nullopt);
  EXPECT_EQ(pipes.sent_so_far(), "3\n");  // the end of input sends what is held
}

// Only a whole line waiting holds an answer back: a client may send the start of its
// next request, or a stray blank, and then wait for the answer before it sends more.
TEST(StdioTransport, AnAnswerIsNotHeldBehindAnIncompleteLine) {
  for (std::string start : {"{\"id\":2,", " "}) {
    SCOPED_TRACE(start);
    PipedStdio pipes;
    StdioTransport io;
    pipes.send("a\n" + start);
    EXPECT_EQ(io.read_line(), "a");
    io.write_line("1\n");
    std::string answer;
    std::thread client([&] {
      answer = pipes.receive_within(2, 30'000);
      pipes.send("z\n");
      ::close(std::exchange(pipes.client_in, -1));
    });
    EXPECT_EQ(io.read_line(), start + "z");
    client.join();
    EXPECT_EQ(answer, "1\n");
    EXPECT_EQ(io.read_line(), std::nullopt);
  }
}

// A client that writes a quick request and a slow tool call together gets the quick
// answer while the tool still runs, not when it ends.
TEST(StdioTransport, AnAnswerIsNotHeldBehindAToolCall) {
  test::GitRepo repo;
  repo.write("a.py", "x = 1\n");
  repo.commit_all("init");
  repo.write("a.py", "x = 2\n");
  PipedStdio pipes;
  std::string sent_when_the_model_was_asked;
  review::testing::ScriptedBackend backend;
  backend.reviews.push_back([&] {
    sent_when_the_model_was_asked = pipes.sent_so_far();
    return llm::ModelReview{{"fine", "APPROVE", {}}, "m", std::nullopt};
  });
  Config config;
  config.self_critique = false;
  pipes.send(
      "{\"id\":1,\"method\":\"ping\"}\n"
      "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"review_local\","
      "\"arguments\":{\"repoRoot\":\"" +
      repo.path().string() + "\"}}}\n");
  ::close(std::exchange(pipes.client_in, -1));
  StdioTransport io;
  Server(config, &backend, io).serve();
  EXPECT_EQ(sent_when_the_model_was_asked, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_NE(pipes.sent_so_far().find("\"id\":2"), std::string::npos);
}

// A client's reply to a sampling request is read no further than the line bound:
// the tool call fails with it, the rest of the line is passed over as it comes, and
// the server answers the client, which waits for that answer before it goes on.
TEST(StdioTransport, AnOverLongSamplingReplyFailsTheCallAndIsPassedOver) {
  test::GitRepo repo;
  repo.write("a.py", "x = 1\n");
  repo.commit_all("init");
  repo.write("a.py", "x = 2\n");
  Config config;
  config.self_critique = false;
  std::string request, tool_answer, ping_answer;
  std::optional<uint64_t> growth;
  {
    platform::log::Capture log;  // the log would go to standard output, the client's pipe
    PipedStdio pipes;            // gtest's own output is back on the terminal after this block
    std::thread client([&] {
      pipes.send(R"({"id":1,"method":"initialize","params":{"capabilities":{"sampling":{}}}})"
                 "\n");
      pipes.receive_line(30'000);
      pipes.send(R"({"id":2,"method":"tools/call","params":{"name":"review_local",)"
                 R"("arguments":{"repoRoot":")" +
                 repo.path().string() + "\"}}}\n");
      request = pipes.receive_line(30'000);
      // 100 MB of text in one reply, written in pieces that nobody holds whole.
      pipes.send(R"({"id":1000000,"jsonrpc":"2.0","result":{"content":{"type":"text","text":")");
      const std::string piece(size_t{1} << 16, 'x');
      for (int i = 0; i < 1600; ++i) pipes.send(piece);
      pipes.send("\"}}}\n");
      tool_answer = pipes.receive_line(30'000);
      pipes.send(R"({"id":3,"method":"ping"})"
                 "\n");
      ping_answer = pipes.receive_line(30'000);
      ::close(std::exchange(pipes.client_in, -1));
    });
    StdioTransport io;
    growth = test::peak_growth([&] { Server(config, nullptr, io).serve(); });
    client.join();
  }
  EXPECT_NE(request.find("\"method\":\"sampling/createMessage\""), std::string::npos) << request;
  const json::Sorted answer = json::Sorted::parse(tool_answer, nullptr, false);
  ASSERT_TRUE(answer.contains("result")) << tool_answer.substr(0, 2000);
  const json::Sorted& result = answer["result"];
  EXPECT_EQ(result["isError"], true) << tool_answer;
  EXPECT_NE(result["content"][0]["text"].get<std::string>().find(
                "a line of standard input is longer than the 8 MiB limit"),
            std::string::npos)
      << tool_answer;
  EXPECT_EQ(ping_answer, "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  if (!growth) GTEST_SKIP() << "this kernel keeps no resettable peak of resident memory";
  EXPECT_LT(*growth, uint64_t{64} << 20) << "peak grew by " << (*growth >> 20) << " MiB";
}

}  // namespace
}  // namespace zentrivo::mcp
#endif
