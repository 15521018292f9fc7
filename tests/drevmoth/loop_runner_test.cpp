/*
 * Runs the tool-calling loop against a scripted chat server and checks both ends: the outcome and
 * events the caller gets, and the requests the server received. A test queues replies in the order
 * the loop will ask for them, then runs it; each model turn takes one reply. In the usual path the
 * explore model works with tools until it answers, and the final model then writes the answer in a
 * turn of its own. Requests pile up in the fixture's server, so after a second run in the same
 * test the indices go on from the first.
 */
#include "drevmoth/loop_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"
#include "fakes/chat_server.hpp"
#include "platform/log.hpp"
#include "support/hang_guard.hpp"

namespace drevmoth {
namespace {

using zentrivo::fakes::ChatReply;
using zentrivo::fakes::FakeChatServer;
using Call = ChatReply::Call;
using SK = StopReason::Kind;

// A provider for the fake, without retries; its calls are given the hang bound, as
// every exchange with a fake is (see support/fake_limits.hpp).
ProviderConfig provider_of(const FakeChatServer& server) {
  ProviderConfig pc;
  pc.base_url = server.base_url();
  // A retry would take the next scripted reply and add a request, and the indices and counts in
  // the tests would no longer match.
  pc.max_retries = 0;
  pc.timeout = zentrivo::test::kHangBound;
  return pc;
}

// Answers "seen {args}" and counts its calls.
class RecordingTool final : public Tool {
 public:
  // The counter is borrowed and must outlive the tool; null means the calls are not counted.
  explicit RecordingTool(std::string name, int* calls = nullptr,
                         std::function<void()> side_effect = {})
      : name_(std::move(name)), calls_(calls), side_effect_(std::move(side_effect)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "records"; }
  Json parameters() const override { return Json{{"type", "object"}}; }
  // The count and the side effect come before the parse, so they happen even for arguments that
  // would make it throw. The reply shows the arguments as parsed and written out again, which lets
  // a test see what the loop handed over.
  ToolResult call(std::string_view args) const override {
    if (calls_) ++*calls_;
    if (side_effect_) side_effect_();
    return ToolOutput{"seen " + Json::parse(args).dump(), false};
  }

 private:
  std::string name_;
  int* calls_;
  std::function<void()> side_effect_;
};

// Each test gets a fresh server and a call counter at zero. The helpers build a runner on that
// server and read back the requests it sent, so most tests are a script of replies, one run and a
// look at the conversation.
class LoopTest : public ::testing::Test {
 protected:
  RunnerConfig config() const {
    RunnerConfig c;
    // Two different names, so the model in a request and in the outcome tells the explore turns
    // from the final one.
    c.explore_model = "explore";
    c.final_model = "main";
    c.max_turns = 6;
    return c;
  }
  LoopRunner runner(RunnerConfig c, std::shared_ptr<ToolRegistry> tools = nullptr) {
    // A null registry means the counted probe; an empty registry is kept as given, which the test
    // without tools relies on.
    if (!tools) tools = probe_only(&probe_calls);
    const ProviderConfig pc = provider_of(chat);
    return LoopRunner(Provider(pc), tools, std::move(c));
  }
  // The bounds-checked at() makes a request that was not sent fail the test with an exception.
  Json request(size_t i) const { return Json::parse(chat.requests().at(i).body); }
  std::vector<Json> tool_messages(const Json& req) const {
    std::vector<Json> out;
    for (const auto& m : req["messages"])
      if (m["role"] == "tool") out.push_back(m);
    return out;
  }
  static Call probe(std::string id, std::string args = "{}") { return {id, "probe", args}; }
  static std::shared_ptr<ToolRegistry> probe_only(int* calls = nullptr) {
    auto tools = std::make_shared<ToolRegistry>();
    tools->register_tool(std::make_shared<RecordingTool>("probe", calls));
    return tools;
  }

