// The tool loop's model replies just under the reply cap made of millions of tiny
// values, wherever a reply can hold them: the content, a tool call's arguments (a
// list, or a string holding one), a member nobody knows, the choices past the first,
// a 500's body, the tool calls themselves. Each run ends as a reply of plain size
// would, and holds no more than what it keeps: a reply read as a document took a node
// per value, 0.97 to past 1.2 GB, and a result for each of a million calls 675 MiB.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "drevmoth/loop_runner.hpp"
#include "fakes/chat_server.hpp"
#include "llm/chat.hpp"
#include "platform/log.hpp"
#include "support/hang_guard.hpp"
#include "support/peak_memory.hpp"

namespace drevmoth {
namespace {

using zentrivo::fakes::ChatReply;
using zentrivo::fakes::FakeChatServer;

constexpr size_t kFill = 30'000'000;
constexpr const char* kOutgrown =
    "error: the conversation outgrew its budget: the next request would carry at least # bytes, "
    "over 32 MiB after 1 requests";

// A JSON list of `item`, about `bytes` long.
std::string list_of(const std::string& item, size_t bytes) {
  std::string out = "[";
  out.reserve(bytes);
  while (out.size() + item.size() + 2 < bytes) {
    out += item;
    out += ',';
  }
  return out + item + "]";
}

// A JSON list of empty objects, `bytes` long.
std::string empty_objects(size_t bytes) {
  return list_of("{}", bytes);
}

// `text`, `times` over.
std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A reply whose first choice's message is `message` (JSON text).
ChatReply with_message(const std::string& message) {
  return ChatReply::raw(200, R"({"id":"r","choices":[{"index":0,"message":)" + message +
                                 R"(,"finish_reason":"stop"}]})");
}

ChatReply calling_grep(const std::string& arguments) {
  return with_message(R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1",)"
                      R"("type":"function","function":{"name":"grep","arguments":)" +
                      arguments + "}}]}");
}

// A tool over a record like the repository tools' ones: what it reads is what it says.
class GrepTool final : public TypedTool {
 public:
  std::string name() const override { return "grep"; }
  std::string description() const override { return "searches"; }
  const ArgRecord& record() const override {
    static const ArgRecord r{"GrepArgs",
                             {{"pattern", ArgField::Type::Text, false, false, "Regex."},
                              {"context", ArgField::Type::U32, true, true, "Lines."}}};
    return r;
  }
  ToolResult run(const ArgValues& args) const override {
    return ToolOutput{"grep " + args.text(0), false};
  }
};

// How a run that the model begins with `answer` ends: its final text (or error) and
// the requests it took, what the tool call got back, whether the answer went back to
// the model in the next request, and the retries it warned of. After `answer` the
// model answers "answered", then "final".
std::string ending(ChatReply answer) {
  FakeChatServer chat;
  chat.push(std::move(answer));
  chat.push(ChatReply::content("answered"));
  chat.push(ChatReply::content("final"));
  ProviderConfig pc;
  pc.base_url = chat.base_url();
  pc.max_retries = 1;
  pc.max_reply_bytes = zentrivo::llm::kMaxChatReplyBytes;
  // 30 MB there and back over wine's loopback took past the usual 120 s beside
  // other work; the row is about what the loop holds, not how fast a socket is.
  pc.timeout = zentrivo::test::kHangBound;
  pc.sleep = [](milliseconds) {};
  auto tools = std::make_shared<ToolRegistry>();
  tools->register_tool(std::make_shared<GrepTool>());
  RunnerConfig rc;
  rc.explore_model = rc.final_model = "m";
  zentrivo::platform::log::Capture logs;
  std::string out;
  try {
    RunOutcome run =
        LoopRunner(Provider(pc), tools, rc).run({"s", "u", {}, {}}, [&](const RunEvent& e) {
          if (e.kind == RunEvent::Kind::ToolCallFinished) out += fmt::format("tool: {}; ", *e.text);
        });
    out += fmt::format("final \"{}\"", run.final_text.value_or(""));
  } catch (const ConversationTooLarge& e) {
    // How many bytes depends on where the run stops, not on how it ends.
    out += "error: " +
           std::regex_replace(e.message(), std::regex("carry( at least)? [0-9]+"), "carry$1 #");
  } catch (const zentrivo::Error& e) {
    out += "error: " + e.message().substr(0, 200);
  }
  const auto sent = chat.requests();
  out += fmt::format(" after {} requests", sent.size());
  if (sent.size() > 1 && sent[1].body.size() > kFill) out += "; sent back";
  for (const auto& line : logs.lines()) out += "; " + line;
  return out;
}

// A row: where the reply holds its tiny values, the reply (made when the row runs:
// each is 30 MB), and how the run then ends, as `ending` words it.
struct Row {
  const char* name;
  std::function<ChatReply()> answer;
  std::string ending;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class TinyValuesReply : public ::testing::TestWithParam<Row> {};

TEST_P(TinyValuesReply, EndsAsAPlainReplyAndHoldsOnlyWhatTheLoopKeeps) {
  ChatReply answer = GetParam().answer();
  ASSERT_LT(answer.body.size(), zentrivo::llm::kMaxChatReplyBytes);
  std::string got;
  const auto start = zentrivo::test::own_cpu_time();
  const auto growth = zentrivo::test::peak_growth([&] { got = ending(std::move(answer)); });
  const auto cpu = zentrivo::test::own_cpu_time() - start;
  RecordProperty("cpu_s", std::to_string(cpu.count() / 1'000'000));
  EXPECT_LT(cpu, zentrivo::test::kHangBound);
  EXPECT_EQ(got, GetParam().ending);
  if (!growth) GTEST_SKIP() << "this kernel keeps no resettable peak of resident memory";
  EXPECT_LT(*growth, uint64_t{600} << 20) << "peak grew by " << (*growth >> 20) << " MiB";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TinyValuesReply,
    ::testing::Values(
        Row{"the content",
            [] {
              return with_message(R"({"role":"assistant","content":)" + empty_objects(kFill) + "}");
            },
            R"(final "answered" after 2 requests; sent back)"},
        Row{"a tool call's arguments as a list", [] { return calling_grep(empty_objects(kFill)); },
            "tool: invalid arguments for `grep`: missing field `pattern`; final \"final\" after 3 "
            "requests; sent back"},
        Row{"a tool call's arguments as a string holding a list",
            [] { return calling_grep('"' + empty_objects(kFill) + '"'); },
            "tool: invalid arguments for `grep`: invalid type: map, expected a string; final "
            "\"final\" after 3 requests; sent back"},
        Row{"a member nobody knows",
            [] {
              return with_message(R"({"role":"assistant","content":"thinking","extra":)" +
                                  empty_objects(kFill) + "}");
            },
            R"(final "answered" after 2 requests; sent back)"},
        Row{"choices past the first",
            [] {
              const std::string first = R"({"message":{"role":"assistant","content":"thinking"}})";
              return ChatReply::raw(
                  200, R"({"choices":[)" + first + "," + empty_objects(kFill).substr(1) + "}");
            },
            R"(final "answered" after 2 requests)"},
        Row{"a 500's body",
            [] {
              return ChatReply::raw(500, R"({"error":{"message":"overloaded","details":)" +
                                             empty_objects(kFill) + "}}");
            },
            "final \"final\" after 3 requests; WARN retrying provider request attempt=1 "
            "max_attempts=2 delay_ms=500 error=provider returned 500: overloaded"},
        // Every call is owed a result, but a history that no request can carry is
        // never built: the run stops where the next request is sure to be refused.
        Row{"tool calls of empty objects",
            [] {
              return with_message(R"({"role":"assistant","content":null,"tool_calls":)" +
                                  empty_objects(kFill) + "}");
            },
            repeated("tool: unknown tool ``; ", 32) + kOutgrown},
        Row{"a million tool calls of empty objects",
            [] {
              return with_message(R"({"role":"assistant","content":null,"tool_calls":)" +
                                  empty_objects(3'000'000) + "}");
            },
            repeated("tool: unknown tool ``; ", 32) + kOutgrown},
        Row{"tool calls to an unknown tool",
            [] {
              return with_message(
                  R"({"role":"assistant","content":null,"tool_calls":)" +
                  list_of(R"({"id":"x","type":"function","function":{"name":"nope",)"
                          R"("arguments":"{}"}})",
                          kFill) +
                  "}");
            },
            repeated("tool: unknown tool `nope`; ", 32) + kOutgrown}),
    [](const ::testing::TestParamInfo<Row>& info) {
      std::string name;
      for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
}  // namespace drevmoth
