// The turn loop: an explore model investigates with tools, turn after turn, until it
// answers without calling a tool or the turn limit is reached; then the main model
// writes the final answer in one more turn with tool use switched off. Keeps the
// history's tool results within a character budget, runs a bounded number of each
// reply's tool calls while giving every one of them exactly one result, and never
// sends a request past a byte budget nor keeps a history that such a request could
// not carry. Run once per agentic review sample by the
// agentic review call (src/review/agentic).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_reader.hpp"
#include "drevmoth/provider.hpp"
#include "drevmoth/tools.hpp"

namespace drevmoth {

struct RunnerConfig {
  std::optional<uint64_t> deadline_secs;  // checked before each tool turn
  std::string explore_model;
  std::string final_model;
  std::string tool_choice = "auto";  // turn 1; later tool turns send "auto"
  std::optional<uint32_t> token_budget;
  uint64_t max_history_chars = 45000;
  uint32_t max_turns = 6;
  uint32_t max_tokens = 4000;
  float temperature = 0.2f;
  bool continue_on_tool_error = true;
  bool final_answer_turn = true;
  // A model may ask for any number of calls in one reply; past this many the rest
  // are answered "not executed" instead of run.
  uint32_t max_calls_per_reply = 32;
  // Every request carries the whole conversation, which the model's replies (never
  // shortened) and the results owed to their calls can grow without end: the run
  // stops before sending a request larger than this, and before the history grows
  // past what such a request could carry. A real investigation stays within a few
  // megabytes, and no model takes a context near this size.
  uint64_t max_request_bytes = uint64_t{32} << 20;
};

// The run's next request would pass RunnerConfig::max_request_bytes.
class ConversationTooLarge : public zentrivo::Error {
 public:
  using zentrivo::Error::Error;
};

class ApprovalPolicy {
 public:
  virtual ~ApprovalPolicy() = default;
  virtual bool requires_approval(const std::string& tool) const = 0;
  // `arguments`: the JSON text a tool would be called with (see Tool::call).
  virtual bool approve(const std::string& tool, const std::string& call_id,
                       std::string_view arguments) = 0;
};

// One message of a conversation. The run and its caller build the system, user and
// tool messages as values; a model's reply is kept as the JSON text it came in
// (ChatReply::message) and sent back as written, so that a reply of millions of tiny
// values costs the conversation its bytes, not a node each.
class Message {
 public:
  Message(Json value) : value_(std::move(value)) {}  // NOLINT: a built message converts
  static Message reply(std::string text);

  // The built value; null for a reply kept as text.
  const Json* value() const { return reply_ ? nullptr : &value_; }
  Json* value() { return reply_ ? nullptr : &value_; }
  // A reply's text; null for a built message. It stays where it is while the history
  // grows, so a reader may walk it while messages are appended.
  const std::shared_ptr<const std::string>& reply_text() const { return reply_; }
  // Appends the message as a request carries it.
  void write(std::string& out) const;