  FakeChatServer chat;
  int probe_calls = 0;
};

TEST_F(LoopTest, NoToolTurnsGoesStraightToTheFinalAnswer) {
  auto c = config();
  // With no explore turns allowed, the single request is already the final one: it goes to the
  // final model with tool use switched off and the closing prompt as its last message.
  c.max_turns = 0;
  chat.push(ChatReply::content("{\"summary\":\"s\"}"));
  auto out = runner(c).run({"sys", "user", {}, {}});
  EXPECT_EQ(out.turns, 1u);
  EXPECT_EQ(out.stop_reason, (StopReason{SK::MaxTurns, 0}));
  EXPECT_EQ(out.final_text, "{\"summary\":\"s\"}");
  EXPECT_EQ(out.model, "main (explore: explore)");
  Json req = request(0);
  EXPECT_EQ(req["model"], "main");
  EXPECT_EQ(req["tool_choice"], "none");
  EXPECT_EQ(req["messages"].back()["content"], FINAL_ANSWER_PROMPT);
  // The temperature is a float of 0.2, and widened to a double it prints with these digits. The
  // raw body is searched because this is about the text that is sent.
  EXPECT_EQ(
      chat.requests().at(0).body.find("\"temperature\":0.20000000298023224") != std::string::npos,
      true);
}

TEST_F(LoopTest, AnExploreAnswerStillGetsTheFinalTurn) {
  chat.push(ChatReply::content("explore thinks"));
  chat.push(ChatReply::content("main answer"));
  auto out = runner(config()).run({"sys", "user", {}, {}});
  EXPECT_EQ(out.turns, 2u);
  EXPECT_EQ(out.stop_reason.kind, SK::Answered);
  EXPECT_EQ(out.final_text, "main answer");
  EXPECT_EQ(out.messages.size(), 5u);  // system, user, reply, final prompt, reply

  // An empty final reply leaves the explore model's text as the answer.
  chat.push(ChatReply::content("explore thinks"));
  // The turn still takes place and uses up its reply; an empty text just does not replace the
  // earlier one.
  chat.push(ChatReply::content(""));
  EXPECT_EQ(runner(config()).run({"s", "u", {}, {}}).final_text, "explore thinks");

  auto c = config();
  // Without the final turn the explore model's own answer ends the run, so two tool replies and
  // one answer make three turns, not four.
  c.final_answer_turn = false;
  chat.push(ChatReply::tool_calls({probe("1")}));
  chat.push(ChatReply::tool_calls({probe("2")}));
  chat.push(ChatReply::content("done"));
  auto three = runner(c).run({"s", "u", {}, {}});
  EXPECT_EQ(three.turns, 3u);
  EXPECT_EQ(three.stop_reason.kind, SK::Answered);
}

TEST_F(LoopTest, AModelThatNeverStopsIsCutAtMaxTurns) {
  auto c = config();
  // The setting applies to the first request alone; the later explore requests go back to "auto",
  // which leaves the model free to answer.
  c.tool_choice = "required";
  for (int i = 0; i < 6; ++i)
    chat.push(ChatReply::tool_calls({probe("c" + std::to_string(i))}, R"({"total_tokens":100})"));
  chat.push(ChatReply::content("final", R"({"total_tokens":50})"));
  std::vector<RunEvent::Kind> kinds;
  auto out = runner(c).run({"s", "u", {}, {}}, [&](const RunEvent& e) { kinds.push_back(e.kind); });
  // Six explore turns and the final one. The limit of 6 in the stop reason counts the explore
  // turns, and tokens add up over all seven: 6 * 100 + 50 = 650.
  EXPECT_EQ(out.turns, 7u);
  EXPECT_EQ(out.stop_reason, (StopReason{SK::MaxTurns, 6}));
  EXPECT_EQ(out.total_tokens, 650u);
  EXPECT_EQ(probe_calls, 6);
  ASSERT_EQ(chat.request_count(), 7u);
  EXPECT_EQ(request(0)["tool_choice"], "required");
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(request(i)["tool_choice"], "auto");
  EXPECT_EQ(request(6)["tool_choice"], "none");
  // The final request still lists the tool; it is tool_choice that keeps the model from calling
  // it.
  EXPECT_EQ(request(6)["tools"].size(), 1u);
  EXPECT_EQ(kinds.back(), RunEvent::Kind::Finished);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), RunEvent::Kind::TokensUsed), 7);
}

