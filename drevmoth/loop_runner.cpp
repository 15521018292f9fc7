/*
 * Drives one conversation between a model and its tools, from the input messages to a RunOutcome.
 * Each turn shrinks old tool results, writes the history into a request, appends the reply as raw
 * text, then walks that reply's calls and appends a result for each. The Run struct carries the
 * state shared by these steps, and its finish() must come last because it moves the history out.
 * Calls are read lazily from the same reply text the history holds, while BoundedHistory counts
 * bytes as results are added. Progress goes out as events along the way, and an oversized
 * conversation leaves by exception instead of a stop reason.
 */
#include "drevmoth/loop_runner.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace drevmoth {

namespace {

using Clock = std::chrono::steady_clock;
using zentrivo::json::for_each_member;
using zentrivo::json::JsonReader;
using EK = RunEvent::Kind;
using SK = StopReason::Kind;

// Caps the previews in ModelReplied and ToolCallFinished events; AssistantText and
// ApprovalRequested carry their text whole.
constexpr size_t kPreviewChars = 100;

// Null means that obj is not an object or lacks the key; a member holding JSON null still gives a
// pointer. The pointer refers into obj, so it must not outlive it.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string string_member(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

Json tool_message(const std::string& id, std::string content) {
  return Json{{"role", "tool"}, {"tool_call_id", id}, {"content", std::move(content)}};
}

// Whether compaction treats `message` as a tool result: its role is exactly "tool".
bool is_tool_result(const Json& message) {
  const Json* role = member(message, "role");
  return role && role->is_string() && *role == "tool";
}

// The size arrives as text because one caller knows it exactly and the other only as a lower bound
// ("at least N").
ConversationTooLarge outgrown(std::string_view carried, uint64_t budget) {
  return ConversationTooLarge(
      fmt::format("the conversation outgrew its budget: the next request would carry {} bytes, "
                  "over {}",
                  carried, zentrivo::text::byte_size(budget)));
}

// A string value, or empty for any other kind (skipped).
std::string string_or_empty(JsonReader& r) {
  if (r.peek() == '"') return r.read_string();
  r.skip_value();
  return {};
}

// What the loop acts on in a reply message, read from its text: the content when it
// is a string, and where a non-empty "tool_calls" list begins. A repeated member
// counts with its last value.
struct ReplyView {
  std::optional<std::string> content;
  std::optional<size_t> calls_at;
};

// Scans the reply once without building a JSON tree. The callback must consume exactly one value
// per member, or the reader would lose its place.
ReplyView read_reply_message(std::string_view text) {
  ReplyView out;
  JsonReader r(text);
  for_each_member(r, [&](const std::string& key) {
    if (key == "content") {
      // Cleared first, so a later "content" that is not a string wipes out an earlier one that
      // was.
      out.content.reset();
      if (r.peek() == '"') {
        out.content = r.read_string();
        // read_string has already consumed the value, so the skip below must not run.
        return;
      }
    } else if (key == "tool_calls") {
      out.calls_at.reset();
      if (r.peek() == '[') {
        const size_t at = r.offset();
        // A second reader looks inside the list, leaving r at its start so that skip_value can
        // still pass over the whole of it. An empty list leaves calls_at unset, which the loop
        // takes as an answer without calls.
        JsonReader list(text.substr(at));
        list.begin_array("tool calls");
        if (list.next_element()) out.calls_at = at;
      }
    }
    r.skip_value();
  });
  return out;
}

// Everything one run keeps between its turns.
struct Run {
  // The references are borrowed from the LoopRunner and the caller of run(), and must outlive this
  // object.
  const Provider& provider;
  const ToolRegistry& tools;
  const RunnerConfig& config;
  const std::atomic<bool>& cancelled;
  ApprovalPolicy* approval;
  const EventSink& sink;
  Clock::time_point start = Clock::now();
  std::vector<Message> history;
  std::vector<Json> tool_defs;
  // Counts requests to the model, the final answer turn included, so it can end one above
  // max_turns.
  uint32_t turns = 0;
  uint32_t tokens = 0;
  std::optional<std::string> final_text;

  void emit(RunEvent e) const {
    if (sink) sink(e);
  }

