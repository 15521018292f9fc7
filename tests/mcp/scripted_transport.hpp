// Test helper: an MCP transport fed from a script of input lines, recording every
// line the server writes. A responder sees each written line and may queue more
// input, which is how a fake client answers sampling requests.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "mcp/framing.hpp"

namespace zentrivo::test {

class ScriptedTransport final : public mcp::Transport {
 public:
  // A line holding exactly this makes the read fail, as a line of invalid UTF-8 does.
  static constexpr const char* kReadFailure = "\x01read-failure\x01";

  std::deque<std::string> input;
  std::vector<std::string> output;  // each with its "\n"
  std::function<void(const json::Sorted&, ScriptedTransport&)> responder;
  bool fail_writes = false;
  // How many lines of `output` had been written at each flush.
  std::vector<size_t> flushed_at;

  std::optional<std::string> read_line() override {
    if (input.empty()) return std::nullopt;
    std::string line = std::move(input.front());
    input.pop_front();
    if (line == kReadFailure) throw Error("stream did not contain valid UTF-8");
    return line;
  }
  void write_line(std::string_view line) override {
    if (fail_writes) throw Error("writing standard output: Broken pipe");
    output.emplace_back(line);
    if (responder) responder(json::Sorted::parse(line), *this);
  }
  void flush() override { flushed_at.push_back(output.size()); }
  // The written lines as JSON values.
  std::vector<json::Sorted> messages() const {
    std::vector<json::Sorted> out;
    for (const auto& line : output) out.push_back(json::Sorted::parse(line));
    return out;
  }
};

// A client that answers every sampling request with `text` as its model's reply.
inline std::function<void(const json::Sorted&, ScriptedTransport&)> answer_sampling_with(
    std::string text) {
  return [text = std::move(text)](const json::Sorted& msg, ScriptedTransport& io) {
    if (msg.value("method", "") != "sampling/createMessage") return;
    json::Sorted reply = {
        {"id", msg["id"]},
        {"jsonrpc", "2.0"},
        {"result",
         {{"content", {{"text", text}, {"type", "text"}}}, {"model", "m"}, {"role", "assistant"}}}};
    io.input.push_front(reply.dump());
  };
}

}  // namespace zentrivo::test
