#include "drevmoth/provider.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <limits>
#include <thread>

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace drevmoth {

namespace http = zentrivo::http;
namespace text = zentrivo::text;

namespace {

// The short form of a duration: "120s", "1.5s", "500ms".
std::string short_duration(milliseconds d) {
  const auto ms = d.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  std::string frac = fmt::format("{:03}", ms % 1000);
  while (frac.back() == '0') frac.pop_back();
  return fmt::format("{}.{}s", ms / 1000, frac);
}

// The value at a JSON pointer, or null when the path does not exist.
const Json* at_pointer(const Json& j, const char* pointer) {
  try {
    const Json::json_pointer ptr(pointer);
    return j.contains(ptr) ? &j.at(ptr) : nullptr;
  } catch (const Json::exception&) {
    return nullptr;
  }
}

std::string json_quoted(std::string_view s) {
  return Json(std::string(s)).dump();
}

}  // namespace

std::string text_preview(std::string_view s, size_t limit) {
  if (text::char_count(s) <= limit) return std::string(s);
  return std::string(text::take_chars(s, limit)) + "…";
}

// ---- ProviderError ----------------------------------------------------------------

ProviderError ProviderError::timeout(milliseconds limit) {
  ProviderError out(Kind::Timeout, "request timed out after " + short_duration(limit));
  out.limit_ = limit;
  return out;
}

ProviderError ProviderError::transport(const http::TransportError& e) {
  ProviderError out(Kind::Transport, "transport error: " + e.full());
  out.detail_ = e.full();
  out.transport_kind_ = e.kind();
  return out;
}

ProviderError ProviderError::rate_limited(uint32_t attempts,
                                          std::optional<milliseconds> retry_after) {
  ProviderError out(Kind::RateLimited, fmt::format("rate limited after {} attempt(s)", attempts));
  out.attempts_ = attempts;
  out.retry_after_ = retry_after;
  return out;
}

ProviderError ProviderError::api(uint16_t status, std::string message) {
  ProviderError out(Kind::Api, fmt::format("provider returned {}: {}", status, message));
  out.status_ = status;
  out.detail_ = std::move(message);
  return out;
}

ProviderError ProviderError::decode(std::string t) {
  ProviderError out(Kind::Decode, "could not decode provider response: " + t);
  out.detail_ = std::move(t);
  return out;
}

ProviderError ProviderError::config(std::string t) {
  ProviderError out(Kind::Config, "configuration error: " + t);
  out.detail_ = std::move(t);
  return out;
}

bool ProviderError::retryable() const {
  using TK = http::TransportError::Kind;
  switch (kind_) {
    case Kind::Timeout:
    case Kind::RateLimited:
      return true;
    case Kind::Transport:
      // A request that did not get through may be sent again (a failed TLS handshake
      // among them); a bad certificate, a request that cannot be built, a redirect gone
      // wrong or a reply that broke off (the model may already have been paid for it)
      // would only fail again or cost twice.
      return transport_kind_ &&
             (*transport_kind_ == TK::Resolve || *transport_kind_ == TK::Connect ||
              *transport_kind_ == TK::Handshake || *transport_kind_ == TK::Timeout ||
              *transport_kind_ == TK::Io);
    case Kind::Api:
      return status_ == 408 || status_ >= 500;
    case Kind::Decode:
    case Kind::Config:
      return false;
  }
  return false;
}

std::string ProviderError::debug() const {
  switch (kind_) {
    case Kind::Timeout:
      return fmt::format("Timeout({})", short_duration(limit_));
    case Kind::Transport:
      return fmt::format("Transport({})", json_quoted(detail_));
    case Kind::RateLimited:
      return fmt::format("RateLimited {{ attempts: {}, retry_after: {} }}", attempts_,
                         retry_after_ ? "Some(" + short_duration(*retry_after_) + ")" : "None");
    case Kind::Api:
      return fmt::format("Api {{ status: {}, message: {} }}", status_, json_quoted(detail_));
    case Kind::Decode:
      return fmt::format("Decode({})", json_quoted(detail_));
    case Kind::Config:
      return fmt::format("Config({})", json_quoted(detail_));
  }
  return {};
}

// ---- helpers ------------------------------------------------------------------------

std::string api_error_message(std::string_view body) {
  Json j = Json::parse(body.begin(), body.end(), nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    auto err = j.find("error");
    if (err != j.end() && err->is_object()) {
      auto msg = err->find("message");
      if (msg != err->end() && msg->is_string()) return msg->get<std::string>();
    }
  }
  return text_preview(body, 400);
}

std::optional<milliseconds> parse_retry_after(const http::Response& response) {
  auto value = response.header("retry-after");
  if (!value) return std::nullopt;
  for (char c : *value)
    if (!(c == '\t' || (c >= ' ' && c <= '~'))) return std::nullopt;
  std::string_view v = text::trim(*value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t secs = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (secs > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    secs = secs * 10 + digit;
  }
  constexpr uint64_t kMaxSecs = static_cast<uint64_t>(milliseconds::max().count() / 1000);
  if (secs > kMaxSecs) return milliseconds::max();
  return milliseconds(static_cast<int64_t>(secs) * 1000);
}

// ---- Provider -------------------------------------------------------------------------

Provider::Provider(ProviderConfig config)
    : config_(std::move(config)),
      client_(http::ClientOptions{config_.timeout, config_.connect_timeout}) {
  if (text::trim(config_.base_url).empty()) throw ProviderError::config("base_url is empty");
  if (!config_.sleep) config_.sleep = [](milliseconds d) { std::this_thread::sleep_for(d); };
}

ChatReply Provider::attempt(const std::string& url, const std::string& body) const {
  http::Request req = http::Request::post(url);
  if (!text::trim(config_.api_key).empty()) req.bearer(config_.api_key);
  for (const auto& [name, value] : config_.headers) req.header(name, value);
  req.json_body(body);
  req.max_body_bytes = config_.max_reply_bytes;
  http::Response res;
  try {
    res = client_.send(req);
  } catch (const http::TransportError& e) {
    if (e.kind() == http::TransportError::Kind::Timeout)
      throw ProviderError::timeout(config_.timeout);
    throw ProviderError::transport(e);
  }
  auto retry_after = parse_retry_after(res);
  const std::string text_body = res.text();
  if (res.status == 429) throw ProviderError::rate_limited(1, retry_after);
  const auto status = static_cast<uint16_t>(res.status);
  if (!res.success()) throw ProviderError::api(status, api_error_message(text_body));
  // Values are copied into the history and written into every later request
  // recursively: a reply nested deeper than the plain review's reader allows is
  // refused before it becomes one.
  if (zentrivo::json::too_deep_at(text_body, zentrivo::json::kMaxReadDepth)) {
    throw ProviderError::decode(
        fmt::format("recursion limit exceeded: {}", text_preview(text_body, 300)));
  }
  Json j;
  try {
    j = Json::parse(text_body);
  } catch (const Json::exception& e) {
    throw ProviderError::decode(fmt::format("{}: {}", e.what(), text_preview(text_body, 300)));
  }
  if (j.is_object() && j.contains("error"))
    throw ProviderError::api(status, api_error_message(text_body));
  ChatReply reply;
  const Json* tokens = at_pointer(j, "/usage/total_tokens");
  if (tokens && tokens->is_number_unsigned())
    reply.total_tokens = static_cast<uint32_t>(tokens->get<uint64_t>());
  const Json* message = at_pointer(j, "/choices/0/message");
  if (!message) throw ProviderError::decode("response had no choices[0].message");
  reply.message = *message;
  return reply;
}

std::string Provider::serialize(const Json& body) {
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ChatReply Provider::send(std::string_view path, const Json& body) const {
  return send_serialized(path, serialize(body));
}

ChatReply Provider::send_serialized(std::string_view path, const std::string& payload) const {
  std::string base = config_.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = fmt::format("{}/{}", base, path);
  for (uint32_t n = 0;; ++n) {
    try {
      return attempt(url, payload);
    } catch (ProviderError& e) {
      if (!e.retryable()) throw;
      if (n >= config_.max_retries) {
        if (e.kind() == ProviderError::Kind::RateLimited)
          throw ProviderError::rate_limited(n + 1, e.retry_after());
        throw;
      }
      milliseconds delay;
      if (e.kind() == ProviderError::Kind::RateLimited && e.retry_after()) {
        delay = std::min(*e.retry_after(), MAX_RETRY_AFTER);
      } else {
        const uint64_t factor = n >= 32 ? 0xFFFFFFFFull : (1ull << n);
        const auto base_ms = static_cast<uint64_t>(config_.retry_base_delay.count());
        const auto max_ms = static_cast<uint64_t>(config_.retry_max_delay.count());
        const uint64_t product =
            base_ms != 0 && factor > UINT64_MAX / base_ms ? UINT64_MAX : base_ms * factor;
        delay = milliseconds(static_cast<int64_t>(std::min(product, max_ms)));
      }
      spdlog::warn("retrying provider request attempt={} max_attempts={} delay_ms={} error={}",
                   n + 1, static_cast<uint64_t>(config_.max_retries) + 1, delay.count(),
                   e.message());
      config_.sleep(delay);
    }
  }
}

}  // namespace drevmoth
