/*
 * Checks the exchange in which the server, in the middle of its own work, sends the client a
 * sampling request and reads input until the matching reply comes. The same in-memory transport
 * serves three layers: the channel alone, the backend that turns reply text into a review, and a
 * whole server answering a tool call. Input is queued before the call or pushed by a responder
 * that runs inside write_line, so a reply is already waiting when the channel reads. Replies must
 * carry the id the channel will use, which starts at 1000000 and goes up by one per request.
 */
#include "mcp/sampling.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mcp/scripted_transport.hpp"
#include "mcp/server.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "support/git_repo.hpp"

namespace zentrivo::mcp {
namespace {

using test::ScriptedTransport;

json::Sorted reply(json::Sorted id, json::Sorted result) {
  return {{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}
// The result holds `content` alone, without the `model` and `role` that answer_sampling_with adds,
// so the tests using it also show that the channel needs neither. dump() adds no newline, which is
// the form read_line hands over.
std::string text_reply(json::Sorted id, std::string text) {
  return reply(std::move(id), {{"content", {{"text", std::move(text)}, {"type", "text"}}}}).dump();
}

TEST(SamplingChannel, WritesTheRequestAndReturnsTheReplyText) {
  ScriptedTransport io;
  // Both replies are queued before either request is written, so their ids have to foresee the
  // numbering: 1000000 for the first request, 1000001 for the second.
  io.input = {text_reply(1000000, "  first  "), text_reply(1000001, "second")};
  SamplingChannel channel(io);
  // The spaces around the reply must survive, because the channel hands the text on untrimmed.
  EXPECT_EQ(channel.create_message("sys", "user \xC3\xA9", 77), "  first  ");
  EXPECT_EQ(channel.create_message("s", "u", 1), "second");
  ASSERT_EQ(io.output.size(), 2u);
  // The whole line is compared, which fixes the member order (sorted by name), the accented letter
  // as raw UTF-8 rather than an escape, and the closing newline.
  EXPECT_EQ(io.output[0],
            "{\"id\":1000000,\"jsonrpc\":\"2.0\",\"method\":\"sampling/createMessage\",\"params\":{"
            "\"includeContext\":\"thisServer\",\"maxTokens\":77,\"messages\":[{\"content\":{"
            "\"text\":\"user \xC3\xA9\",\"type\":\"text\"},\"role\":\"user\"}],\"systemPrompt\":"
            "\"sys\"}}\n");
  EXPECT_NE(io.output[1].find("\"id\":1000001"), std::string::npos);
}

TEST(SamplingChannel, RefusesClientRequestsAndSkipsEverythingElseWhileWaiting) {
  ScriptedTransport io;
  // Only an object with the integer id 1000000 ends the wait. The string "1000000" and the
  // fraction 1000000.0 do not match it, and id 12 belongs to no request made here. The tools/list
  // line has both a method and an id, so it is a request and must be answered.
  io.input = {"",
              "not json",
              "[1]",
              R"({"method":"notifications/cancelled","params":{"requestId":1}})",
              R"({"id":"1000000","result":{"content":{"text":"string id","type":"text"}}})",
              R"({"id":1000000.0,"result":{"content":{"text":"fraction id","type":"text"}}})",
              R"({"id":12,"result":{}})",
              R"({"id":5,"method":"tools/list"})",
              text_reply(1000000, "the reply"),
              R"({"id":6,"method":"ping"})"};
  SamplingChannel channel(io);
  EXPECT_EQ(channel.create_message("s", "u", 1), "the reply");
  // One line is the sampling request and one the refusal of id 5; the other seven lines ahead of
  // the reply draw no output.
  ASSERT_EQ(io.output.size(), 2u);
  EXPECT_EQ(io.output[1],
            "{\"error\":{\"code\":-32603,\"message\":\"the server is waiting on a sampling "
            "response and cannot handle another request yet \xE2\x80\x94 retry when the current "
            "tool call returns\"},\"id\":5,\"jsonrpc\":\"2.0\"}\n");
  // What came after the reply is left for the serve loop.
  EXPECT_EQ(io.input.size(), 1u);
}

// A refused request gets its id back as written; a reply with text after its value
// is not a reply (it is no JSON text at all) and the exchange waits on.
TEST(SamplingChannel, RefusalsEchoTheIdAsWrittenAndAReplyWithTextAfterItIsNone) {
  ScriptedTransport io;
  // Were the line with the NUL taken as a reply, the call would return "after NUL" instead of the
  // text of the last line.
  io.input = {R"({"id":123456789012345678901234567890,"method":"tools/list"})",
              R"({"id":1.50,"method":"ping"})", text_reply(1000000, "after NUL") + '\0' + "x",
              text_reply(1000000, "the reply")};
  SamplingChannel channel(io);
  EXPECT_EQ(channel.create_message("s", "u", 1), "the reply");
  // The sampling request and two refusals. The line with the NUL is skipped in silence here, while
  // the serve loop answers such a line with a parse error.
  ASSERT_EQ(io.output.size(), 3u);
  EXPECT_NE(io.output[1].find(",\"id\":123456789012345678901234567890,"), std::string::npos)
      << io.output[1];
  EXPECT_NE(io.output[2].find(",\"id\":1.50,"), std::string::npos) << io.output[2];
}

// An error without a message falls back to "unknown error", content given as an array counts as no
// text, an empty script reads as closed input, and a failed read passes through with its own text.
TEST(SamplingChannel, FailuresOfTheExchange) {
  struct Case {
    std::vector<std::string> input;
    std::string failure;
  } cases[] = {
      {{R"({"id":1000000,"error":{"code":-1,"message":"user declined"}})"},
       "the MCP client refused the sampling request: user declined"},
      {{R"({"id":1000000,"error":{"code":-1}})"},
       "the MCP client refused the sampling request: unknown error"},
      {{R"({"id":1000000,"result":{"content":[{"text":"x","type":"text"}]}})"},
       "sampling response carried no text content"},
      {{R"({"id":1000000,"result":{"content":{"type":"image"}}})"},
       "sampling response carried no text content"},
      {{}, "the MCP client closed stdin while a sampling request was pending"},
      {{ScriptedTransport::kReadFailure}, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    ScriptedTransport io;
    io.input.assign(c.input.begin(), c.input.end());
    SamplingChannel channel(io);
    try {
      channel.create_message("s", "u", 1);
      // Reached only if create_message returned. ADD_FAILURE records that and lets the remaining
      // cases run, where FAIL would leave the test.
      ADD_FAILURE() << "no failure for " << c.failure;
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), c.failure);
    }
  }
}

TEST(SamplingBackend, ReviewsOnTheClientsModel) {
  ScriptedTransport io;
  // The JSON stands between two lines of prose, so the backend has to find the object inside the
  // reply.
  io.responder = test::answer_sampling_with(
      "Here you go:\n{\"summary\":\"ok\",\"recommendation\":\"APPROVE\",\"findings\":[]}\nbye");
  SamplingBackend backend(std::make_shared<SamplingChannel>(io));
  Config config;
  // The diff starts with four letters of two bytes each. A cut at three characters keeps six
  // bytes; a cut at three bytes would split the second letter.
  config.max_diff_chars = 3;
  config.max_tokens = 1234;
  review::ReviewRequest req;
  req.config = &config;
  req.diff = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F-rest";
  req.injected_rules = "RULE ONE";
  auto got = backend.review(req);
  EXPECT_EQ(got.review.summary, "ok");
  EXPECT_EQ(got.model, "mcp-sampling (client's model)");
  EXPECT_FALSE(got.usage);

  auto request = json::Sorted::parse(io.output.at(0))["params"];
  EXPECT_EQ(request["maxTokens"], 1234);
  EXPECT_TRUE(request["systemPrompt"].get<std::string>().ends_with("\nRULE ONE"));
  const std::string user = request["messages"][0]["content"]["text"];
  // Cut to three characters, not three bytes, and the cut is announced.
  EXPECT_NE(user.find("\xC3\xA4\xC3\xB6\xC3\xBC"), std::string::npos);
  EXPECT_EQ(user.find("\xC3\x9F"), std::string::npos);
  EXPECT_NE(user.find("diff was truncated"), std::string::npos);
}

TEST(SamplingBackend, AReplyWithoutJsonFailsQuotingItsStart) {
  ScriptedTransport io;
  // The reply is 400 letters long and the expected message quotes exactly 300, so a long reply
  // cannot swell the error text.
  io.responder = test::answer_sampling_with(std::string(400, 'p'));
  SamplingBackend backend(std::make_shared<SamplingChannel>(io));
  Config config;
  review::ReviewRequest req;
  req.config = &config;
  req.diff = "d";
  try {
    backend.review(req);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "the client's model returned no JSON object: " + std::string(300, 'p'));
  }
}

TEST(SamplingBackend, TheRepairCallIsSampledToo) {
  ScriptedTransport io;
  // The first reply has a stray comma in `findings` and is not valid JSON, so the backend asks
  // once more and takes the review from the second reply.
  int calls = 0;
  io.responder = [&](const json::Sorted& msg, ScriptedTransport& t) {
    if (msg.value("method", "") != "sampling/createMessage") return;
    ++calls;
    std::string text = calls == 1
                           ? R"({"summary": "x", "recommendation": "APPROVE", "findings": [,]})"
                           : R"({"summary":"fixed","recommendation":"APPROVE","findings":[]})";
    t.input.push_front(text_reply(msg["id"], text));
  };
  SamplingBackend backend(std::make_shared<SamplingChannel>(io));
  Config config;
  review::ReviewRequest req;
  req.config = &config;
  req.diff = "d";
  platform::log::Capture cap;
  EXPECT_EQ(backend.review(req).review.summary, "fixed");
  EXPECT_EQ(calls, 2);
  // The repair goes through the same channel, so it gets the next id.
  EXPECT_NE(io.output[1].find("\"id\":1000001"), std::string::npos);
  EXPECT_TRUE(cap.contains("extra token(s) on an unreported model"))
      << ::testing::PrintToString(cap.lines());
}

// The whole path: a tool call whose review waits on the client's model.
struct SampledReview {
  test::GitRepo repo;
  ScriptedTransport io;
  Config config;
  SampledReview() {
    // A commit followed by an uncommitted edit gives review_local a difference to review.
    repo.write("a.py", "x = 1\n");
    repo.commit_all("init");
    repo.write("a.py", "x = 2\n");
    // Off so that one sampling request is all the review needs; the tests count the written lines
    // exactly.
    config.self_critique = false;
    io.input = {
        R"({"id":1,"method":"initialize","params":{"capabilities":{"sampling":{}}}})",
        R"({"id":2,"method":"tools/call","params":{"name":"review_local","arguments":{"repoRoot":)" +
            json::Sorted(platform::path_to_utf8(repo.path())).dump() + R"(}}})"};
  }
};

TEST(SampledToolCall, RunsTheReviewOnTheClientAndAnswersTheCall) {
  SampledReview s;
  // Both lines are pushed to the front, so the one pushed last is read first: the "busy" request,
  // then the reply.
  s.io.responder = [](const json::Sorted& msg, ScriptedTransport& t) {
    if (msg.value("method", "") != "sampling/createMessage") return;
    // A request sent while the review waits is refused, then the reply comes.
    t.input.push_front(
        text_reply(msg["id"], R"({"summary":"sampled","recommendation":"APPROVE","findings":[]})"));
    t.input.push_front(R"({"id":"busy","method":"tools/list"})");
  };
  Server server(s.config, nullptr, s.io);
  server.serve();
  auto out = s.io.messages();
  ASSERT_EQ(out.size(), 4u);
  // Sent before waiting on anything outside: the answer to initialize as the tool
  // starts, the sampling request as soon as it is written.
  EXPECT_EQ(s.io.flushed_at, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(out[1]["method"], "sampling/createMessage");
  EXPECT_EQ(out[2]["id"], "busy");
  EXPECT_EQ(out[2]["error"]["code"], -32603);
  EXPECT_EQ(out[3]["id"], 2);
  ASSERT_FALSE(out[3]["result"].contains("isError")) << out[3].dump();
  // The tool result carries the review as JSON text inside a JSON string, hence the second parse.
  auto review = json::Sorted::parse(out[3]["result"]["content"][0]["text"].get<std::string>());
  EXPECT_NE(review.dump().find("sampled"), std::string::npos);
}

// No responder is set, so the script is empty once the sampling request is out, and the next read
// reports end of input. The tool call turns that into its own error, then the serve loop meets the
// same end and returns normally.
TEST(SampledToolCall, AClientThatClosesMidSamplingGetsAToolErrorAndTheServerEnds) {
  SampledReview s;
  Server server(s.config, nullptr, s.io);
  EXPECT_NO_THROW(server.serve());
  auto out = s.io.messages();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2]["id"], 2);
  EXPECT_EQ(out[2]["result"]["isError"], true);
  const std::string text = out[2]["result"]["content"][0]["text"];
  EXPECT_TRUE(text.ends_with("the MCP client closed stdin while a sampling request was pending"))
      << text;
}

}  // namespace
}  // namespace zentrivo::mcp
