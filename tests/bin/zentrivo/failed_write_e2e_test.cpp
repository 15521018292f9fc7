// Output that cannot be written, end to end: a full disk fails the run with a message,
// a reader that went away ends it quietly (the MCP server with its error). POSIX only:
// the shell sets up the streams.
#include <gtest/gtest.h>

#include "fakes/chat_server.hpp"
#include "platform/temp_dir.hpp"
#include "support/git_repo.hpp"
#include "support/local_review.hpp"
#include "support/run_binary.hpp"

#ifndef _WIN32

namespace zentrivo {
namespace {

using fakes::ChatReply;
using fakes::FakeChatServer;
using test::run_zentrivo;

TEST(FailedWriteE2E, EveryResultWriteIsChecked) {
  test::GitRepo repo;
  repo.write("a.py", "def f():\n    return 1\n");
  repo.commit_all("base");
  repo.write("a.py", "def f():\n    return 2\n");
  FakeChatServer chat;
  chat.repeat(ChatReply::content(R"({"summary":"ok","recommendation":"APPROVE","findings":[]})"));
  platform::TempDir scratch;
  const std::string fifo = (scratch.path() / "out").string();

  // The reader of a FIFO opened and closed again before the binary starts: every
  // write of it meets a pipe without a reader. SIGPIPE as a shell leaves it, not
  // ignored as the test's own process has it.
  const std::string to_full = R"(exec "$0" "$@" >/dev/full)";
  const std::string to_closed_pipe = "mkfifo '" + fifo + "' && exec 3<>'" + fifo + "' 4>'" + fifo +
                                     "' 3<&- && rm '" + fifo +
                                     R"(' && exec env --default-signal=PIPE "$0" "$@" >&4 4>&-)";
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> stdin_data;
    // A printed result that nobody reads ends quietly; the MCP server, whose client
    // stopped reading in mid-session, ends with the write's error.
    int closed_status = 141;
  } cases[] = {
      {"review-local", {"review-local", "--base", "main"}, std::nullopt},
      {"review-local --human", {"review-local", "--base", "main", "--human"}, std::nullopt},
      {"schema", {"schema"}, std::nullopt},
      {"--config-docs", {"--config-docs"}, std::nullopt},
      {"--config-json", {"--config-json"}, std::nullopt},
      {"--help", {"--help"}, std::nullopt},
      {"mcp reply", {"mcp"}, ping, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = test::local_review_options(repo.path(), chat.base_url());
    o.stdin_data = c.stdin_data;

    o.posix_shell = to_full;
    auto full = run_zentrivo(c.args, o);
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(full.err.ends_with("Error: writing standard output: No space left on device\n"))
        << full.err;

    o.posix_shell = to_closed_pipe;
    auto closed = run_zentrivo(c.args, o);
    EXPECT_EQ(closed.status, c.closed_status);
    if (c.closed_status == 141)
      EXPECT_EQ(closed.err.find("Error"), std::string::npos) << closed.err;
    else
      EXPECT_TRUE(closed.err.ends_with("Error: writing standard output: Broken pipe\n"))
          << closed.err;
  }
}

}  // namespace
}  // namespace zentrivo

#endif