TEST_F(LoopTest, ToolFailuresAndMalformedCalls) {
  // Four calls in one reply: a tool that does not exist, blank arguments, JSON that breaks off,
  // and a call with neither id nor name. All of them get a tool message, and the run goes on.
  chat.push(ChatReply::tool_calls(
      {{"a", "nope", "{}"}, probe("b", "  "), probe("c", "{\"x\":"), {"", "", "{}"}}));
  chat.push(ChatReply::message(
      {{"role", "assistant"},
       {"tool_calls",
        {{{"id", "d"}, {"function", {{"name", "probe"}, {"arguments", {{"k", 1}}}}}}}}}));
  // Here tool_calls is a string and not a list. The reply counts as one without calls, so its
  // content ends the explore turns.
  chat.push(ChatReply::message({{"role", "assistant"}, {"content", "x"}, {"tool_calls", "oops"}}));
  chat.push(ChatReply::content("final"));
  std::vector<bool> oks;
  auto out = runner(config()).run({"s", "u", {}, {}}, [&](const RunEvent& e) {
    if (e.kind == RunEvent::Kind::ToolCallFinished) oks.push_back(e.flag);
  });
  EXPECT_EQ(out.stop_reason.kind, SK::Answered);
  auto results = tool_messages(request(1));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["content"], "unknown tool `nope`");
  EXPECT_EQ(results[1]["content"], "seen {}");
  // Only the start is compared, since the parser's own wording follows it.
  EXPECT_TRUE(
      results[2]["content"].get<std::string>().starts_with("invalid arguments for `probe`: "));
  EXPECT_EQ(results[3]["content"], "unknown tool ``");
  EXPECT_EQ(results[3]["tool_call_id"], "");
  // Blank arguments and arguments sent as an object instead of a string both reach the tool as {},
  // so k never arrives.
  EXPECT_EQ(tool_messages(request(2)).back()["content"], "seen {}");  // object arguments unused
  // Failed calls report that they finished too, in call order: the unknown tool, the blank
  // arguments, the broken JSON, the nameless call, then the call of the second reply.
  EXPECT_EQ(oks, (std::vector<bool>{false, true, false, false, true}));
}

TEST_F(LoopTest, ArgumentsNestedTooDeepAreRefusedBeforeTheToolRuns) {
  // The brackets are balanced, so depth is the sole reason to refuse them. The second call, three
  // levels deep, shows that its neighbour still runs and that the counter stops at 1.
  const std::string deep = std::string(70'000, '[') + std::string(70'000, ']');
  chat.push(ChatReply::tool_calls({probe("a", deep), probe("b", "[[[1]]]")}));
  chat.push(ChatReply::content("explored"));
  chat.push(ChatReply::content("final"));
  auto out = runner(config()).run({"s", "u", {}, {}});
  EXPECT_EQ(out.stop_reason.kind, SK::Answered);
  auto results = tool_messages(request(1));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["content"], "invalid arguments for `probe`: nested deeper than 128 levels");
  EXPECT_EQ(results[1]["content"], "seen [[[1]]]");
  EXPECT_EQ(probe_calls, 1);
}

TEST_F(LoopTest, StopAtTheFirstToolFailureWhenAsked) {
  auto c = config();
  // The failed first call ends the run within its turn: no further request goes out, not even for
  // a final answer, which is why one scripted reply is enough.
  c.continue_on_tool_error = false;
  chat.push(ChatReply::tool_calls({{"a", "nope", "{}"}, probe("b")}));
  auto out = runner(c).run({"s", "u", {}, {}});
  EXPECT_EQ(out.stop_reason, (StopReason{SK::ToolFailed, 0, "unknown tool `nope`"}));
  EXPECT_EQ(out.turns, 1u);
  EXPECT_EQ(probe_calls, 0);
  // The call after the failure does not run but still gets its message, so no call id in the
  // returned conversation is left without an answer.
  EXPECT_EQ(out.messages.back().value()->at("content"),
            "[not executed: run aborted after a tool failure]");
  EXPECT_EQ(out.messages.back().value()->at("tool_call_id"), "b");
}

TEST_F(LoopTest, CancellationFillsTheRemainingCalls) {
  auto tools = std::make_shared<ToolRegistry>();
  std::shared_ptr<std::atomic<bool>> flag;
  tools->register_tool(
      std::make_shared<RecordingTool>("probe", &probe_calls, [&] { flag->store(true); }));
  auto r = runner(config(), tools);
  // The flag exists once the runner does, but the tool has to be registered before that. The
  // lambda therefore holds the variable by reference, and it must be filled before run() because
  // the first call stores through it.
  flag = r.cancellation();
  chat.push(ChatReply::tool_calls({probe("a"), probe("b"), probe("c")}));
  auto out = r.run({"s", "u", {}, {}});
  EXPECT_EQ(out.stop_reason.kind, SK::Cancelled);
  EXPECT_EQ(probe_calls, 1);
  EXPECT_EQ(out.messages.back().value()->at("content"), "[not executed: run interrupted]");
  // System, user, the reply and one tool message for each of the three calls: one real result and
  // two that say the call did not run.
  EXPECT_EQ(out.messages.size(), 6u);
}

