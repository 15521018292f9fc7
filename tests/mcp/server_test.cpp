/*
 * Runs the server's loop in memory: request lines go into a script, serve() works through them
 * until the script is empty or a read or write throws, and the written lines are checked. Many
 * tests compare whole lines, since ids must come back exactly as they were sent. Later tests put a
 * fake code host behind a tool call to see that its failure stays within that call. Each run_lines
 * call builds a new server, so state such as an installed sampling backend is shared only by lines
 * passed together.
 */
#include "mcp/server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/version.hpp"
#include "fakes/github_server.hpp"
#include "mcp/scripted_transport.hpp"
#include "platform/log.hpp"
#include "providers/host_setup.hpp"
#include "review/fake_backend.hpp"
#include "support/fake_limits.hpp"

namespace zentrivo::mcp {
namespace {

using test::ScriptedTransport;

// Lines go in without a newline and come back with one. A null `configured` means that no reviewer
// was supplied, which leaves room for the client's sampling offer. An exception from serve()
// passes straight through and the output is lost with it, so tests that expect one build their own
// server.
std::vector<std::string> run_lines(const std::vector<std::string>& lines,
                                   review::Backend* configured = nullptr) {
  Config config;
  ScriptedTransport io;
  io.input.assign(lines.begin(), lines.end());
  Server server(config, configured, io);
  server.serve();
  return io.output;
}

// An empty `expected` means that the line must get no answer at all.
struct LineCase {
  const char* name;
  std::string line;
  std::vector<std::string> expected;  // exact output lines
};

class ServeLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ServeLine, AnswersAsTheProtocolWants) {
  EXPECT_EQ(run_lines({GetParam().line}), GetParam().expected);
}

// What decides on an answer is the `id` member: without it even initialize is met with silence,
// while an id of null is still an id and is answered. An object with an id and no method is taken
// for a stray reply if it holds `result` or `error`; with neither it is a request whose method
// name is empty, as is one whose method is a number. Valid JSON that is not an object is ignored.
INSTANTIATE_TEST_SUITE_P(
    Messages, ServeLine,
    ::testing::Values(
        LineCase{"Blank", "", {}}, LineCase{"Spaces", "   \t\r", {}},
        LineCase{"Notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}},
        LineCase{"InitializeWithoutId", R"({"method":"initialize","params":{}})", {}},
        LineCase{"NotAnObject", "[1,2]", {}}, LineCase{"Number", "7", {}},
        LineCase{"PingNullId",
                 R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
                 {"{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}\n"}},
        LineCase{"PingObjectIdCrLf",
                 "{\"id\":{\"k\":[1]},\"method\":\"ping\"}\r",
                 {"{\"id\":{\"k\":[1]},\"jsonrpc\":\"2.0\",\"result\":{}}\n"}},
        LineCase{"UnknownMethod",
                 R"({"id":"x","method":"resources/list"})",
                 {"{\"error\":{\"code\":-32601,\"message\":\"unknown method "
                  "resources/list\"},\"id\":\"x\",\"jsonrpc\":\"2.0\"}\n"}},
        LineCase{"NumericMethod",
                 R"({"id":3,"method":5})",
                 {"{\"error\":{\"code\":-32601,\"message\":\"unknown method "
                  "\"},\"id\":3,\"jsonrpc\":\"2.0\"}\n"}},
        LineCase{"NoMethodNoResult",
                 R"({"id":4})",
                 {"{\"error\":{\"code\":-32601,\"message\":\"unknown method "
                  "\"},\"id\":4,\"jsonrpc\":\"2.0\"}\n"}},
        LineCase{"StrayResultGetsNoReply", R"({"id":9,"jsonrpc":"2.0","result":{}})", {}},
        LineCase{"StrayErrorGetsNoReply", R"({"id":9,"error":{"code":1,"message":"x"}})", {}}),
    [](const auto& info) { return info.param.name; });

TEST(ServeLine, ParseErrorsAnswerWithNullIdAndReadOn) {
  // The first line is cut short and the second has text after a complete value. Both are answered
  // with a null id, although an id can be seen in their text.
  auto out =
      run_lines({"{\"id\":1", R"({"id":1,"method":"ping"} x)", R"({"id":2,"method":"ping"})"});
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    auto msg = json::Sorted::parse(out[i]);
    EXPECT_TRUE(msg["id"].is_null());
    EXPECT_EQ(msg["error"]["code"], -32700);
    EXPECT_TRUE(msg["error"]["message"].get<std::string>().starts_with("parse error: at line 1"))
        << out[i];
  }
  EXPECT_EQ(out[2], "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// A client matches an answer by the id it sent: numbers the JSON library would
// rewrite (a double's digits, a fraction's zeros, an exponent) come back as written.
TEST(ServeLine, IdsAreEchoedAsWritten) {
  struct Case {
    std::string id;      // as the request writes it
    std::string echoed;  // as the answer must write it
  } cases[] = {
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-123456789012345678901234567890", "-123456789012345678901234567890"},
      {"18446744073709551616", "18446744073709551616"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"1.50", "1.50"},
      {"1e2", "1e2"},
      {"2E-3", "2E-3"},
      {"-0", "-0"},
      {"0.1", "0.1"},
      {"-7", "-7"},
      {" 12 ", "12"},
      {"\"\\u0041 b\"", "\"\\u0041 b\""},
      {"{\"k\" : [ 1.0 , 2 ], \"s\": \"a , b\"}", "{\"k\":[1.0,2],\"s\":\"a , b\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The id is tried as the first member with a result for an answer, and as the last member with
    // an error.
    auto out = run_lines({"{\"id\":" + c.id + ",\"method\":\"ping\"}",
                          "{\"method\":\"nope\", \"id\":" + c.id + "}"});
    ASSERT_EQ(out.size(), 2u);
    // Members go out sorted by name, so the id opens a result line but follows `error` in an error
    // line.
    EXPECT_EQ(out[0], "{\"id\":" + c.echoed + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_EQ(out[1], "{\"error\":{\"code\":-32601,\"message\":\"unknown method nope\"},\"id\":" +
                          c.echoed + ",\"jsonrpc\":\"2.0\"}\n");
  }
  // The id the parsed value keeps is the last one, however its name is spelt.
  EXPECT_EQ(run_lines({R"({"id":1,"method":"ping","id":2.50})",
                       R"({"id":1,"method":"ping","\u0069d":3.0})"}),
            (std::vector<std::string>{"{\"id\":2.50,\"jsonrpc\":\"2.0\",\"result\":{}}\n",
                                      "{\"id\":3.0,\"jsonrpc\":\"2.0\",\"result\":{}}\n"}));
  // Members nested as deep as a line may go stand before it.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // The id stands behind 300 nested arrays. Its trailing zero shows that the text of the line was
  // used, since the parsed number would be written as 1.5.
  EXPECT_EQ(run_lines({"{\"params\":" + deep + ",\"method\":\"ping\",\"id\":1.50}"}),
            std::vector<std::string>{"{\"id\":1.50,\"jsonrpc\":\"2.0\",\"result\":{}}\n"});
}

// Every road that answers a request carries its id as written, whatever else the line
// holds. A decimal below the smallest double, spelt without an exponent or with a
// positive one, is JSON that the library reads as zero: written anywhere on the line
// it must not turn the answer's id into the parsed value rewritten (0.0, the id a
// client's `initialize` may have had, or 1.2345678901234568e+29), nor into null.
TEST(ServeLine, EveryAnswerCarriesTheIdAsWrittenWhateverTheLineHolds) {
  // The digit 1 in the 401st decimal place, that is 1e-401; the smallest positive double is about
  // 4.9e-324.
  const std::string tiny = "0." + std::string(400, '0') + "1";
  // Plain ids are mixed with ones a double cannot hold. With "e5" appended the tiny number is
  // 1e-396, still below the range despite its positive exponent, and the last id hides the number
  // inside an object.
  const std::string ids[] = {"7",
                             "-7",
                             "0",
                             "123456789012345678901234567890",
                             tiny,
                             "-" + tiny,
                             tiny + "e5",
                             "1.50",
                             "1e2",
                             "2E-3",
                             "1e-400",
                             "\"s\"",
                             "{\"k\":[" + tiny + "]}"};
  const std::string numbers[] = {tiny, "-" + tiny, tiny + "E+5"};
  // One place puts the number before the id and two put it after, so the id must come through
  // whichever of them is read first.
  enum class Place { Nowhere, InParams, BeforeTheId, AtTheEnd };
  const std::pair<Place, const char*> places[] = {{Place::Nowhere, "nowhere"},
                                                  {Place::InParams, "in params"},
                                                  {Place::BeforeTheId, "before the id"},
                                                  {Place::AtTheEnd, "at the end"}};
  // One way in which a request gets its answer. `answer` is a function of the id because the id
  // does not stand at the same point in results and errors.
  struct Road {
    const char* method;
    const char* params;  // the members of `params` before the number's own
    // The answer's start, with its id in place; a whole line ends in "\n".
    std::function<std::string(const std::string& id)> answer;
    // True if the request arrives while a sampling call waits, so that the channel answers it and
    // not the serve loop.
    bool while_sampling = false;
  };
  // kBusyText is put between the quotes as it is, so this comparison holds only while the text
  // needs no JSON escaping.
  const std::string busy =
      "{\"error\":{\"code\":-32603,\"message\":\"" + std::string(kBusyText) + "\"},\"id\":";
  // A call of an unknown tool is answered with a `result` and not a protocol error. Only its start
  // is compared, so the wording of the tool's message is left open.
  const Road roads[] = {
      {"ping", "",
       [](const std::string& id) {
         return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n";
       }},
      {"nope", "",
       [](const std::string& id) {
         return "{\"error\":{\"code\":-32601,\"message\":\"unknown method nope\"},\"id\":" + id +
                ",\"jsonrpc\":\"2.0\"}\n";
       }},
      {"tools/call", "\"name\":\"no_such_tool\",",
       [](const std::string& id) { return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{"; }},
      {"tools/list", "",
       [&](const std::string& id) { return busy + id + ",\"jsonrpc\":\"2.0\"}\n"; }, true},
  };
  // Four roads, 13 ids, four places and three numbers make 624 requests. For Nowhere the number is
  // not used, so the same line is sent three times.
  for (const Road& road : roads) {
    for (const std::string& id : ids) {
      for (const auto& [place, place_name] : places) {
        for (const std::string& n : numbers) {
          // Some ids and numbers run to over 400 characters, so the trace shortens them: the tiny
          // number shows as 0.0...0001 and its "E+5" form as 0.0...1E+5.
          SCOPED_TRACE(fmt::format("{} id {} number {} {}", road.method, id.substr(0, 20),
                                   n.substr(0, 3) + "..." + n.substr(n.size() - 4), place_name));
          // For ping with id 7 and Nowhere this gives {"id":7,"method":"ping","params":{"x":[1]}}.
          // The other places add a member before the id, replace the 1 in `x`, or add `z` at the
          // end.
          const std::string line =
              "{" + (place == Place::BeforeTheId ? "\"x\":" + n + "," : "") + "\"id\":" + id +
              ",\"method\":\"" + road.method + "\",\"params\":{" + road.params + "\"x\":[" +
              (place == Place::InParams ? n : "1") + "]}" +
              (place == Place::AtTheEnd ? ",\"z\":{\"y\":" + n + "}" : "") + "}";
          std::string answer;
          if (road.while_sampling) {
            ScriptedTransport io;
            // A new channel numbers its first request 1000000. The second line is its reply,
            // without which create_message would refuse the request and then fail at the end of
            // input.
            io.input = {line, R"({"id":1000000,"result":{"content":{"text":"r","type":"text"}}})"};
            SamplingChannel channel(io);
            EXPECT_EQ(channel.create_message("s", "u", 1), "r");
            ASSERT_EQ(io.output.size(), 2u);
            // output[0] is the sampling request itself; the refusal follows it.
            answer = io.output[1];
          } else {
            const std::vector<std::string> out = run_lines({line});
            ASSERT_EQ(out.size(), 1u);
            answer = out[0];
          }
          EXPECT_TRUE(answer.starts_with(road.answer(id))) << answer.substr(0, 600);
        }
      }
    }
  }
  // The sampling reply itself may hold such a number anywhere and still ends the wait.
  for (const std::string& n : numbers) {
    SCOPED_TRACE(n.substr(0, 3) + "..." + n.substr(n.size() - 4));
    ScriptedTransport io;
    // The number is written both before the id and inside the result, so neither matching the id
    // nor reading the text may depend on it.
    io.input = {"{\"x\":" + n +
                ",\"id\":1000000,\"result\":{\"content\":{\"text\":\"r\",\"type\":" +
                "\"text\"},\"meta\":[" + n + "]}}"};
    SamplingChannel channel(io);
    EXPECT_EQ(channel.create_message("s", "u", 1), "r");
  }
}

// The JSON library reads a NUL byte as the end of its input; the line goes on past
// it, so what follows the value is text after it, refused like any other.
TEST(ServeLine, ANulAfterTheValueIsAParseError) {
  const std::string ping = R"({"id":1,"method":"ping"})";
  // The explicit lengths keep the NUL bytes; built from a plain literal, a string would end at the
  // first one. In the third line the NUL comes before any value.
  auto out = run_lines({ping + std::string(1, '\0'), ping + std::string(" \0{}", 4),
                        std::string("\0", 1) + ping, R"({"id":2,"method":"ping"})"});
  ASSERT_EQ(out.size(), 4u);
  // The request is 24 characters long, so the NUL stands at column 25.
  EXPECT_EQ(out[0],
            "{\"error\":{\"code\":-32700,\"message\":\"parse error: at line 1, column 25: syntax "
            "error while parsing value - invalid literal; last read: '<U+0000>'; expected end of "
            "input\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n");
  for (int i = 1; i < 3; ++i) {
    auto msg = json::Sorted::parse(out[i]);
    EXPECT_TRUE(msg["id"].is_null()) << out[i];
    EXPECT_EQ(msg["error"]["code"], -32700) << out[i];
  }
  EXPECT_EQ(out[3], "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(ServeLine, DeepNestingIsAParseErrorNotACrash) {
  const std::string deep =
      "{\"id\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"method\":\"ping\"}";
  // The object and its 500 arrays make 501 levels, which is within the limit of 512.
  const std::string fine = "{\"id\":" + std::string(500, '[') + std::string(500, ']') +
                           ",\"method\":\"ping\",\"x\":\"[[[[\"}";
  auto out = run_lines({deep, fine});
  ASSERT_EQ(out.size(), 2u);
  // The object is level 1 and its first array, at column 7, is level 2. Level 513 is therefore the
  // 512th array, at column 6 + 512 = 518. The error names the first bracket over the limit, not
  // the end of the line.
  EXPECT_EQ(json::Sorted::parse(out[0])["error"]["message"],
            "parse error: at line 1, column 518: nested deeper than 512 levels");
  EXPECT_TRUE(json::Sorted::parse(out[1]).contains("result"));
}

// Found by fuzzing: a number too large for a double is refused by the JSON library
// with another exception than its syntax errors, which used to end the server.
TEST(ServeLine, NumberOverflowIsAParseErrorNotACrash) {
  // The number is tried as an id and as the whole line. A bare 7 would be ignored as a value that
  // is not an object, but a bare 1e999 cannot be parsed and so gets an error.
  auto out = run_lines({R"({"id":1e999,"method":"ping"})", "1e999", R"({"id":2,"method":"ping"})"});
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    auto msg = json::Sorted::parse(out[i]);
    EXPECT_EQ(msg["error"]["code"], -32700);
    EXPECT_TRUE(msg["error"]["message"].get<std::string>().find("number overflow") !=
                std::string::npos)
        << out[i];
  }
  EXPECT_EQ(out[2], "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(ServeLine, WritesUtf8AndEscapesControlCharacters) {
  // The accented letter comes in as raw UTF-8 and goes out the same way. The control character
  // must go out as an escape, because JSON does not allow it bare inside a string.
  auto out = run_lines({"{\"id\":\"\xC3\xA9\\u0001\",\"method\":\"ping\"}"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "{\"id\":\"\xC3\xA9\\u0001\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(Initialize, AnswersTheFixedResultWhateverTheClientAsks) {
  // The client asks for protocol version "1999" and still gets the server's own.
  auto out = run_lines({R"({"id":1,"method":"initialize","params":{"protocolVersion":"1999"}})"});
  ASSERT_EQ(out.size(), 1u);
  // Only the version comes from a constant. The instructions are spelt out, so a change of their
  // wording has to be made here too.
  EXPECT_EQ(out[0],
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{}},"
            "\"instructions\":\"An independent, advisory code reviewer. Every tool here is "
            "READ-ONLY: none of them edits code, posts to a pull request, or resolves a review "
            "thread. Findings are advice for you to weigh against the code in front of you, not "
            "instructions to apply.\",\"protocolVersion\":\"2025-06-18\",\"serverInfo\":{\"name\":"
            "\"zentrivo\",\"version\":\"" +
                std::string(kVersion) + "\"}}}\n");
}

// run_lines sets no responder, so this call has to end before a model is asked; a checkout that
// does not exist sees to that.
const std::string kReviewFile =
    R"({"id":7,"method":"tools/call","params":{"name":"review_file","arguments":{"path":"nope.txt","repoRoot":"/nonexistent-zentrivo"}}})";

// Whether a model-using tool found a reviewer: without one it fails before the
// operation runs; with one, the missing checkout is reported as an outcome.
bool found_reviewer(const std::vector<std::string>& out) {
  // Only the last answer is examined, so the tool call must be the last line of the script.
  auto result = json::Sorted::parse(out.back())["result"];
  // A successful call leaves `isError` out, so a missing member counts as false.
  return !result.value("isError", false);
}

TEST(Initialize, InstallsSamplingOnlyForAnObjectCapabilityAndNoConfiguredBackend) {
  struct Case {
    const char* sampling;
    bool configured;
    // `true` is not an object and installs nothing, and a supplied backend wins over the client's
    // offer.
    bool installs;
  } cases[] = {{"{}", false, true}, {"true", false, false}, {"{}", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sampling);
    // The answer to initialize is fixed, so it cannot show whether sampling was installed; the log
    // can. The capture has to exist before the server runs.
    platform::log::Capture cap;
    review::testing::ScriptedBackend backend;
    std::string init =
        std::string(R"({"id":1,"method":"initialize","params":{"capabilities":{"sampling":)") +
        c.sampling + "}}}";
    auto out = run_lines({init}, c.configured ? &backend : nullptr);
    EXPECT_EQ(cap.contains("INFO no backend supplied and the client offers sampling"), c.installs);
  }
}

TEST(Initialize, LaterInitializeWithoutSamplingKeepsTheSamplingBackend) {
  // The first initialize installs the sampling backend. The second offers no sampling and must not
  // take it away, or the review would find no reviewer.
  auto out =
      run_lines({R"({"id":1,"method":"initialize","params":{"capabilities":{"sampling":{}}}})",
                 R"({"id":2,"method":"initialize","params":{}})", kReviewFile});
  EXPECT_TRUE(found_reviewer(out)) << out.back();
  // This call starts a new server, so nothing installed above carries over.
  out = run_lines({R"({"id":2,"method":"initialize","params":{"capabilities":{"sampling":true}}})",
                   kReviewFile});
  EXPECT_FALSE(found_reviewer(out));
  EXPECT_NE(out.back().find("no reviewer is available"), std::string::npos);
}

TEST(ToolsList, SevenToolsInOrderWithTheirRequiredMembers) {
  // The cursor is accepted and has no effect: the full list comes back at once.
  auto out = run_lines({R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})"});
  ASSERT_EQ(out.size(), 1u);
  auto tools = json::Sorted::parse(out[0])["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"review_local", "review_pr", "review_file", "get_rules",
                                      "get_findings", "resolve_findings", "explain_finding"}));
  // The indexes below follow the order just checked. Tools 0 and 3, review_local and get_rules,
  // have no `required` member at all rather than an empty list.
  EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));
  EXPECT_FALSE(tools[3]["inputSchema"].contains("required"));
  EXPECT_EQ(tools[2]["inputSchema"]["required"], json::Sorted::array({"path"}));
  EXPECT_EQ(tools[6]["inputSchema"]["required"], json::Sorted::array({"finding"}));
  // Only review_pr and get_findings describe their pull-request members.
  for (size_t i : {1u, 4u}) {
    EXPECT_EQ(tools[i]["inputSchema"]["properties"]["pr"],
              (json::Sorted{{"description", "pull request number"}, {"type", "integer"}}));
  }
  // The whole schema of `pr` is compared, so giving it a description in these tools would fail
  // here.
  for (size_t i : {2u, 3u, 5u})
    EXPECT_EQ(tools[i]["inputSchema"]["properties"]["pr"], (json::Sorted{{"type", "integer"}}));
  EXPECT_EQ(tools[5]["inputSchema"]["properties"]["fingerprints"],
            (json::Sorted{{"items", {{"type", "string"}}}, {"type", "array"}}));
  // Member order on the wire: description, inputSchema, name; properties, required, type.
  EXPECT_NE(out[0].find("{\"description\":\"Review a pull request. ALWAYS a dry run"),
            std::string::npos);
  // Sorting applies to member names only: the array keeps its own order, with `provider` ahead of
  // `pr`.
  EXPECT_NE(out[0].find("\"required\":[\"provider\",\"repo\",\"pr\"],\"type\":\"object\"},"
                        "\"name\":\"review_pr\"}"),
            std::string::npos);
}

TEST(Serve, EndsAtEndOfInputAndStopsOnAFailedRead) {
  Config config;
  ScriptedTransport io;
  // The failing read sits between two pings. The first keeps its answer, and the second must not
  // be reached.
  io.input = {R"({"id":1,"method":"ping"})", ScriptedTransport::kReadFailure,
              R"({"id":2,"method":"ping"})"};
  Server server(config, nullptr, io);
  EXPECT_THROW(server.serve(), Error);
  EXPECT_EQ(io.output.size(), 1u);
}

TEST(Serve, AFailedWriteEndsTheServer) {
  Config config;
  ScriptedTransport io;
  io.fail_writes = true;
  io.input = {R"({"id":1,"method":"ping"})"};
  Server server(config, nullptr, io);
  // The exception leaves serve() instead of being turned into an error answer, which could not be
  // written either.
  EXPECT_THROW(server.serve(), Error);
}

// A host that echoes the token it was sent: the tool's error text names the failure,
// never the token, and the server answers the next request.
TEST(ToolErrors, AnEchoedCredentialIsBlankedFromTheErrorText) {
  fakes::GitHubServer gh;
  const std::string token = "ghp_MCP_ECHOED_TOKEN_0123";
  // The fake host quotes the token in the body of its 401, so the token comes back as part of text
  // that the tool reports.
  gh.fail("pull",
          fakes::Fault::with_status(
              401, R"({"message":"Bad credentials: Authorization: Bearer )" + token + "\"}"));
  Config config = test::config_for_fakes();
  config.github_api_base = gh.base_url();
  config.github_token = token;
  config.ci_status = false;
  ScriptedTransport io;
  io.input = {R"({"id":1,"method":"tools/call","params":{"name":"get_findings",)"
              R"("arguments":{"provider":"github","repo":"o/r","pr":4}}})",
              R"({"id":2,"method":"ping"})"};
  Server server(config, nullptr, io);
  server.serve();
  // The second line is the answer to the ping, so the failed call has not ended the loop.
  ASSERT_EQ(io.output.size(), 2u);
  EXPECT_NE(io.output[0].find("\"isError\":true"), std::string::npos) << io.output[0];
  EXPECT_NE(io.output[0].find("GitHub getMeta 401"), std::string::npos) << io.output[0];
  // The mask shows that the host's text did reach the message. Without this check, the absence of
  // the token below could just mean that the whole body had been dropped.
  EXPECT_NE(io.output[0].find("Bearer ***"), std::string::npos) << io.output[0];
  EXPECT_EQ(io.output[0].find(token), std::string::npos) << io.output[0];
}

// A host that misbehaves fails the one tool call, under limits shrunk to seconds,
// and the server answers the next request.
struct HostileHostCase {
  const char* name;
  fakes::Fault fault;  // every GraphQL answer of the host
  std::string wanted;  // part of the tool's error text
};

// GoogleTest finds this overload through the namespace of the type and uses it when it prints a
// parameter; without it the struct would be shown as raw bytes.
void PrintTo(const HostileHostCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileHost : public ::testing::TestWithParam<HostileHostCase> {};

TEST_P(HostileHost, FailsTheCallAndTheServerAnswersTheNextRequest) {
  fakes::GitHubServer gh;
  // The pull request exists on the fake host, so that the call gets as far as GraphQL, where the
  // fault waits.
  gh.put_pull("o/r", 4, "t", "main", "h", "alice");
  // The fault has to hold for repeated requests: the case of endless pages needs every answer to
  // offer another page.
  gh.fail_always("graphql", GetParam().fault);
  Config config = test::config_for_fakes();
  config.github_api_base = gh.base_url();
  config.github_token = "ghp_test";
  config.ci_status = false;
  // The limits decide how long the timeout cases run, and the expected "stopped after 3 pages"
  // depends on them as well.
  config.host_limits = providers::testing::shrunk_host_limits();
  ScriptedTransport io;
  io.input = {
      R"({"id":1,"method":"tools/call","params":{"name":"get_findings","arguments":{"provider":"github","repo":"o/r","pr":4}}})",
      R"({"id":2,"method":"ping"})"};
  Server server(config, nullptr, io);
  server.serve();
  ASSERT_EQ(io.output.size(), 2u);
  auto failed = json::Sorted::parse(io.output[0]);
  EXPECT_EQ(failed["result"]["isError"], true) << io.output[0];
  EXPECT_NE(failed["result"]["content"][0]["text"].get<std::string>().find(GetParam().wanted),
            std::string::npos)
      << io.output[0];
  EXPECT_EQ(io.output[1], "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  // The limit is 64 MiB, or 67,108,864 bytes. It matters most for the endless body, where it shows
  // that reading stopped instead of going on after the reply was found too large.
  EXPECT_LT(gh.bytes_streamed(), uint64_t{64} << 20);
}

// The silent host and the one that sends a byte every 250 milliseconds must fail alike: steady
// small progress may not extend the time a request is given. The last body is 70,000 brackets that
// are never closed, and it is refused for its depth, at 128 levels here against 512 for a client's
// line.
INSTANTIATE_TEST_SUITE_P(
    Faults, HostileHost,
    ::testing::Values(
        HostileHostCase{"Silent", fakes::Fault::slow(std::chrono::hours(1)),
                        "GitHub GraphQL: request timed out"},
        HostileHostCase{"ByteAtATime", fakes::Fault::trickle(std::chrono::milliseconds(250)),
                        "GitHub GraphQL: request timed out"},
        HostileHostCase{"EndlessBody", fakes::Fault::endless(), "GitHub GraphQL: reply too large"},
        HostileHostCase{"EndlessPages", fakes::Fault::pages([](uint64_t n) {
                          // Each page promises another and gives a new cursor, for example c5 when
                          // n is 5. Neither a missing nor a repeated cursor can end the listing,
                          // so the page limit has to.
                          return "{\"data\":{\"repository\":{\"pullRequest\":{\"reviewThreads\":"
                                 "{\"pageInfo\":{\"hasNextPage\":true,\"endCursor\":\"c" +
                                 std::to_string(n) + "\"},\"nodes\":[]}}}}}";
                        }),
                        "GitHub listReviewThreads: stopped after 3 pages"},
        HostileHostCase{"DeepNesting", fakes::Fault::with_status(200, std::string(70'000, '[')),
                        "answer nested deeper than 128 levels"}),
    [](const auto& info) { return info.param.name; });

TEST(Settings, RunLogBoundForStandardOutputGoesToStandardError) {
  Config config;
  // Standard output carries the protocol's messages, and log lines among them would break the
  // stream for the client.
  config.run_log = config::RunLogSink{config::RunLogSink::Kind::Stdout, {}};
  EXPECT_EQ(mcp_settings(config).run_log->kind, config::RunLogSink::Kind::Stderr);
  config.run_log = config::RunLogSink{config::RunLogSink::Kind::File, "/tmp/x.log"};
  // A file does not get in the way of the protocol, so that sink is passed on unchanged.
  EXPECT_EQ(mcp_settings(config).run_log, config.run_log);
}

}  // namespace
}  // namespace zentrivo::mcp