  // Call at most once: history and final_text are moved out. The event is sent first, while reason
  // is still intact.
  RunOutcome finish(StopReason reason) {
    RunEvent e{EK::Finished};
    e.stop_reason = reason;
    e.count = turns;
    e.total_tokens = tokens;
    emit(e);
    RunOutcome out;
    out.messages = std::move(history);
    out.model = config.final_model == config.explore_model
                    ? config.final_model
                    : fmt::format("{} (explore: {})", config.final_model, config.explore_model);
    out.final_text = std::move(final_text);
    out.stop_reason = std::move(reason);
    out.elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    out.turns = turns;
    out.total_tokens = tokens;
    return out;
  }

  // Sends the history; returns the reply message after the shared bookkeeping
  // (tokens, events, final text, history).
  std::string request(const std::string& model, const std::string& tool_choice) {
    // Written member by member, in the byte order of their keys as every object the
    // loop builds, so that the replies go back as they came.
    std::string payload = fmt::format(R"({{"max_tokens":{},"messages":[)", config.max_tokens);
    for (size_t i = 0; i < history.size(); ++i) {
      if (i != 0) payload += ',';
      history[i].write(payload);
    }
    payload += R"(],"model":)";
    payload += Provider::serialize(Json(model));
    payload += R"(,"temperature":)";
    // JSON has no NaN or infinity, so a temperature that is not finite goes out as null.
    payload += Provider::serialize(std::isfinite(config.temperature)
                                       ? Json(static_cast<double>(config.temperature))
                                       : Json(nullptr));
    // Without tools both members are left out, since a tool choice means nothing without a list to
    // choose from.
    if (!tool_defs.empty()) {
      payload += R"(,"tool_choice":)";
      payload += Provider::serialize(Json(tool_choice));
      payload += R"(,"tools":)";
      payload += Provider::serialize(Json(tool_defs));
    }
    payload += '}';
    // A payload of exactly the limit still goes out. The exception passes through run(), so no
    // Finished event follows it.
    if (payload.size() > config.max_request_bytes)
      throw outgrown(fmt::format("{}", payload.size()), config.max_request_bytes);
    ChatReply reply = provider.send_serialized("chat/completions", payload);
    tokens += reply.total_tokens;
    if (reply.total_tokens != 0) {
      RunEvent e{EK::TokensUsed};
      e.turn = turns;
      e.count = reply.total_tokens;
      emit(e);
    }
    return std::move(reply.message);
  }

  // The reply's content bookkeeping; returns its tool calls, read from the reply
  // where the history keeps it, or none.
  std::optional<ToolCalls> take_reply(std::string message, bool final_turn) {
    // Read before the message is moved into the history. calls_at is an offset and not a pointer,
    // so it stays valid for the moved text.
    ReplyView view = read_reply_message(message);
    RunEvent replied{EK::ModelReplied};
    replied.turn = turns;
    replied.flag = !final_turn && view.calls_at;
    if (view.content) replied.text = text_preview(*view.content, kPreviewChars);
    emit(replied);
    if (view.content && !view.content->empty()) {
      RunEvent e{EK::AssistantText};
      e.turn = turns;
      e.text = *view.content;
      emit(e);
      // Holds the latest non-empty content. A final turn that returns nothing leaves the text of
      // an earlier turn in place.
      final_text = std::move(view.content);
    }
    history.push_back(Message::reply(std::move(message)));
    if (!view.calls_at) return std::nullopt;
    // Shares ownership of the text, so the calls stay readable when appending results makes the
    // history vector reallocate.
    return ToolCalls(history.back().reply_text(), *view.calls_at);
  }

