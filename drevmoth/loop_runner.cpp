#include "drevmoth/loop_runner.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace drevmoth {

namespace {

using Clock = std::chrono::steady_clock;
using EK = RunEvent::Kind;
using SK = StopReason::Kind;

constexpr size_t kPreviewChars = 100;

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

// Everything one run keeps between its turns.
struct Run {
  const Provider& provider;
  const ToolRegistry& tools;
  const RunnerConfig& config;
  const std::atomic<bool>& cancelled;
  ApprovalPolicy* approval;
  const EventSink& sink;
  Clock::time_point start = Clock::now();
  std::vector<Json> history;
  std::vector<Json> tool_defs;
  uint32_t turns = 0;
  uint32_t tokens = 0;
  std::optional<std::string> final_text;

  void emit(RunEvent e) const {
    if (sink) sink(e);
  }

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
  Json request(const std::string& model, const std::string& tool_choice) {
    // The history is lent to the body, not copied: it may be tens of megabytes.
    Json body{{"model", model},
              {"messages", std::move(history)},
              {"max_tokens", config.max_tokens},
              {"temperature", std::isfinite(config.temperature)
                                  ? Json(static_cast<double>(config.temperature))
                                  : Json(nullptr)}};
    if (!tool_defs.empty()) {
      body["tools"] = tool_defs;
      body["tool_choice"] = tool_choice;
    }
    const std::string payload = Provider::serialize(body);
    history = std::move(body["messages"].get_ref<Json::array_t&>());
    if (payload.size() > config.max_request_bytes) {
      throw ConversationTooLarge(fmt::format(
          "the conversation outgrew its budget: the next request would carry {} bytes, over {}",
          payload.size(), zentrivo::text::byte_size(config.max_request_bytes)));
    }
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

  // The reply's content bookkeeping; returns its tool calls as the history holds
  // them. A reply may carry hundreds of thousands of calls, so they are not copied:
  // the history makes room for one answer per call first, and the calls stay where
  // they are while the answers are appended.
  std::span<const Json> take_reply(Json message, bool final_turn) {
    const Json* tc = member(message, "tool_calls");
    const size_t count = tc && tc->is_array() ? tc->size() : 0;
    history.reserve(history.size() + 1 + count);
    const Json* content = member(message, "content");
    RunEvent replied{EK::ModelReplied};
    replied.turn = turns;
    replied.flag = !final_turn && count != 0;
    if (content && content->is_string())
      replied.text = text_preview(content->get_ref<const std::string&>(), kPreviewChars);
    emit(replied);
    if (content && content->is_string() && !content->get_ref<const std::string&>().empty()) {
      RunEvent e{EK::AssistantText};
      e.turn = turns;
      e.text = content->get<std::string>();
      emit(e);
      final_text = content->get<std::string>();
    }
    history.push_back(std::move(message));
    if (count == 0) return {};
    return history.back()["tool_calls"].get_ref<const Json::array_t&>();
  }

  // Runs the calls of one reply, up to max_calls_per_reply; a StopReason when the
  // run must finish now.
  std::optional<StopReason> run_calls(std::span<const Json> calls, uint32_t& results) {
    for (size_t i = 0; i < calls.size(); ++i) {
      const Json& call = calls[i];
      if (i == config.max_calls_per_reply) {
        fill_skipped_tool_calls(history, calls.subspan(i),
                                too_many_calls_placeholder(config.max_calls_per_reply));
        break;
      }
      if (cancelled.load()) {
        fill_skipped_tool_calls(history, calls.subspan(i), "[not executed: run interrupted]");
        return StopReason{SK::Cancelled};
      }
      const std::string id = string_member(call, "id");
      std::string name;
      std::string args_text = "{}";
      if (const Json* fn = member(call, "function")) {
        name = string_member(*fn, "name");
        if (const Json* a = member(*fn, "arguments"); a && a->is_string()) args_text = *a;
      }
      RunEvent started{EK::ToolCallStarted};
      started.turn = turns;
      started.tool = name;
      started.call_id = id;
      emit(started);

      std::optional<ToolResult> result;
      Json args = Json::object();
      const std::string_view trimmed = zentrivo::text::trim(args_text);
      // The arguments are a string inside the reply, so the reply's depth check
      // never saw their brackets; a tool would copy or write them recursively.
      if (zentrivo::json::too_deep_at(trimmed, zentrivo::json::kMaxReadDepth)) {
        result = ToolError::invalid_arguments(
            name, fmt::format("nested deeper than {} levels", zentrivo::json::kMaxReadDepth));
      } else if (!trimmed.empty()) {
        try {
          args = Json::parse(trimmed);
        } catch (const Json::exception& e) {
          result = ToolError::invalid_arguments(name, e.what());
        }
      }
      if (!result && approval && approval->requires_approval(name)) {
        RunEvent asked{EK::ApprovalRequested};
        asked.turn = turns;
        asked.tool = name;
        asked.call_id = id;
        asked.text = args_text;
        emit(asked);
        if (!approval->approve(name, id, args))
          result = ToolOutput{"Tool execution was rejected by the user.", true};
      }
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
      const bool failed = std::holds_alternative<ToolError>(*result);
      history.push_back(tool_message(id, content));
      ++results;
      if (failed && !config.continue_on_tool_error) {
        fill_skipped_tool_calls(history, calls.subspan(i + 1),
                                "[not executed: run aborted after a tool failure]");
        return StopReason{SK::ToolFailed, 0, content};
      }
    }
    return std::nullopt;
  }
};

}  // namespace

LoopRunner::LoopRunner(Provider provider, std::shared_ptr<const ToolRegistry> tools,
                       RunnerConfig config)
    : provider_(std::move(provider)),
      tools_(tools ? std::move(tools) : std::make_shared<const ToolRegistry>()),
      config_(std::move(config)),
      cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

RunOutcome LoopRunner::run(RunInput input, const EventSink& events) const {
  Run r{provider_, *tools_, config_, *cancelled_, approval_.get(), events};
  if (input.tool_scope.empty()) {
    r.tool_defs = tools_->definitions();
  } else {
    auto [defs, missing] = tools_->definitions_for(input.tool_scope);
    r.tool_defs = std::move(defs);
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
  if (r.history.empty()) {
    r.history.push_back(std::move(system));
  } else if (!input.system.empty()) {
    if (string_member(r.history.front(), "role") == "system" &&
        member(r.history.front(), "role")->is_string()) {
      r.history.front() = std::move(system);
    } else {
      r.history.insert(r.history.begin(), std::move(system));
    }
  }
  r.history.push_back(Json{{"role", "user"}, {"content", input.user}});

  StopReason reason;
  for (;;) {
    if (cancelled_->load()) return r.finish({SK::Cancelled});
    if (r.turns >= config_.max_turns) {
      reason = {SK::MaxTurns, config_.max_turns};
      break;
    }
    if (config_.token_budget && r.tokens >= *config_.token_budget)
      return r.finish({SK::TokenBudget, *config_.token_budget});
    if (config_.deadline_secs &&
        Clock::now() - r.start > std::chrono::seconds(*config_.deadline_secs))
      return r.finish({SK::Deadline, *config_.deadline_secs});

    ++r.turns;
    RunEvent started{EK::TurnStarted};
    started.turn = r.turns;
    r.emit(started);
    elide_old_tool_results(r.history, config_.max_history_chars);
    const std::span<const Json> calls = r.take_reply(
        r.request(config_.explore_model, r.turns == 1 ? config_.tool_choice : "auto"), false);
    if (calls.empty()) {
      reason = {SK::Answered};
      break;
    }
    uint32_t results = 0;
    if (auto stop = r.run_calls(calls, results)) return r.finish(std::move(*stop));
    RunEvent finished{EK::TurnFinished};
    finished.turn = r.turns;
    finished.count = results;
    r.emit(finished);
  }

  if (!config_.final_answer_turn) return r.finish(reason);
  if (cancelled_->load()) return r.finish({SK::Cancelled});
  r.history.push_back(Json{{"role", "user"}, {"content", FINAL_ANSWER_PROMPT}});
  elide_old_tool_results(r.history, config_.max_history_chars);
  ++r.turns;
  RunEvent started{EK::TurnStarted};
  started.turn = r.turns;
  r.emit(started);
  r.take_reply(r.request(config_.final_model, "none"), true);
  RunEvent finished{EK::TurnFinished};
  finished.turn = r.turns;
  r.emit(finished);
  return r.finish(reason);
}

void elide_old_tool_results(std::vector<Json>& history, uint64_t limit) {
  uint64_t total = 0;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    const Json* role = member(*it, "role");
    if (!role || !role->is_string() || *role != "tool") continue;
    const Json* content = member(*it, "content");
    const uint64_t size = content && content->is_string()
                              ? zentrivo::text::char_count(content->get_ref<const std::string&>())
                              : 0;
    if (total + size <= limit) {
      total += size;
    } else {
      (*it)["content"] = ELIDED_TOOL_RESULT;
    }
  }
}

std::string too_many_calls_placeholder(uint32_t max_calls) {
  return fmt::format("[not executed: more than {} tool calls in one reply]", max_calls);
}

void fill_skipped_tool_calls(std::vector<Json>& history, std::span<const Json> calls,
                             const std::string& placeholder) {
  for (const auto& call : calls)
    history.push_back(tool_message(string_member(call, "id"), placeholder));
}

}  // namespace drevmoth
