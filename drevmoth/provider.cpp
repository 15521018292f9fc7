/*
 * Posts a JSON body to a model endpoint and turns the reply into an assistant message with a token
 * count, or into a ProviderError. The body is serialized once and then handed to the retry loop in
 * send_serialized, where each round calls attempt for a single request. What attempt throws steers
 * the loop: the error's kind, with its status or transport kind, decides whether the request goes
 * out again, and a rate limit may bring its own waiting time. Replies are walked in one pass by a
 * reader that keeps views into the body, so the body has to outlive the parts taken from it.
 */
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
  // The remainder is padded to three digits before its trailing zeros go: 1050 ms leaves "050",
  // then "05", and prints "1.05s", where an unpadded 50 would print "1.5s". The remainder is not
  // zero here, so the loop stops at a digit.
  std::string frac = fmt::format("{:03}", ms % 1000);
  while (frac.back() == '0') frac.pop_back();
  return fmt::format("{}.{}s", ms / 1000, frac);
}

using zentrivo::json::for_each_member;
using zentrivo::json::JsonError;
using zentrivo::json::JsonReader;

// What the loop takes from a reply, read in one pass that skips the rest as it goes:
// a reply near the size cap may hold millions of values in places nobody reads.
struct ReplyParts {
  std::optional<std::string_view> message;  // its text within the reply
  uint32_t total_tokens = 0;
  bool error = false;  // a top-level "error" member, of any value
};

// The text of the next value, as written.
std::string_view value_text(JsonReader& r, std::string_view text) {
  // The result of peek is dropped; it is called for where it leaves the reader before the first
  // offset is taken. The two offsets then bracket the value. `text` must be the very buffer the
  // reader runs over, and the view returned lives only as long as that buffer.
  r.peek();
  const size_t begin = r.offset();
  r.skip_value();
  return text.substr(begin, r.offset() - begin);
}

// The "message" of the choice that comes next, when that is an object holding one.
std::optional<std::string_view> choice_message(JsonReader& r, std::string_view text) {
  std::optional<std::string_view> message;
  // Each branch takes one value off the reader, since a value left unread would put it out of step
  // with the next key. A null message still counts as present, with the text "null".
  for_each_member(r, [&](const std::string& key) {
    if (key == "message") {
      message = value_text(r, text);
    } else {
      r.skip_value();
    }
  });
  return message;
}

// "/choices/0/message" and "/usage/total_tokens" as JSON pointers find them: the
// first element of a list, or the member "0" of an object. A repeated member counts
// with its last value, as it does in a parsed document.
ReplyParts read_reply(std::string_view text) {
  JsonReader r(text);
  ReplyParts out;
  for_each_member(r, [&](const std::string& key) {
    if (key == "choices") {
      // A repeated "choices" replaces the earlier one whole, even when it holds nothing: a list
      // with a message followed by an empty list ends with no message.
      out.message.reset();
      if (r.peek() != '[') {
        for_each_member(r, [&](const std::string& index) {
          if (index == "0") {
            out.message = choice_message(r, text);
          } else {
            r.skip_value();
          }
        });
        return;
      }
      r.begin_array("choices");
      // Elements after the first are of no use but still have to be skipped, so that the reader
      // gets to the end of the list and on to the next member.
      for (bool first = true; r.next_element(); first = false) {
        if (first) {
          out.message = choice_message(r, text);
        } else {
          r.skip_value();
        }
      }
    } else if (key == "usage") {
      out.total_tokens = 0;
      for_each_member(r, [&](const std::string& name) {
        if (name != "total_tokens") {
          r.skip_value();
          return;
        }
        const auto tokens = r.read_scalar();
        // A negative number, a fraction or a string counts as 0 rather than failing the whole
        // reply over a statistic.
        out.total_tokens =
            tokens.is_number_unsigned() ? static_cast<uint32_t>(tokens.get<uint64_t>()) : 0;
      });
    } else {
      out.error = out.error || key == "error";
      r.skip_value();
    }
  });
  r.finish();
  return out;
}

