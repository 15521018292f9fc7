// Fake OpenAI-compatible chat-completions endpoint for tests and benchmarks.
// Answers POST ".../chat/completions" (any prefix, so base-URL joining can be
// checked through the recorded path) with scripted replies, in order; records each
// request's headers and body. Once the script runs out it answers 500 with an
// `error` object, so a test that makes one call too many fails loudly.
//
//   fakes::FakeChatServer chat;
//   chat.push(fakes::ChatReply::content(R"({"summary":"s","recommendation":"APPROVE"})"));
//   chat.push(fakes::ChatReply::raw(502, "<html>bad gateway</html>", "text/html"));
//   chat.push(fakes::ChatReply::content("x").after(std::chrono::seconds(3)));  // slow
//   chat.push(fakes::ChatReply::endless());   // a body that never ends
//   chat.push(fakes::ChatReply::trickle(std::chrono::milliseconds(250)));  // a byte at a time
//   cfg.llm_base_url = chat.base_url();   // "http://127.0.0.1:PORT/v1"
//   ... call the code under test ...
//   auto body = nlohmann::json::parse(chat.requests().at(0).body);
//
// `repeat(reply)` answers every request with the same reply (benchmarks).
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace zentrivo::fakes {

struct ChatReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  // Streams white space without end, until the client hangs up.
  bool endless_body = false;
  // Promises twice the body's length, sends the body and hangs up.
  bool cut_off = false;
  std::vector<std::pair<std::string, std::string>> headers{};
  // When set, the body is one byte per this interval, without end.
  std::optional<std::chrono::milliseconds> trickle_every{};

  // A 200 reply whose first choice's message content is `text`; `usage` (a JSON
  // object text such as R"({"total_tokens":12})") is added when given.
  static ChatReply content(const std::string& text, const std::string& usage = "") {
    nlohmann::ordered_json j;
    j["id"] = "fake-1";
    j["choices"] = nlohmann::ordered_json::array(
        {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}});
    if (!usage.empty()) j["usage"] = nlohmann::ordered_json::parse(usage);
    return {200, j.dump(), "application/json", {}, false};
  }
  // A 200 reply whose assistant message is `message` exactly (tool calls, odd shapes).
  static ChatReply message(const nlohmann::ordered_json& message, const std::string& usage = "") {
    nlohmann::ordered_json j;
    j["choices"] = nlohmann::ordered_json::array({{{"index", 0}, {"message", message}}});
    if (!usage.empty()) j["usage"] = nlohmann::ordered_json::parse(usage);
    return {200, j.dump(), "application/json", {}};
  }
  // A 200 reply that calls tools: each call is {id, name, arguments text}.
  struct Call {
    std::string id, name, arguments;
  };
  static ChatReply tool_calls(const std::vector<Call>& calls, const std::string& usage = "") {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& c : calls)
      list.push_back({{"id", c.id},
                      {"type", "function"},
                      {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
    return message({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", list}}, usage);
  }
  // The same reply with one more response header.
  ChatReply with_header(std::string name, std::string value) const {
    ChatReply r = *this;
    r.headers.emplace_back(std::move(name), std::move(value));
    return r;
  }
  // Any status and body, sent as given.
  static ChatReply raw(int status, std::string body,
                       std::string content_type = "application/json") {
    return {status, std::move(body), std::move(content_type), {}, false};
  }
  // A 200 reply whose body never ends (chunked, white space in 64 KiB pieces).
  static ChatReply endless() {
    ChatReply r;
    r.endless_body = true;
    return r;
  }
  // The reply breaks off half-way: the connection closes after half the promised body.
  ChatReply broken_off() const {
    ChatReply r = *this;
    r.cut_off = true;
    return r;
  }
  // A 200 reply that sends one byte every `d`, without end.
  static ChatReply trickle(std::chrono::milliseconds d) {
    ChatReply r;
    r.trickle_every = d;
    return r;
  }
  // The same reply, sent only after `d` (the wait ends early when the server stops).
  ChatReply after(std::chrono::milliseconds d) const {
    ChatReply r = *this;
    r.delay = d;
    return r;
  }
};

class FakeChatServer {
 public:
  FakeChatServer()
      : server_({{"POST", ".*/chat/completions",
                  [this](const httplib::Request&, httplib::Response& res) { answer(res); }}}) {}

  void push(ChatReply reply) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(reply));
  }
  void repeat(ChatReply reply) {
    std::lock_guard lock(mu_);
    repeat_ = std::move(reply);
  }

  // "http://127.0.0.1:PORT/v1": the requests then go to "/v1/chat/completions".
  std::string base_url() const { return server_.base_url() + "/v1"; }
  std::string root_url() const { return server_.base_url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  size_t request_count() const { return server_.request_count(); }
  size_t replies_left() const {
    std::lock_guard lock(mu_);
    return script_.size();
  }
  // Body bytes sent by endless and trickling replies so far.
  uint64_t bytes_streamed() const { return streamed_->load(); }

 private:
  void answer(httplib::Response& res) {
    ChatReply reply;
    {
      std::lock_guard lock(mu_);
      if (repeat_) {
        reply = *repeat_;
      } else if (!script_.empty()) {
        reply = std::move(script_.front());
        script_.pop_front();
      } else {
        reply =
            ChatReply::raw(500, R"({"error":{"message":"fake chat server: no reply scripted"}})");
      }
    }
    if (reply.delay.count() > 0) server_.pause(reply.delay);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.endless_body) {
      res.set_chunked_content_provider(reply.content_type,
                                       [sent = streamed_](size_t, httplib::DataSink& sink) {
                                         static const std::string piece(64 * 1024, ' ');
                                         *sent += piece.size();
                                         return sink.write(piece.data(), piece.size());
                                       });
      return;
    }
    if (reply.trickle_every) {
      res.set_chunked_content_provider(
          reply.content_type,
          [this, d = *reply.trickle_every, sent = streamed_](size_t, httplib::DataSink& sink) {
            server_.pause(d);
            *sent += 1;
            return sink.write(" ", 1);
          });
      return;
    }
    if (reply.cut_off) {
      res.set_content_provider(reply.body.size() * 2, reply.content_type,
                               [body = reply.body](size_t offset, size_t, httplib::DataSink& sink) {
                                 return offset == 0 && sink.write(body.data(), body.size());
                               });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }

  mutable std::mutex mu_;
  std::deque<ChatReply> script_;
  std::optional<ChatReply> repeat_;
  std::shared_ptr<std::atomic<uint64_t>> streamed_ = std::make_shared<std::atomic<uint64_t>>(0);
  LoopbackServer server_;  // last: starts answering once the script exists
};

}  // namespace zentrivo::fakes