  // Runs the calls of one reply, up to max_calls_per_reply; a StopReason when the
  // run must finish now.
  std::optional<StopReason> run_calls(ToolCalls& calls, uint32_t& results) {
    // Counts the whole history first, including the reply just appended, and may throw before any
    // call runs.
    BoundedHistory answered(history, config.max_request_bytes);
    for (size_t i = 0; calls.more(); ++i) {
      // With a limit of 32, calls 0 to 31 run. The call at index 32 has been seen by more() but
      // not taken, so it is the first to get the placeholder.
      if (i == config.max_calls_per_reply) {
        fill_skipped_tool_calls(answered, calls,
                                too_many_calls_placeholder(config.max_calls_per_reply));
        break;
      }
      // Checked between calls only; a tool already running is not interrupted. The current call is
      // not yet taken, so it gets a placeholder too.
      if (cancelled.load()) {
        fill_skipped_tool_calls(answered, calls, "[not executed: run interrupted]");
        return StopReason{SK::Cancelled};
      }
      const ToolCall call = calls.take();
      const std::string& id = call.id;
      const std::string& name = call.name;
      RunEvent started{EK::ToolCallStarted};
      started.turn = turns;
      started.tool = name;
      started.call_id = id;
      emit(started);

      std::optional<ToolResult> result;
      // The arguments are a string inside the reply, so the reply's depth check
      // never saw their brackets. They are checked as JSON here without being built:
      // the tool reads what it takes from the text.
      std::string_view args = zentrivo::text::trim(call.arguments);
      // Tested before the reader walks the text, so arguments nested too deep never reach
      // skip_value. Once result holds an error, both the approval and the tool are skipped.
      if (zentrivo::json::too_deep_at(args, zentrivo::json::kMaxReadDepth)) {
        result = ToolError::invalid_arguments(
            name, fmt::format("nested deeper than {} levels", zentrivo::json::kMaxReadDepth));
      } else if (args.empty()) {
        // A tool without parameters may be called with blank arguments; they become an empty
        // object so that the tool still receives JSON.
        args = "{}";
      } else {
        try {
          JsonReader r(args);
          r.skip_value();
          r.finish();
        } catch (const zentrivo::json::JsonError& e) {
          result = ToolError::invalid_arguments(name, e.message());
        }
      }
      if (!result && approval && approval->requires_approval(name)) {
        RunEvent asked{EK::ApprovalRequested};
        asked.turn = turns;
        asked.tool = name;
        asked.call_id = id;
        asked.text = call.arguments;
        emit(asked);
        if (!approval->approve(name, id, args))
          result = ToolOutput{"Tool execution was rejected by the user.", true};
      }
      // Started after the approval, so time spent waiting for a decision is not counted as tool
      // time.
      const auto began = Clock::now();
      if (!result) {
        if (ToolPtr tool = tools.get(name)) {
          result = tool->call(args);
        } else {
          result = ToolError::unknown_tool(name);
        }
      }
      RunEvent done{EK::ToolCallFinished};
      done.turn = turns;
      done.tool = name;
      done.call_id = id;
      done.count = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
      std::string content;
      if (auto* out = std::get_if<ToolOutput>(&*result)) {
        content = std::move(out->content);
        done.flag = !out->is_error;
      } else {
        content = std::get<ToolError>(*result).display();
        done.flag = false;
      }
      done.text = text_preview(content, kPreviewChars);
      emit(done);
      // Only a ToolError can stop the run. A rejected approval is a ToolOutput marked as an error:
      // listeners see it as not ok, but the run goes on even with continue_on_tool_error off.
      const bool failed = std::holds_alternative<ToolError>(*result);
      // Passes a copy, because the StopReason below may still need the text.
      answered.answer(id, content);
      ++results;
      if (failed && !config.continue_on_tool_error) {
        // The failed call already has its own result, so the placeholders start with the one after
        // it.
        fill_skipped_tool_calls(answered, calls,
                                "[not executed: run aborted after a tool failure]");
        return StopReason{SK::ToolFailed, 0, content};
      }
    }
    return std::nullopt;
  }
};

}  // namespace

// A null registry becomes an empty one, so run() can dereference tools_ without a check.
LoopRunner::LoopRunner(Provider provider, std::shared_ptr<const ToolRegistry> tools,
                       RunnerConfig config)
    : provider_(std::move(provider)),
      tools_(tools ? std::move(tools) : std::make_shared<const ToolRegistry>()),
      config_(std::move(config)),
      cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