// Borrows the JSON writer for its quotes and escapes, so a detail holding a line break or a quote
// still prints on one line in debug().
std::string json_quoted(std::string_view s) {
  return Json(std::string(s)).dump();
}

}  // namespace

// The limit counts characters, not bytes, and the ellipsis comes on top of it: at a limit of 400,
// a text of 400 characters comes back whole and one of 500 comes back as 401.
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

// The transport kind is kept beside the text because retryable() needs it: Kind::Transport alone
// does not tell a failed connection from a bad certificate.
ProviderError ProviderError::transport(const http::TransportError& e) {
  ProviderError out(Kind::Transport, "transport error: " + e.full());
  out.detail_ = e.full();
  out.transport_kind_ = e.kind();
  return out;
}

// attempt() knows of its own request only and passes 1; send_serialized builds the error anew with
// the real count when it gives up, as the display text is fixed at construction.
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
  // Moved only after the display text has been formatted from it; the other way round the display
  // would lose the message.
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
      // So 503 is tried again while 400 and 404 are not, nor is an error reported inside a 200
      // reply. A 429 does not come this way, as attempt() makes it RateLimited.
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
      // Doubled braces are fmt's escape for a single one. Four attempts and a two-second wait
      // print as RateLimited { attempts: 4, retry_after: Some(2s) }.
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
  try {
    JsonReader r(body);
    std::optional<std::string> message;
    for_each_member(r, [&](const std::string& key) {
      if (key != "error") {
        r.skip_value();
        return;
      }
      // As in read_reply, the last of several "error" members counts, so whatever an earlier one
      // gave is dropped first.
      message.reset();
      for_each_member(r, [&](const std::string& name) {
        if (name == "message" && r.peek() == '"') {
          message = r.read_string();
        } else {
          // A later "message" that is not a string also cancels an earlier one that was, which
          // sends the caller to the preview.
          if (name == "message") message.reset();
          r.skip_value();
        }
      });
    });
    r.finish();
    // The message is used only once the body has been read to its end: a JsonError on the way
    // discards it and the preview is returned instead. An empty string still counts as a message.
    if (message) return std::move(*message);
  } catch (const JsonError&) {
    // not JSON: the body speaks for itself
  }
  return text_preview(body, 400);
}

std::optional<milliseconds> parse_retry_after(const http::Response& response) {
  auto value = response.header("retry-after");
  if (!value) return std::nullopt;
  for (char c : *value)
    if (!(c == '\t' || (c >= ' ' && c <= '~'))) return std::nullopt;
  std::string_view v = text::trim(*value);
  // One plus sign is dropped: "+5" gives five seconds, "++5" fails at the second sign in the digit
  // loop, and a lone "+" leaves nothing and gives none.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t secs = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, because unsigned arithmetic would wrap silently and turn a
    // huge wait into a short one.
    if (secs > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    secs = secs * 10 + digit;
  }
  constexpr uint64_t kMaxSecs = static_cast<uint64_t>(milliseconds::max().count() / 1000);
  // A number that fits 64 bits but not the milliseconds type becomes the longest wait instead of
  // none, which also keeps the multiplication by 1000 in range. The retry loop cuts it down to
  // MAX_RETRY_AFTER.
  if (secs > kMaxSecs) return milliseconds::max();
  return milliseconds(static_cast<int64_t>(secs) * 1000);
}

// ---- Provider -------------------------------------------------------------------------

