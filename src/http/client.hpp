// The program's one HTTP client (libcurl): every request to a model endpoint, a
// code host or OSV goes through `Client::send`. TLS verifies against the system's
// root certificates; the usual proxy variables (http_proxy, https_proxy,
// HTTPS_PROXY, ALL_PROXY, NO_PROXY) apply. The body is read whatever the status;
// deciding what a status means is the caller's work. Transport failures (bad URL,
// bad header, DNS, connect, TLS, a time limit, a stalled transfer, a reply over the
// request's size limit) are thrown as `TransportError`, and
// no header value (tokens, Authorization) ever appears in an error text. Each
// credential header's value is remembered for blanking (core/secrets) as it is
// sent, so a reply that echoes it is never shown with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace zentrivo::http {

enum class Method { Get, Post, Put, Patch, Delete };

struct Header {
  std::string name;
  std::string value;
};

// A body written while it is sent, for bodies too large to hold twice (a request
// carrying a whole diff): exactly `size` bytes, produced in order by `write`
// (at most `room` bytes into `out`, returning how many). Every exchange (a
// redirect sends the body again) first calls `rewind`.
struct BodyProducer {
  uint64_t size = 0;
  std::function<size_t(char* out, size_t room)> write;
  std::function<void()> rewind;
};

struct Request {
  Method method = Method::Get;
  std::string url;  // absolute http(s) URL, used as given
  std::vector<Header> headers;
  std::optional<std::string> body;
  // Used in place of `body` when set.
  std::optional<BodyProducer> produced_body;
  // Per-request time limits; each overrides the client's own when set. `timeout`
  // covers the whole exchange, every redirect included: a server that answers each
  // hop just in time must not hold the caller one limit per hop. Zero: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // A moment past which the exchange is given up, shared by several requests (the
  // dependency scan's one limit). Checked before every hop and bounding each, beside
  // `timeout`: whichever ends first.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The longest time without a byte moving either way (waiting for the first byte
  // of the answer included) before the exchange is given up. nullopt: no limit.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // The most body bytes kept in memory; a longer reply ends the exchange with a
  // TransportError (TooLarge) naming the limit. nullopt: no limit.
  std::optional<uint64_t> max_body_bytes;

  static Request get(std::string url) { return make(Method::Get, std::move(url)); }
  static Request post(std::string url) { return make(Method::Post, std::move(url)); }
  static Request make(Method m, std::string url) {
    Request r;
    r.method = m;
    r.url = std::move(url);
    return r;
  }

  Request& header(std::string name, std::string value);
  // "Authorization: Bearer {token}".
  Request& bearer(std::string_view token);
  // "Authorization: Basic {base64(user:password)}".
  Request& basic(std::string_view user, std::string_view password);
  // Sets the body and "Content-Type: application/json".
  Request& json_body(std::string body);
  Request& json_body(BodyProducer producer);
};

struct Response {
  long status = 0;
  std::string body;  // raw bytes as received (no compression is asked for)
  // Response headers of the final answer, names lower-cased, in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;

  bool success() const { return status >= 200 && status <= 299; }
  // The body as UTF-8, invalid sequences replaced by U+FFFD, any charset ignored.
  std::string text() const;
  // First header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct ClientOptions {
  // Whole-exchange limit, connecting, redirects and reading the body included; none
  // by default.
  std::optional<std::chrono::milliseconds> timeout;
  // Limit on establishing the connection (TCP and TLS); libcurl's own default
  // (300 s) when unset.
  std::optional<std::chrono::milliseconds> connect_timeout;
};

// A failure to get any answer from the server. `kind` lets callers that retry
// (the tool loop) tell a timeout or a dropped connection from a bad request, and a
// request that never got through (Io) from a reply that broke off or could not be
// decoded once it had begun (Body). Timeout covers every time limit (whole exchange,
// connection, stall); TooLarge a reply over the request's size limit. Tls is a
// certificate or TLS setting refused, which another attempt meets again; Handshake
// a TLS handshake that broke down, usually a passing fault of the network or peer.
class TransportError : public Error {
 public:
  enum class Kind {
    InvalidRequest,
    Resolve,
    Connect,
    Timeout,
    Tls,
    Handshake,
    Io,
    Body,
    TooLarge,
    Other
  };
  TransportError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Reusable, thread-safe client: each `send` borrows an idle libcurl handle (so
// connections to the same host are reused across calls) or makes a new one.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const;

  // One exchange; follows up to 10 redirects, all within the one time limit and
  // deadline. Credential headers (Authorization, PRIVATE-TOKEN, Proxy-Authorization,
  // Cookie) are re-sent only to the same origin (scheme, host, port), and a redirect
  // from https to http is refused. Throws TransportError when no answer arrives.
  Response send(const Request& request) const;

 private:
  // One hop, given up at `end` when set.
  Response exchange(const Request& request,
                    std::optional<std::chrono::steady_clock::time_point> end) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `base` (an API base setting) followed by `path` (which starts with "/"). Slashes
// ending the base are dropped first: "http://h/v1/" and "http://h/v1" name the same
// API, and local model servers answer "/v1//chat/completions" with 404.
std::string endpoint_url(std::string_view base, std::string_view path);

// Throws Error "{setting} must start with http:// or https://" unless `base` does
// (in any letter case). A base without a scheme ("localhost:11434/v1") is an easy
// slip in a setting; this names the setting where the request could only be refused
// as a malformed URL. Callers: the model client, the host sessions, the OSV scan.
void check_base_url(std::string_view base, std::string_view setting);

// Percent-encoding for a URL path: every byte but the unreserved characters
// (A-Z a-z 0-9 - . _ ~), and "/" when `keep_slash`, becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text, bool keep_slash);

// Turns `req` into the request a redirect (`status`, `location`) asks for: the
// location resolved against the URL, credential headers dropped on a change of
// origin, GET after 303 (and after 301/302 of a POST). Throws TransportError for
// a location that leaves https for http or is not http(s).
void follow_redirect(Request& req, long status, std::string_view location);

// Whether the absolute URLs `a` and `b` name the same resource: the same scheme, host
// (in any letter case), port and path, as libcurl reads them; the queries may
// differ. A page address an answer offers is followed only when it names the
// listing's own resource, so the answer cannot aim the next request elsewhere.
bool same_resource(std::string_view a, std::string_view b);

// "Too Many Requests" for 429; empty for a code without a standard phrase.
std::string_view reason_phrase(long status);
// "429 Too Many Requests"; "599 <unknown status code>" without a standard phrase.
std::string status_text(long status);

// "Basic " and the standard, padded Base64 of "user:password".
std::string basic_auth_value(std::string_view user, std::string_view password);
std::string base64(std::string_view bytes);

}  // namespace zentrivo::http