// Never lowers the cancellation flag: if it is still raised from before, the run ends as Cancelled
// before its first request.
RunOutcome LoopRunner::run(RunInput input, const EventSink& events) const {
  Run r{provider_, *tools_, config_, *cancelled_, approval_.get(), events};
  if (input.tool_scope.empty()) {
    r.tool_defs = tools_->definitions();
  } else {
    auto [defs, missing] = tools_->definitions_for(input.tool_scope);
    r.tool_defs = std::move(defs);
    // Missing names only cause warnings; the run continues with the definitions that were found.
    for (const auto& name : missing) {
      const std::string msg = fmt::format("tool `{}` in scope is not registered", name);
      spdlog::warn("{}", msg);
      RunEvent e{EK::Warning};
      e.text = msg;
      r.emit(e);
    }
  }
  r.history = std::move(input.history);
  Json system{{"role", "system"}, {"content", input.system}};
  // An empty history gets a system message even if its text is empty. A continued history keeps
  // its own system message when input.system is empty; otherwise a leading one is replaced, or a
  // new one is put in front.
  if (r.history.empty()) {
    r.history.push_back(std::move(system));
  } else if (!input.system.empty()) {
    const Json* front = r.history.front().value();
    if (front && string_member(*front, "role") == "system" && member(*front, "role")->is_string()) {
      r.history.front() = std::move(system);
    } else {
      r.history.insert(r.history.begin(), std::move(system));
    }
  }
  r.history.push_back(Json{{"role", "user"}, {"content", input.user}});

  StopReason reason;
  for (;;) {
    if (cancelled_->load()) return r.finish({SK::Cancelled});
    // Breaks instead of returning, so reaching the limit still leads to the final answer turn.
    // With max_turns at 6, that turn is number 7.
    if (r.turns >= config_.max_turns) {
      reason = {SK::MaxTurns, config_.max_turns};
      break;
    }
    // Compared between turns, so a turn may overshoot: with a budget of 10000 and 9500 used, one
    // more request is sent. A budget of 0 stops the run before the first.
    if (config_.token_budget && r.tokens >= *config_.token_budget)
      return r.finish({SK::TokenBudget, *config_.token_budget});
    if (config_.deadline_secs &&
        Clock::now() - r.start > std::chrono::seconds(*config_.deadline_secs))
      return r.finish({SK::Deadline, *config_.deadline_secs});

    ++r.turns;
    RunEvent started{EK::TurnStarted};
    started.turn = r.turns;
    r.emit(started);
    // Changes the stored messages themselves, so elided results also appear as placeholders in the
    // outcome.
    elide_old_tool_results(r.history, config_.max_history_chars);
    // Only turn 1 uses the configured choice; repeating one that forces a tool call would keep the
    // model from ever answering.
    std::optional<ToolCalls> calls = r.take_reply(
        r.request(config_.explore_model, r.turns == 1 ? config_.tool_choice : "auto"), false);
    if (!calls) {
      reason = {SK::Answered};
      break;
    }
    uint32_t results = 0;
    if (auto stop = r.run_calls(*calls, results)) return r.finish(std::move(*stop));
    // Reached only when the calls were handled and the loop goes on; a turn that answers or is cut
    // short sends no TurnFinished.
    RunEvent finished{EK::TurnFinished};
    finished.turn = r.turns;
    finished.count = results;
    r.emit(finished);
  }

  if (!config_.final_answer_turn) return r.finish(reason);
  // Of the stop conditions, only cancellation is checked again here; token budget and deadline do
  // not hold back the final turn.
  if (cancelled_->load()) return r.finish({SK::Cancelled});
  r.history.push_back(Json{{"role", "user"}, {"content", FINAL_ANSWER_PROMPT}});
  elide_old_tool_results(r.history, config_.max_history_chars);
  ++r.turns;
  RunEvent started{EK::TurnStarted};
  started.turn = r.turns;
  r.emit(started);
  // The returned calls are dropped, so no tool runs in this turn whatever the reply lists.
  r.take_reply(r.request(config_.final_model, "none"), true);
  RunEvent finished{EK::TurnFinished};
  finished.turn = r.turns;
  r.emit(finished);
  return r.finish(reason);
}

// A non-null reply_ is what marks a message as raw text, so even an empty reply is told apart from
// a built value.
Message Message::reply(std::string text) {
  Message m(Json(nullptr));
  m.reply_ = std::make_shared<const std::string>(std::move(text));
  return m;
}

void Message::write(std::string& out) const {
  if (reply_) {
    out += *reply_;
  } else {
    out += Provider::serialize(value_);
  }
}

