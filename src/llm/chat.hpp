// Model access over the OpenAI-compatible chat-completions API: the chat client
// (post_chat / chat_completion / complete), turning model text into a Review with
// one repair call and salvage of cut-off output, the review user message and the
// plain review call. The review JSON contract itself is in llm/contract.hpp.
// Callers: the review engine (the HTTP backend, the pull-request, agentic and
// whole-file reviews, the critique) and the MCP sampling backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "http/client.hpp"
#include "llm/contract.hpp"
#include "providers/types.hpp"

namespace zentrivo::llm {

// ---- prompts and markers -------------------------------------------------------

// System text of every JSON repair call.
extern const std::string_view REPAIR_SYSTEM_PROMPT;
// Appended to the summary of a review salvaged from a cut-off reply; the only
// mark of salvage (callers test whether the summary contains it).
extern const std::string_view TRUNCATION_FOOTER;
// System prompt of diff-only reviews.
extern const std::string_view REVIEW_SYSTEM_PROMPT;

// ---- chat-completions client ---------------------------------------------------

// The service's reply; every field is optional (missing and null both absent).
struct ChatRes {
  struct Message {
    std::optional<std::string> content;
  };
  struct Choice {
    std::optional<Message> message;
  };
  struct ApiErr {
    std::optional<std::string> message;
  };
  // Only the first choice is kept, the one every caller reads: the others are read
  // as strictly, but a reply may list millions.
  std::optional<std::vector<Choice>> choices;
  std::optional<Usage> usage;
  std::optional<ApiErr> error;
};

// Reads a reply body; a field of the wrong JSON type, a repeated known key, or
// anything but one JSON value makes it unreadable (throws JsonError).
ChatRes read_chat_res(std::string_view body);

// The request body: {"model","max_tokens","temperature","messages":[system,user]},
// compact, keys in that order.
std::string chat_request_body(const Config& config, std::string_view system, std::string_view user);
// A user message given in pieces that, joined, are the message: a large diff goes
// into the body without first being copied into one message string.
using TextPieces = std::initializer_list<std::string_view>;
std::string chat_request_body_in_pieces(const Config& config, std::string_view system,
                                        TextPieces user);

// Time limits of every model call: `timeout_secs` for the whole request (0 means
// none), 10 s to connect. A hung endpoint must not hang a CI job.
http::ClientOptions model_call_limits(const Config& config);

// The largest chat-completions reply read: far above any real completion, yet a
// server that streams without end stops well short of exhausting memory.
inline constexpr uint64_t kMaxChatReplyBytes = uint64_t{32} << 20;

// One exchange with "{llm_base_url}/chat/completions" (a "/" ending the base is
// dropped). A reply over kMaxChatReplyBytes is the HTTP client's error. Throws "Missing required
// env var: OPENROUTER_API_KEY" before sending when the key is empty; the HTTP
// client's error unchanged when nothing could be sent or read; "OpenRouter {status}:
// non-JSON response ({reader's message}): {first text::kQuoteChars chars}" when the
// body is not a ChatRes (checked before the status); "OpenRouter {status}: {message}"
// for a status outside 2xx or an `error` object. `client` is borrowed for the call.
ChatRes post_chat(const http::Client& client, const Config& config, std::string_view system,
                  std::string_view user);
ChatRes post_chat_in_pieces(const http::Client& client, const Config& config,
                            std::string_view system, TextPieces user);
// post_chat, then the first choice's content trimmed of white space; empty or
// missing throws "OpenRouter returned an empty response.". The model name is
// always the configured `model`; usage is the reply's.
Completion chat_completion(const http::Client& client, const Config& config,
                           std::string_view system, std::string_view user);
// chat_completion's text alone.
std::string complete(const http::Client& client, const Config& config, std::string_view system,
                     std::string_view user);

// ---- parsing model text into a review ------------------------------------------

// From the first "{" to the last "}" (or "[" ... "]"), both included; nothing when
// either is missing or the last closer comes before the first opener.
std::optional<std::string_view> extract_json_object(std::string_view text);
std::optional<std::string_view> extract_json_array(std::string_view text);

// One line saying where a read of `text` failed, with up to 90 characters either
// side of the spot from that line: "at line L column C: …window…", or
// "near: {first 200 chars}" when the failure has no usable position.
std::string describe_json_error(const JsonError& failure, std::string_view text);

// Occurrences of "\"severity\"" (non-overlapping, left to right).
size_t count_severity_keys(std::string_view text);

// Asks a model once: (system text, user text) -> Completion, or throws.
using RepairCall = std::function<Completion(std::string_view system, std::string_view user)>;

struct ParsedReview {
  Review review;
  std::optional<Usage> repair_usage;  // absent when no repair call was made
};

// Reads `candidate` (already cut out with extract_json_object) as a Review. A
// malformed or cut-off candidate gets exactly one `repair` call; a cut-off one
// comes back with TRUNCATION_FOOTER appended to its summary. Well-formed JSON of
// the wrong shape fails at once. `label` names the review call in log lines.
ParsedReview parse_review_with_repair(std::string_view label, std::string_view candidate,
                                      const RepairCall& repair);

// ---- review user message and plain review call ---------------------------------

// The optional parts of a review prompt besides the diff, each shown only when
// present. The review pipelines fill them once per run; the plain, the sampled and
// the agentic review prompts show them.
struct PromptSections {
  std::optional<std::string> note;                 // omission sentences for the model
  std::optional<std::string> structural_context;   // changed symbols and regions
  std::optional<std::string> description_section;  // pull-request review only
  std::optional<std::string> intent_section;       // local review only
};

struct UserMessageParts {
  const PrMeta& meta;
  std::string_view diff;  // already cut by the caller
  bool truncated = false;
  const PromptSections& sections;
};

// The user message of a diff-only review: header, optional context pieces, then
// the diff between "--- BEGIN DIFF ---" and "--- END DIFF ---". The repository
// name and title are author text: CR/LF become spaces and the fence word is
// neutralised so they cannot forge a marker line or a section heading.
std::string build_user_message(const UserMessageParts& parts);
// The same message as three pieces: everything before the diff, the diff itself
// (a view of `parts.diff`), and the closing marker.
struct UserMessagePieces {
  std::string head;
  std::string_view diff;
  std::string_view tail;
};
UserMessagePieces user_message_pieces(const UserMessageParts& parts);

// Author text for a message header: line breaks (which could start a forged marker
// line or heading) become spaces and the fence word is neutralised.
std::string header_safe(std::string_view s);

// `prompt`, then "\n" and `rules` unchanged when `rules` is not blank; else `prompt`.
std::string system_prompt_with_rules(std::string_view prompt, std::string_view rules);

struct PlainReviewInput {
  const http::Client& client;
  const Config& config;
  const PrMeta& meta;
  std::string_view diff;
  std::string_view system_prompt;
  const PromptSections& sections;
};

// The part of a review's diff that a model is sent: its first `max_chars`
// (MAX_DIFF_CHARS) characters. Every road to a model cuts it here, and what lies
// past it was never read.
std::string_view diff_sent(std::string_view diff, uint64_t max_chars);

// One plain review sample: the diff cut to `max_diff_chars` characters, one chat
// request, the reply's JSON object parsed with one repair pass ("openrouter
// review"). `model` is the configured name; usage sums both calls.
ModelReview openrouter_review(const PlainReviewInput& in);

}  // namespace zentrivo::llm
