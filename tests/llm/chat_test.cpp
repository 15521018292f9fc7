// The chat-completions client against the fake endpoint: the request on the wire
// and every failure in its fixed words.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/chat_server.hpp"
#include "llm/chat.hpp"
#include "support/errors.hpp"
#include "support/fake_limits.hpp"

namespace zentrivo::llm {
namespace {

using fakes::ChatReply;
using fakes::FakeChatServer;
using namespace std::chrono_literals;

Config config_for(const FakeChatServer& chat) {
  Config c = test::config_for_fakes();
  c.openrouter_api_key = "sk-test-key";
  c.llm_base_url = chat.base_url();
  c.model = "vendor/model-x";
  c.max_tokens = 123;
  return c;
}

using test::error_of;

TEST(LlmChat, RequestOnTheWire) {
  FakeChatServer chat;
  chat.push(
      ChatReply::content("  \n hello \n world \n\n", R"({"prompt_tokens":3,"total_tokens":9})"));
  Config cfg = config_for(chat);
  http::Client client;
  Completion c = chat_completion(client, cfg, "", "what is \"this\"? ü");
  EXPECT_EQ(c.text, "hello \n world");
  EXPECT_EQ(c.model, "vendor/model-x");
  EXPECT_EQ(c.usage, (Usage{3, std::nullopt, 9}));

  auto req = chat.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-test-key");
  EXPECT_EQ(req.header("HTTP-Referer"), "https://github.com/zentrivo/zentrivo");
  EXPECT_EQ(req.header("X-Title"), "mirelda");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_FALSE(req.has_header("User-Agent"));
  EXPECT_EQ(req.body,
            R"({"model":"vendor/model-x","max_tokens":123,"temperature":0.2,"messages":[)"
            R"({"role":"system","content":""},{"role":"user","content":"what is \"this\"? ü"}]})");
}

TEST(LlmChat, BaseUrlTrailingSlashDroppedAndTemperatureWrittenShortest) {
  FakeChatServer chat;
  chat.push(ChatReply::content("a"));
  chat.push(ChatReply::content("b"));
  Config cfg = config_for(chat);
  cfg.llm_base_url = chat.base_url() + "/";
  cfg.temperature = 0.7f;
  http::Client client;
  EXPECT_EQ(complete(client, cfg, "s", "u"), "a");
  cfg.temperature = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(complete(client, cfg, "s", "u"), "b");
  auto reqs = chat.requests();
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_NE(reqs[0].body.find(R"("temperature":0.7,)"), std::string::npos) << reqs[0].body;
  EXPECT_NE(reqs[1].body.find(R"("temperature":null,)"), std::string::npos) << reqs[1].body;
}