// reader_ views the string owned by reply_, so reply_ must stay declared first to be initialized
// before it.
ToolCalls::ToolCalls(std::shared_ptr<const std::string> reply, size_t at)
    : reply_(std::move(reply)), reader_(std::string_view(*reply_).substr(at)) {
  reader_.begin_array("tool calls");
}

// pending_ remembers an element already reached, so the reader moves on only after take() clears
// it. done_ prevents reading past the end of the list.
bool ToolCalls::more() {
  if (!pending_ && !done_) {
    pending_ = reader_.next_element();
    done_ = !pending_;
  }
  return pending_;
}

ToolCall ToolCalls::take(bool whole) {
  pending_ = false;
  ToolCall call;
  for_each_member(reader_, [&](const std::string& key) {
    if (key == "id") {
      call.id = string_or_empty(reader_);
    } else if (key == "function" && whole) {
      // Reset so that a repeated "function" counts with its last value and keeps nothing from the
      // earlier one.
      call.name.clear();
      call.arguments = "{}";
      for_each_member(reader_, [&](const std::string& name) {
        if (name == "name") {
          call.name = string_or_empty(reader_);
        } else if (name == "arguments" && reader_.peek() == '"') {
          call.arguments = reader_.read_string();
        } else {
          // Arguments that are not a string also replace an earlier string with the default.
          if (name == "arguments") call.arguments = "{}";
          reader_.skip_value();
        }
      });
    } else {
      reader_.skip_value();
    }
  });
  return call;
}

BoundedHistory::BoundedHistory(std::vector<Message>& history, uint64_t max_request_bytes)
    : history_(history), max_bytes_(max_request_bytes) {
  for (const Message& m : history_) count(m);
}

void BoundedHistory::answer(const std::string& id, std::string content) {
  Message message = tool_message(id, std::move(content));
  // Counted before the append, so a throw leaves the history without the new message.
  count(message);
  history_.push_back(std::move(message));
}

void BoundedHistory::count(const Message& message) {
  // Each message with the comma or bracket before it. A tool result's content may be
  // elided before the request is written, so it counts as the shorter of itself and
  // the placeholder: the count stays under what the request will carry.
  uint64_t bytes = 1;
  if (const Json* value = message.value()) {
    bytes += Provider::serialize(*value).size();
    const Json* content = is_tool_result(*value) ? member(*value, "content") : nullptr;
    if (content && content->is_string()) {
      // The quoted placeholder takes 46 bytes. Content of 1046 bytes has 1000 subtracted and
      // counts as 46; content of 12 bytes is shorter than the placeholder and counts in full.
      static const uint64_t elided = Provider::serialize(Json(ELIDED_TOOL_RESULT)).size();
      const uint64_t own = Provider::serialize(*content).size();
      bytes -= own - std::min(own, elided);
    }
  } else {
    bytes += message.reply_text()->size();
  }
  bytes_ += bytes;
  if (bytes_ > max_bytes_) throw outgrown(fmt::format("at least {}", bytes_), max_bytes_);
}

// Walks from newest to oldest. A result that does not fit adds nothing to the total, so an older,
// smaller one may still be kept: with a limit of 45000 and sizes 30000, 20000 and 10000, only the
// middle one is elided.
void elide_old_tool_results(std::vector<Message>& history, uint64_t limit) {
  uint64_t total = 0;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    // A model's reply is no tool result, whatever it calls itself.
    Json* message = it->value();
    if (!message || !is_tool_result(*message)) continue;
    const Json* content = member(*message, "content");
    const uint64_t size = content && content->is_string()
                              ? zentrivo::text::char_count(content->get_ref<const std::string&>())
                              : 0;
    if (total + size <= limit) {
      total += size;
    } else {
      (*message)["content"] = ELIDED_TOOL_RESULT;
    }
  }
}

std::string too_many_calls_placeholder(uint32_t max_calls) {
  return fmt::format("[not executed: more than {} tool calls in one reply]", max_calls);
}

// Takes only the ids, since names and arguments of skipped calls are not needed. Placeholders
// count toward the byte budget as well, so this can throw partway through.
void fill_skipped_tool_calls(BoundedHistory& history, ToolCalls& calls,
                             const std::string& placeholder) {
  while (calls.more()) history.answer(calls.take(false).id, placeholder);
}

}  // namespace drevmoth
