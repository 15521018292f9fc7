/*
 * Runs model calls over the same line transport that carries the server's answers. A call becomes
 * a single JSON-RPC request with a fresh id; lines are then read until one carries that id, and
 * its text is returned or its error thrown. Lines read meanwhile are consumed here and not queued
 * for later. A review builds its prompts, sends them through this exchange, cuts the JSON object
 * out of the reply and parses it, with a callback ready for a repair call.
 */
#include "mcp/sampling.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.hpp"
#include "core/text.hpp"
#include "llm/chat.hpp"

namespace zentrivo::mcp {

namespace {

json::Sorted sampling_request(uint64_t id, std::string_view system, std::string_view user,
                              uint32_t max_tokens) {
  json::Sorted message = {{"content", {{"text", std::string(user)}, {"type", "text"}}},
                          {"role", "user"}};
  // The explicit array call keeps `messages` a list even with one element; bare braces leave that
  // choice to the JSON library.
  json::Sorted params = {{"includeContext", "thisServer"},
                         {"maxTokens", max_tokens},
                         {"messages", json::Sorted::array({std::move(message)})},
                         {"systemPrompt", std::string(system)}};
  return {{"id", id},
          {"jsonrpc", "2.0"},
          {"method", "sampling/createMessage"},
          {"params", std::move(params)}};
}

// Only an integer id equal to ours answers the request; "1000000" or 1000000.0 do not.
bool is_reply_to(const json::Sorted& msg, uint64_t id) {
  auto it = msg.find("id");
  if (it == msg.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) return it->get<uint64_t>() == id;
  // The sign is tested before the cast, since -1 would otherwise wrap to 18446744073709551615.
  return it->get<int64_t>() >= 0 && static_cast<uint64_t>(it->get<int64_t>()) == id;
}

std::string reply_text(const json::Sorted& reply) {
  // An `error` key decides the outcome before `result` is looked at; without a string `message` it
  // reads "unknown error".
  if (reply.contains("error")) {
    const json::Sorted& error = reply["error"];
    std::string message = "unknown error";
    if (error.is_object() && error.contains("message") && error["message"].is_string())
      message = error["message"].get<std::string>();
    throw Error(fmt::format("the MCP client refused the sampling request: {}", message));
  }
  // Points into `reply` and stays null unless `result.content` is a single object with a string
  // `text`; a list of content blocks ends in the throw below.
  const json::Sorted* text = nullptr;
  if (auto result = reply.find("result"); result != reply.end() && result->is_object()) {
    if (auto content = result->find("content"); content != result->end() && content->is_object()) {
      if (auto t = content->find("text"); t != content->end() && t->is_string()) text = &*t;
    }
  }
  if (!text) throw Error("sampling response carried no text content");
  return text->get<std::string>();
}

}  // namespace

std::string SamplingChannel::create_message(std::string_view system, std::string_view user,
                                            uint32_t max_tokens) {
  // Taken before the lock, so concurrent callers get distinct ids (1000000, then 1000001), and a
  // late reply to a failed exchange cannot match a later one.
  const uint64_t id = next_id_.fetch_add(1);
  const json::Sorted request = sampling_request(id, system, user, max_tokens);
  // Covers writing and reading: a second exchange reading alongside could swallow this one's
  // reply.
  std::lock_guard hold(exchange_);
  write_message(io_, request);
  // The reply may be a long time coming, and the client cannot start on a request it
  // has not seen; a half-written line of its own must not hold ours back either.
  io_.flush();
  for (;;) {
    std::optional<std::string> line = io_.read_line();
    if (!line) throw Error("the MCP client closed stdin while a sampling request was pending");
    std::optional<Message> msg = parse_line(*line);
    // Unparsable lines are skipped unanswered, unlike in the serve loop.
    if (!msg || !msg->value.is_object()) continue;
    if (is_reply_to(msg->value, id)) return reply_text(msg->value);
    // Needs both keys, so notifications and unrelated responses are dropped silently.
    if (msg->value.contains("method") && msg->id) {
      try {
        write_message(io_, rpc_error(*msg->id, kInternalError, kBusyText));
      } catch (const std::exception&) {
        // The refusal is a courtesy; the exchange goes on waiting for its reply.
      }
    }
  }
}

llm::ModelReview SamplingBackend::review(const review::ReviewRequest& req) {
  if (!req.config) throw Error("review request without settings");
  const Config& config = *req.config;
  const std::string system =
      llm::system_prompt_with_rules(llm::REVIEW_SYSTEM_PROMPT, req.injected_rules);
  const std::string_view sent = llm::diff_sent(req.diff, config.max_diff_chars);
  const std::string user =
      llm::build_user_message({req.meta, sent, sent.size() < req.diff.size(), req.sections});

  const std::string reply = complete(config, system, user);
  auto object = llm::extract_json_object(reply);
  if (!object) {
    throw Error(fmt::format("the client's model returned no JSON object: {}",
                            text::take_chars(reply, text::kQuoteChars)));
  }
  llm::ParsedReview parsed = llm::parse_review_with_repair(
      "sampled review", *object, [&](std::string_view sys, std::string_view user_text) {
        return complete_metered(config, sys, user_text);
      });
  // The exchange returns only text, so there is no usage to report and the model name is a fixed
  // label.
  return llm::ModelReview{std::move(parsed.review), std::string(kSampledModel), std::nullopt};
}

std::string SamplingBackend::complete(const Config& config, std::string_view system,
                                      std::string_view user) {
  return channel_->create_message(system, user, config.max_tokens);
}

}  // namespace zentrivo::mcp