TEST(LlmChat, FailuresInTheirFixedWords) {
  const std::string html = "<html>" + std::string(400, 'x') + "</html>";
  const std::string two_byte(400, 'x');  // replaced below by 400 "é"
  std::string e400;
  for (int i = 0; i < 400; ++i) e400 += "é";
  std::string e300;
  for (int i = 0; i < 300; ++i) e300 += "é";
  const std::string long_json = R"({"detail":")" + std::string(600, 'd') + R"("})";
  struct Case {
    ChatReply reply;
    std::string error;
  };
  const Case cases[] = {
      {ChatReply::raw(401, R"({"error":{"message":"No auth credentials found","code":401}})"),
       "OpenRouter 401 Unauthorized: No auth credentials found"},
      {ChatReply::raw(429, R"({"error":{"message":"slow down"}})"),
       "OpenRouter 429 Too Many Requests: slow down"},
      {ChatReply::raw(500, long_json),
       "OpenRouter 500 Internal Server Error: " + long_json.substr(0, 500)},
      {ChatReply::raw(
           200, R"({"choices":[{"message":{"content":"x"}}],"error":{"message":"late failure"}})"),
       "OpenRouter 200 OK: late failure"},
      {ChatReply::raw(400, R"({"error":{"message":""}})"), "OpenRouter 400 Bad Request: "},
      {ChatReply::raw(400, R"({"error":{"message":null}})"),
       R"(OpenRouter 400 Bad Request: {"error":{"message":null}})"},
      {ChatReply::raw(400, R"({"error":{}})"), R"(OpenRouter 400 Bad Request: {"error":{}})"},
      {ChatReply::raw(599, R"({})"), "OpenRouter 599 <unknown status code>: {}"},
      {ChatReply::raw(502, html, "text/html"),
       "OpenRouter 502 Bad Gateway: non-JSON response (expected value at line 1 column 1): " +
           html.substr(0, 300)},
      {ChatReply::raw(200, "not json"),
       "OpenRouter 200 OK: non-JSON response (expected ident at line 1 column 2): not json"},
      {ChatReply::raw(200, ""),
       "OpenRouter 200 OK: non-JSON response (EOF while parsing a value at line 1 column 1): "},
      {ChatReply::raw(200, e400),
       "OpenRouter 200 OK: non-JSON response (expected value at line 1 "
       "column 1): " +
           e300},
      {ChatReply::raw(200, R"({"choices":[{"message":{"content":"x"}}]} {})"),
       "OpenRouter 200 OK: non-JSON response (trailing characters at line 1 column 43): "
       R"({"choices":[{"message":{"content":"x"}}]} {})"},
      {ChatReply::raw(200, R"({"error":"plain string"})"),
       R"(OpenRouter 200 OK: non-JSON response (invalid type: string "plain string", expected struct ApiErr at line 1 column 24): {"error":"plain string"})"},
      {ChatReply::raw(200, R"({"choices":[{"message":{"content":[{"type":"text"}]}}]})"),
       R"(OpenRouter 200 OK: non-JSON response (invalid type: sequence, expected a string at line 1 column 52): {"choices":[{"message":{"content":[{"type":"text"}]}}]})"},
      {ChatReply::raw(200, R"({"choices":[null]})"),
       R"(OpenRouter 200 OK: non-JSON response (invalid type: null, expected struct Choice at line 1 column 17): {"choices":[null]})"},
      {ChatReply::raw(200, R"({"choices":[],"usage":{"total_tokens":-5}})"),
       R"(OpenRouter 200 OK: non-JSON response (invalid value: integer `-5`, expected u32 at line 1 column 41): {"choices":[],"usage":{"total_tokens":-5}})"},
      {ChatReply::raw(200, R"({"choices":[],"choices":[]})"),
       R"(OpenRouter 200 OK: non-JSON response (duplicate field `choices` at line 1 column 25): {"choices":[],"choices":[]})"},
      {ChatReply::raw(200, R"({"choices":[]})"), "OpenRouter returned an empty response."},
      {ChatReply::raw(200, R"({"id":"x"})"), "OpenRouter returned an empty response."},
      {ChatReply::raw(200, R"({"choices":null})"), "OpenRouter returned an empty response."},
      {ChatReply::raw(200, R"({"choices":[{}]})"), "OpenRouter returned an empty response."},
      {ChatReply::raw(200,
                      R"({"choices":[{"message":{"content":null}},{"message":{"content":"x"}}]})"),
       "OpenRouter returned an empty response."},
      {ChatReply::content(" \n\t\n "), "OpenRouter returned an empty response."},
  };
  FakeChatServer chat;
  for (const auto& c : cases) chat.push(c.reply);
  Config cfg = config_for(chat);
  http::Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    EXPECT_EQ(error_of([&] { complete(client, cfg, "s", "u"); }), c.error);
  }
  EXPECT_EQ(chat.replies_left(), 0u);
}

TEST(LlmChat, NothingIsSentWithoutAKeyOrWithABadHeader) {
  FakeChatServer chat;
  Config cfg = config_for(chat);
  http::Client client;
  cfg.openrouter_api_key.clear();
  EXPECT_EQ(error_of([&] { post_chat(client, cfg, "s", "u"); }),
            "Missing required env var: OPENROUTER_API_KEY");
  cfg = config_for(chat);
  cfg.x_title = "two\nlines";
  EXPECT_EQ(error_of([&] { post_chat(client, cfg, "s", "u"); }),
            "builder error: invalid HTTP header value for X-Title");
  cfg = config_for(chat);
  cfg.llm_base_url = "localhost:1234/v1";
  EXPECT_EQ(error_of([&] { post_chat(client, cfg, "s", "u"); }),
            "LLM_BASE_URL must start with http:// or https://");
  EXPECT_EQ(chat.request_count(), 0u);
}

TEST(LlmChat, EveryModelCallHasATimeLimit) {
  FakeChatServer chat;
  chat.push(ChatReply::content("late").after(10s));
  Config cfg = config_for(chat);
  cfg.timeout_secs = 1;
  http::Client client;  // no limit of its own
  auto err = error_of([&] { complete(client, cfg, "s", "u"); });
  EXPECT_EQ(err.rfind("request timed out for url (http://127.0.0.1:", 0), 0u) << err;
  EXPECT_EQ(err.find("sk-test-key"), std::string::npos);
  auto limits = model_call_limits(cfg);
  EXPECT_EQ(limits.timeout, std::chrono::milliseconds(1000));
  EXPECT_EQ(limits.connect_timeout, std::chrono::milliseconds(10000));
}

}  // namespace
}  // namespace zentrivo::llm