 private:
  Json value_;
  std::shared_ptr<const std::string> reply_;
};

struct RunInput {
  std::string system;
  std::string user;
  std::vector<Message> history;         // messages to continue from
  std::vector<std::string> tool_scope;  // empty: every registered tool
};

struct StopReason {
  enum class Kind { Answered, MaxTurns, TokenBudget, Deadline, Cancelled, ToolFailed };
  Kind kind = Kind::Answered;
  uint64_t value = 0;  // the turns, the budget or the seconds
  std::string error;   // ToolFailed's error text
  bool operator==(const StopReason&) const = default;
};

struct RunOutcome {
  std::vector<Message> messages;
  std::string model;  // final_model, or "{final} (explore: {explore})"
  std::optional<std::string> final_text;
  StopReason stop_reason;
  uint64_t elapsed_ms = 0;
  uint32_t turns = 0;
  uint32_t total_tokens = 0;
};

// Progress of a run, for whoever listens.
struct RunEvent {
  enum class Kind {
    TurnStarted,
    ModelReplied,
    AssistantText,
    ApprovalRequested,
    ToolCallStarted,
    ToolCallFinished,
    TurnFinished,
    TokensUsed,
    Warning,
    Finished
  };
  Kind kind;
  uint32_t turn = 0;
  std::string tool;
  std::string call_id;
  std::optional<std::string> text;  // preview, content, arguments or warning
  bool flag = false;                // ModelReplied: has tool calls; ToolCallFinished: ok
  uint64_t count = 0;               // duration ms, results appended, tokens, or Finished's turns
  std::optional<StopReason> stop_reason;
  uint32_t total_tokens = 0;  // Finished
};
// Never blocks; a listener that has gone away just drops events.
using EventSink = std::function<void(const RunEvent&)>;

inline constexpr const char* FINAL_ANSWER_PROMPT =
    "Stop investigating now. Using only what you've already gathered, produce the final answer "
    "in the exact format the system prompt requested — no prose preamble, no markdown fences, no "
    "tool calls.";
inline constexpr const char* ELIDED_TOOL_RESULT = "[earlier tool result elided to save context]";
// "[not executed: more than {} tool calls in one reply]" with max_calls_per_reply.
std::string too_many_calls_placeholder(uint32_t max_calls);

class LoopRunner {
 public:
  LoopRunner(Provider provider, std::shared_ptr<const ToolRegistry> tools, RunnerConfig config);

  // One conversation; throws ProviderError when a model request fails for good and
  // ConversationTooLarge when the conversation outgrows max_request_bytes.
  RunOutcome run(RunInput input, const EventSink& events = {}) const;

  // Raised from anywhere, the run stops at its next check.
  std::shared_ptr<std::atomic<bool>> cancellation() const { return cancelled_; }

 private:
  Provider provider_;
  std::shared_ptr<const ToolRegistry> tools_;
  RunnerConfig config_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  // Asked before each tool call when present; no holder installs one, so it is empty.
  std::shared_ptr<ApprovalPolicy> approval_;
};

// One tool call of a reply as the loop reads it: "id" and "function"."name" when they
// are strings (else empty), "function"."arguments" when it is a string (else "{}").
struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments = "{}";
};

// The tool calls of a reply, read from its text one at a time: a reply may hold
// hundreds of thousands of them, and none is copied or built before its turn.
class ToolCalls {
 public:
  // `at`: where the reply's "tool_calls" list begins in its text.
  ToolCalls(std::shared_ptr<const std::string> reply, size_t at);
  // Whether another call follows (asking again does not move on).
  bool more();
  // The next call; only its id unless `whole`. Call after more() said there is one.
  ToolCall take(bool whole = true);

 private:
  std::shared_ptr<const std::string> reply_;
  zentrivo::json::JsonReader reader_;
  bool pending_ = false;
  bool done_ = false;
};

// A run's history while a reply's calls are answered, kept within what one request
// can carry: every call is owed a result, a reply may hold millions of calls, and a
// history past the budget can never be sent. It counts the bytes the history takes
// in the next request at least, whatever compaction does before it, and stops the
// run where that count passes the budget, as that request would.
class BoundedHistory {
 public:
  // Throws ConversationTooLarge when `history` already passes `max_request_bytes`.
  BoundedHistory(std::vector<Message>& history, uint64_t max_request_bytes);
  // Appends the tool message answering call `id`, or throws ConversationTooLarge
  // when the next request could not carry it, leaving the history as it was.
  void answer(const std::string& id, std::string content);

 private:
  void count(const Message& message);

  std::vector<Message>& history_;
  uint64_t max_bytes_;
  uint64_t bytes_ = 0;
};

// Replaces the content of tool results, newest kept first, once their characters
// would pass `limit`.
void elide_old_tool_results(std::vector<Message>& history, uint64_t limit);
// One tool message with `placeholder` for each call `calls` has left.
void fill_skipped_tool_calls(BoundedHistory& history, ToolCalls& calls,
                             const std::string& placeholder);

}  // namespace drevmoth
