// The MCP wire form: one JSON-RPC message per line in, one compact JSON line out,
// written whole; what is written goes out at the latest before the next wait for
// input. The serve loop and the sampling channel read and write
// only through a `Transport`, so both keep to the same framing; tests swap the
// standard streams for scripted ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace zentrivo::mcp {

// JSON-RPC error codes the server answers with.
inline constexpr int64_t kParseError = -32700;
inline constexpr int64_t kMethodNotFound = -32601;
inline constexpr int64_t kInternalError = -32603;

// The longest line read from standard input. A message is held whole and parsed into
// a tree many times its size (a line of `[{},{},...]` some 26 times), so the bound
// keeps the server near 300 MB on the costliest line, and no message of the protocol
// comes near it: a request is small, a model's reply of OPENROUTER_MAX_TOKENS some
// kilobytes.
inline constexpr uint64_t kMaxLineBytes = uint64_t{8} << 20;

class Transport {
 public:
  virtual ~Transport() = default;
  // One line without its "\n"; nullopt at the end of input. A line that is not
  // valid UTF-8 or is longer than the transport takes, or a failed read, throws Error.
  virtual std::optional<std::string> read_line() = 0;
  // Writes `line` (which ends in "\n") in one piece; throws Error on failure. It
  // reaches the peer before `read_line` next waits for input, or at `flush`.
  virtual void write_line(std::string_view line) = 0;
  // Sends what is written at once (a transport that holds nothing back has nothing
  // to do); throws Error on failure. Called before work that may wait on something
  // outside the process (a tool call, a sampling reply), so no answer waits behind it.
  virtual void flush() {}
};

// The process's standard input and output. Every line written holds one
// process-wide lock, so a response and a sampling request never interleave. A line
// past kMaxLineBytes is a failed read, its rest passed over by the next read.
// Answers are held while a further request is already there whole and flushed
// together, before a read that would wait (the start of a line included: its rest
// may come only after the answer), at the end of input, at a fault and on `flush`:
// a client that waits for each answer gets it at once, a pipeline of requests costs
// a write per buffer rather than per answer.
class StdioTransport final : public Transport {
 public:
  std::optional<std::string> read_line() override;
  void write_line(std::string_view line) override;
  void flush() override;
};

struct Message;

// A request's id as the client wrote it: the JSON text of its value without the
// whitespace between tokens. An answer carries it byte for byte: a client matches
// answers by the id it sent, and a number read into the JSON library need not come
// back the same (123456789012345678901234567890 as 1.2345678901234568e+29).
class RequestId {
 public:
  // null: the id of an answer to a line that was not read as a request.
  RequestId() = default;
  const std::string& text() const { return text_; }
  bool operator==(const RequestId&) const = default;

 private:
  friend std::optional<Message> parse_line(std::string_view line, std::string* error);
  explicit RequestId(std::string text) : text_(std::move(text)) {}
  std::string text_ = "null";
};

// One message read from a line.
struct Message {
  json::Sorted value;
  // Its "id" as written, when the value is an object that has one.
  std::optional<RequestId> id;
};

// A response as its compact JSON text, built around the id as written.
struct Response {
  std::string text;
};

// {"id", "jsonrpc": "2.0", "result"}
Response rpc_result(const RequestId& id, const json::Sorted& result);
// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}
Response rpc_error(const RequestId& id, int64_t code, std::string_view message);
// The message as one compact line (non-ASCII written as UTF-8) through `io`.
void write_message(Transport& io, const json::Sorted& message);
void write_message(Transport& io, const Response& response);

// Parses one line as a single JSON value; nullopt with `error` set to the reader's
// description when it is not JSON, has text after the value, or is an object whose
// id cannot be taken as written (an answer then carries null, not another id).
std::optional<Message> parse_line(std::string_view line, std::string* error = nullptr);

}  // namespace zentrivo::mcp