TEST_F(LoopTest, ScopeHistoryAndEmptyRegistry) {
  zentrivo::platform::log::Capture cap;
  chat.push(ChatReply::content("a"));
  chat.push(ChatReply::content("b"));
  std::vector<std::string> warnings;
  // The last two fields are the earlier conversation and the names of the tools in scope. The old
  // system message gives way to the new one, so the request holds two messages and not three, and
  // the unknown name costs a warning rather than the run.
  auto out = runner(config()).run(
      {"new system", "u", {Json{{"role", "system"}, {"content", "old"}}}, {"probe", "ghost"}},
      [&](const RunEvent& e) {
        if (e.kind == RunEvent::Kind::Warning) warnings.push_back(*e.text);
      });
  EXPECT_EQ(warnings, std::vector<std::string>{"tool `ghost` in scope is not registered"});
  EXPECT_TRUE(cap.contains("WARN tool `ghost` in scope is not registered"));
  Json req = request(0);
  EXPECT_EQ(req["tools"].size(), 1u);
  EXPECT_EQ(req["messages"][0], (Json{{"content", "new system"}, {"role", "system"}}));
  EXPECT_EQ(req["messages"].size(), 2u);

  auto c = config();
  c.explore_model = c.final_model = "same";
  chat.push(ChatReply::content("a"));
  chat.push(ChatReply::content("b"));
  auto plain = runner(c, std::make_shared<ToolRegistry>()).run({"", "", {}, {}});
  EXPECT_EQ(plain.model, "same");
  // The first run sent requests 0 and 1, so index 2 is where the second one begins.
  Json bare = request(2);
  EXPECT_FALSE(bare.contains("tools"));
  // With no tools to offer, both members are left out of the request rather than sent empty. The
  // empty system prompt, in contrast, is still sent.
  EXPECT_FALSE(bare.contains("tool_choice"));
  EXPECT_EQ(bare["messages"][0], (Json{{"content", ""}, {"role", "system"}}));
}

// A reply may ask for any number of calls: the first 32 run, every other call id
// still gets its one tool message, saying the call did not run.
TEST_F(LoopTest, AReplyRunsAtMostItsShareOfCalls) {
  std::vector<Call> calls;
  for (int i = 0; i < 40; ++i) calls.push_back(probe("c" + std::to_string(i)));
  chat.push(ChatReply::tool_calls(calls));
  chat.push(ChatReply::tool_calls({probe("again")}));
  chat.push(ChatReply::content("explored"));
  chat.push(ChatReply::content("final"));
  uint64_t results = 0;
  auto out = runner(config()).run({"s", "u", {}, {}}, [&](const RunEvent& e) {
    if (e.kind == RunEvent::Kind::TurnFinished && e.turn == 1) results = e.count;
  });
  EXPECT_EQ(out.stop_reason.kind, SK::Answered);
  EXPECT_EQ(probe_calls, 33);  // 32 of the first reply, 1 of the second
  // The event counts the calls that ran, not the 40 messages they were answered with.
  EXPECT_EQ(results, 32u);
  auto answered = tool_messages(request(1));
  ASSERT_EQ(answered.size(), 40u);
  for (size_t i = 0; i < answered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answered[i]["tool_call_id"], "c" + std::to_string(i));
    EXPECT_EQ(answered[i]["content"],
              i < 32 ? "seen {}" : "[not executed: more than 32 tool calls in one reply]");
  }

  auto c = config();
  c.max_calls_per_reply = 0;
  chat.push(ChatReply::tool_calls({probe("a"), probe("b")}));
  chat.push(ChatReply::content("explored"));
  chat.push(ChatReply::content("final"));
  runner(c).run({"s", "u", {}, {}});
  // A limit of zero runs nothing, so the counter stays where the first run left it. That run used
  // requests 0 to 3 and this one starts at 4, which puts its tool messages in request 5.
  EXPECT_EQ(probe_calls, 33);
  EXPECT_EQ(tool_messages(request(5)).at(1)["content"],
            "[not executed: more than 0 tool calls in one reply]");
}