Provider::Provider(ProviderConfig config)
    : config_(std::move(config)),
      client_(http::ClientOptions{config_.timeout, config_.connect_timeout}) {
  if (text::trim(config_.base_url).empty()) throw ProviderError::config("base_url is empty");
  // Filled in here so that the retry loop can call it without a test; calling an empty
  // std::function throws.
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
  // Has to come before the general status check, which would make a 429 an Api error: that kind
  // carries no waiting time and is not retried for a status below 500 other than 408.
  if (res.status == 429) throw ProviderError::rate_limited(1, retry_after);
  const auto status = static_cast<uint16_t>(res.status);
  if (!res.success()) throw ProviderError::api(status, api_error_message(text_body));
  // A reply nested deeper than the plain review's reader allows is refused before
  // it is read.
  if (zentrivo::json::too_deep_at(text_body, zentrivo::json::kMaxReadDepth)) {
    throw ProviderError::decode(
        fmt::format("recursion limit exceeded: {}", text_preview(text_body, text::kQuoteChars)));
  }
  // parts.message is a view into text_body, which therefore has to stay alive and unchanged until
  // the return below has built its own string.
  ReplyParts parts;
  try {
    parts = read_reply(text_body);
  } catch (const JsonError& e) {
    throw ProviderError::decode(
        fmt::format("{}: {}", e.message(), text_preview(text_body, text::kQuoteChars)));
  }
  // Some failures arrive under a success status. This is tested before the message, so a reply
  // holding both an error and a message is a failure.
  if (parts.error) throw ProviderError::api(status, api_error_message(text_body));
  if (!parts.message) throw ProviderError::decode("response had no choices[0].message");
  return ChatReply{zentrivo::json::compact_head(*parts.message, std::string::npos),
                   parts.total_tokens};
}

std::string Provider::serialize(const Json& body) {
  // By default dump throws on invalid UTF-8; with `replace` a stray byte becomes U+FFFD and the
  // request still goes out. The indent of -1 keeps it all on one line.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ChatReply Provider::send(std::string_view path, const Json& body) const {
  return send_serialized(path, serialize(body));
}

ChatReply Provider::send_serialized(std::string_view path, const std::string& payload) const {
  // Slashes are trimmed from the base alone: "base//" and "chat" join as "base/chat". A path is
  // expected without a leading slash, or the URL would hold two in a row.
  std::string base = config_.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = fmt::format("{}/{}", base, path);
  for (uint32_t n = 0;; ++n) {
    try {
      return attempt(url, payload);
    } catch (ProviderError& e) {
      if (!e.retryable()) throw;
      // n counts the retries already made. With max_retries at 3, failures at n = 0, 1 and 2 wait
      // and go round again, and the one at n = 3 is thrown, after four attempts.
      if (n >= config_.max_retries) {
        if (e.kind() == ProviderError::Kind::RateLimited)
          throw ProviderError::rate_limited(n + 1, e.retry_after());
        throw;
      }
      milliseconds delay;
      if (e.kind() == ProviderError::Kind::RateLimited && e.retry_after()) {
        // The server's wish replaces the back-off and is not held to retry_max_delay: a request
        // for 20 s is waited out in full, one for 90 s is cut to 60 s.
        delay = std::min(*e.retry_after(), MAX_RETRY_AFTER);
      } else {
        // The delay doubles each round: from a base of 500 ms it runs 500, 1000, 2000, 4000, then
        // meets a ceiling of 8 s. The fixed factor from n = 32 on keeps the shift below the width
        // of the type, past which it is undefined.
        const uint64_t factor = n >= 32 ? 0xFFFFFFFFull : (1ull << n);
        const auto base_ms = static_cast<uint64_t>(config_.retry_base_delay.count());
        const auto max_ms = static_cast<uint64_t>(config_.retry_max_delay.count());
        // An overflowing product is held at the maximum, so the ceiling below still applies; a
        // wrapped one could come out as almost no delay. The test for zero guards the division.
        const uint64_t product =
            base_ms != 0 && factor > UINT64_MAX / base_ms ? UINT64_MAX : base_ms * factor;
        delay = milliseconds(static_cast<int64_t>(std::min(product, max_ms)));
      }
      // max_retries is widened before 1 is added, so that its largest value does not wrap to 0 in
      // the log.
      spdlog::warn("retrying provider request attempt={} max_attempts={} delay_ms={} error={}",
                   n + 1, static_cast<uint64_t>(config_.max_retries) + 1, delay.count(),
                   e.message());
      config_.sleep(delay);
    }
  }
}

}  // namespace drevmoth
