// The tool-calling loop's only road to a model: posts chat-completions requests to
// an OpenAI-compatible endpoint and returns each reply's assistant message, retrying
// failed requests with exponential back-off and a server's Retry-After, and
// classifying every failure into one ProviderError. Built per agentic review sample
// by the agentic review call; used by the turn loop (loop_runner).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "http/client.hpp"

namespace drevmoth {

// JSON built at run time keeps its object members in byte order of their keys.
using Json = nlohmann::json;
using std::chrono::milliseconds;

// At most `limit` characters of `text`, with "…" appended when it was cut.
std::string text_preview(std::string_view text, size_t limit);

struct ProviderConfig {
  std::string base_url;
  std::string api_key;  // never logged or put into an error
  std::vector<std::pair<std::string, std::string>> headers;
  milliseconds timeout{std::chrono::seconds(120)};
  milliseconds connect_timeout{std::chrono::seconds(10)};
  milliseconds retry_base_delay{500};
  milliseconds retry_max_delay{std::chrono::seconds(8)};
  uint32_t max_retries = 3;
  // The most reply bytes read; a longer reply is a Transport error (TooLarge),
  // never retried. nullopt: no cap.
  std::optional<uint64_t> max_reply_bytes;
  // How the back-off waits; tests replace it to record the delays.
  std::function<void(milliseconds)> sleep;
};

// A server may ask for a longer wait than the back-off ceiling, but not for ever.
inline constexpr milliseconds MAX_RETRY_AFTER{std::chrono::seconds(60)};

class ProviderError : public zentrivo::Error {
 public:
  enum class Kind { Timeout, Transport, RateLimited, Api, Decode, Config };

  static ProviderError timeout(milliseconds limit);
  static ProviderError transport(const zentrivo::http::TransportError& e);
  static ProviderError rate_limited(uint32_t attempts, std::optional<milliseconds> retry_after);
  static ProviderError api(uint16_t status, std::string message);
  static ProviderError decode(std::string text);
  static ProviderError config(std::string text);

  Kind kind() const { return kind_; }
  uint32_t attempts() const { return attempts_; }
  std::optional<milliseconds> retry_after() const { return retry_after_; }
  uint16_t status() const { return status_; }
  // Whether another attempt may succeed: time-outs, failures to connect, to shake
  // hands over TLS or to send, 429, 408 and 5xx.
  bool retryable() const;
  // "Api { status: 503, message: \"down\" }" and the like.
  std::string debug() const;

 private:
  ProviderError(Kind kind, std::string display) : Error(std::move(display)), kind_(kind) {}
  Kind kind_;
  uint32_t attempts_ = 0;
  std::optional<milliseconds> retry_after_;
  milliseconds limit_{0};  // the Timeout's configured limit
  uint16_t status_ = 0;
  std::string detail_;  // the Api message, Decode or Config text
  std::optional<zentrivo::http::TransportError::Kind> transport_kind_;
};

struct ChatReply {
  // "/choices/0/message" of the response as the model wrote it: its JSON text without
  // the white space between tokens ("null" for a null message), which the loop sends
  // back as it came. Held as text, a message of millions of tiny values costs its
  // bytes, not a node each.
  std::string message;
  uint32_t total_tokens = 0;  // "/usage/total_tokens", 0 when absent or not a count
};

class Provider {
 public:
  // Throws ProviderError::Config "base_url is empty" for a blank base.
  explicit Provider(ProviderConfig config);

  // POST "{base_url without trailing slashes}/{path}" with `body`, retried as the
  // config says. Throws ProviderError.
  ChatReply send(std::string_view path, const Json& body) const;
  // The same with the body already serialized (by `serialize`), for a caller that
  // weighs it before it goes.
  ChatReply send_serialized(std::string_view path, const std::string& payload) const;
  // `body` as a request carries it: compact JSON, invalid UTF-8 replaced.
  static std::string serialize(const Json& body);

  const ProviderConfig& config() const { return config_; }

 private:
  ChatReply attempt(const std::string& url, const std::string& body) const;

  ProviderConfig config_;
  zentrivo::http::Client client_;
};

// The message of an error body: "/error/message" when it is a string, else the
// body's preview of 400 characters. The body is read as it goes, never built.
std::string api_error_message(std::string_view body);

// A Retry-After header's whole seconds; none for a date, a fraction, a sign other
// than "+", an overflow or anything not printable ASCII.
std::optional<milliseconds> parse_retry_after(const zentrivo::http::Response& response);

}  // namespace drevmoth