// Every request carries the whole conversation: the one that would pass the budget is
// never sent, and the run ends with an error instead of an outcome.
TEST_F(LoopTest, AConversationPastItsBudgetEndsTheRun) {
  // The first request's size, from a run that sends it and nothing more.
  chat.push(ChatReply::raw(400, R"({"error":{"message":"bad"}})"));
  EXPECT_THROW(runner(config()).run({"s", "u", {}, {}}), ProviderError);
  // The cases below use the same prompts, settings and tool description, so their first request
  // has this size as well.
  const uint64_t first = chat.requests().at(0).body.size();

  const std::string bulky(1000, 'x');
  struct Case {
    uint64_t budget;
    size_t sent;  // requests that reached the server
  } cases[] = {{first - 1, 0}, {first, 1}, {first + 500, 1}, {first + 100'000, 3}};
  for (const auto& c : cases) {
    // Signed, so that the first case reads -1 and not a huge unsigned number.
    SCOPED_TRACE(static_cast<int64_t>(c.budget) - static_cast<int64_t>(first));
    FakeChatServer server;
    server.push(ChatReply::tool_calls({probe("a", "{\"pad\":\"" + bulky + "\"}")}));
    server.push(ChatReply::content("explored"));
    server.push(ChatReply::content("final"));
    const ProviderConfig pc = provider_of(server);
    auto rc = config();
    rc.max_request_bytes = c.budget;
    auto tools = std::make_shared<ToolRegistry>();
    tools->register_tool(std::make_shared<RecordingTool>("probe"));
    const LoopRunner bounded(Provider(pc), tools, rc);
    std::string error;
    try {
      bounded.run({"s", "u", {}, {}});
    } catch (const ConversationTooLarge& e) {
      error = e.message();
    }
    EXPECT_EQ(server.request_count(), c.sent);
    for (const auto& r : server.requests()) EXPECT_LE(r.body.size(), c.budget);
    // An error is expected exactly when the run fell short of its three requests.
    EXPECT_EQ(error.empty(), c.sent == 3) << error;
    if (!error.empty()) {
      EXPECT_TRUE(
          error.starts_with("the conversation outgrew its budget: the next request would "
                            "carry "))
          << error;
    }
  }
}

// A tool result counts against the budget at the size the next request gives it,
// after compaction: a reply whose results would pass the budget as written, but not
// once elided, goes on with one result for each of its calls, and only a request
// that passes the budget stops the run.
TEST_F(LoopTest, ResultsCountAtTheSizeTheNextRequestGivesThem) {
  const std::string pad = R"({"pad":")" + std::string(1000, 'x') + R"("})";
  std::vector<Call> calls;
  for (int i = 0; i < 40; ++i) calls.push_back(probe("c" + std::to_string(i), pad));
  // The second request's size, from a run that sends it and nothing more.
  auto second_request = [&](uint64_t history_chars) {
    FakeChatServer server;
    server.push(ChatReply::tool_calls(calls));
    server.push(ChatReply::raw(400, R"({"error":{"message":"bad"}})"));
    auto c = config();
    c.max_history_chars = history_chars;
    const ProviderConfig pc = provider_of(server);
    EXPECT_THROW(LoopRunner(Provider(pc), probe_only(), c).run({"s", "u", {}, {}}), ProviderError);
    return server.requests().at(1).body.size();
  };
  const uint64_t second = second_request(0);
  // Shows that elision makes the difference this test relies on. At the default limit 32 of the 40
  // calls run, and each result has 1015 characters, over 32,000 together; a limit of 100,000 keeps
  // them and a limit of 0 drops them.
  ASSERT_GT(second_request(100'000), second + 30'000);

  auto c = config();
  c.max_history_chars = 0;
  // The explore model's answer ends the run, so no third request can pass the budget and blur the
  // result.
  c.final_answer_turn = false;
  for (const uint64_t budget : {second, second - 1}) {
    SCOPED_TRACE(budget == second ? "the second request's size" : "a byte less");
    FakeChatServer server;
    server.push(ChatReply::tool_calls(calls));
    server.push(ChatReply::content("explored"));
    const ProviderConfig pc = provider_of(server);
    c.max_request_bytes = budget;
    const LoopRunner bounded(Provider(pc), probe_only(), c);
    std::string error;
    try {
      EXPECT_EQ(bounded.run({"s", "u", {}, {}}).stop_reason.kind, SK::Answered);
    } catch (const ConversationTooLarge& e) {
      error = e.message();
    }
    if (budget == second) {
      EXPECT_EQ(error, "");
      ASSERT_EQ(server.request_count(), 2u);
      EXPECT_EQ(server.requests().at(1).body.size(), second);
      const auto answered = tool_messages(Json::parse(server.requests().at(1).body));
      ASSERT_EQ(answered.size(), 40u);
      for (size_t i = 0; i < answered.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answered[i]["tool_call_id"], "c" + std::to_string(i));
        // With a limit of 0 the placeholder replaces the messages of the calls over the limit as
        // well as the 32 real results.
        EXPECT_EQ(answered[i]["content"], ELIDED_TOOL_RESULT);
      }
    } else {
      // The message names the size the request would have had after elision, equal to the one
      // measured above, so the check worked on the compacted conversation.
      EXPECT_EQ(error, fmt::format("the conversation outgrew its budget: the next request would "
                                   "carry {} bytes, over {}",
                                   second, zentrivo::text::byte_size(budget)));
      EXPECT_EQ(server.request_count(), 1u);
    }
  }
}

// A reply goes back in the next request as the model wrote it, members the loop does
// not read included: some models find their own reasoning there on the next turn.
TEST_F(LoopTest, RepliesGoBackAsTheyCame) {
  // Kept as raw text because the test is about bytes: members the loop has no use for, their order
  // and the spacing must all survive.
  const std::string written =
      R"({"role":"assistant","content":null,"reasoning_details":[{"data":"x","type":"r"}],)"
      R"("tool_calls":[{"id":"a","type":"function","function":{"name":"probe","arguments":"{}"},)"
      R"("extra_content":{"google":{"thought_signature":"sig"}}}]})";
  chat.push(ChatReply::raw(200, R"({"choices":[{"message":)" + written + "}]}"));
  chat.push(ChatReply::content("explored"));
  chat.push(ChatReply::content("final"));
  auto out = runner(config()).run({"s", "u", {}, {}});
  EXPECT_EQ(out.final_text, "final");
  EXPECT_EQ(probe_calls, 1);
  for (size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The commas on both sides place the reply inside the message list, after the user message and
    // before the tool result. A copy rebuilt with its members in another order would pass the
    // parsed comparison below but not this search.
    EXPECT_NE(chat.requests().at(i).body.find("," + written + ","), std::string::npos);
    EXPECT_EQ(request(i)["messages"][2], Json::parse(written));
  }
}

TEST_F(LoopTest, AProviderFailureEndsTheRun) {
  chat.push(ChatReply::tool_calls({probe("a")}));
  chat.push(ChatReply::raw(400, R"({"error":{"message":"bad"}})"));
  try {
    runner(config()).run({"s", "u", {}, {}});
    // Reached when run() returns normally, which would mean that the provider's error was
    // swallowed.
    FAIL();
  } catch (const ProviderError& e) {
    EXPECT_EQ(e.message(), "provider returned 400: bad");
  }
}

TEST(Elision, NewestResultsKeptWithinTheBudget) {
  auto tool = [](std::string content) {
    return Json{{"role", "tool"}, {"tool_call_id", "x"}, {"content", content}};
  };
  std::vector<Message> h{Json{{"role", "user"}, {"content", std::string(50, 'u')}}, tool("666666"),
                         tool("88888888"), tool("333")};
  // Counted from the newest: 333 takes 3 of 10, the eight characters would make 11 and are elided,
  // and the six older ones still fit at 9. An elided result uses none of the budget, and the
  // user's 50 characters do not count.
  elide_old_tool_results(h, 10);
  EXPECT_EQ(h[1].value()->at("content"), "666666");
  EXPECT_EQ(h[2].value()->at("content"), ELIDED_TOOL_RESULT);
  EXPECT_EQ(h[3].value()->at("content"), "333");
  std::vector<Message> exact{tool("12345"), tool("12345")};
  // Two results of 5 characters fill the limit of 10 exactly, and both stay.
  elide_old_tool_results(exact, 10);
  EXPECT_EQ(exact[0].value()->at("content"), "12345");
}

}  // namespace
}  // namespace drevmoth
