#include "http/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>

#include "core/base64.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "http/curl.hpp"
#include "platform/pages.hpp"

namespace zentrivo::http {

namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl().url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlStr {
  char* p = nullptr;
  ~CurlStr() { curl().free(p); }
};

using text::ascii_iequals;
using text::ascii_lower;

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Checks an absolute http(s) URL and returns how errors may show it: without a
// user part or query, which could carry credentials.
std::string checked_display_url(const std::string& url) {
  UrlPtr u(curl().url());
  if (!u) throw TransportError(TransportError::Kind::Other, "out of memory");
  auto invalid = [&](std::string_view why) {
    return TransportError(TransportError::Kind::InvalidRequest,
                          fmt::format("builder error: invalid URL: {}", why));
  };
  CURLUcode rc = curl().url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) throw invalid(curl().url_strerror(rc));
  CurlStr scheme, host, port, path;
  curl().url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0);
  std::string s = scheme.p ? scheme.p : "";
  if (s != "http" && s != "https") throw invalid(fmt::format("unsupported scheme \"{}\"", s));
  curl().url_get(u.get(), CURLUPART_HOST, &host.p, 0);
  curl().url_get(u.get(), CURLUPART_PORT, &port.p, 0);
  curl().url_get(u.get(), CURLUPART_PATH, &path.p, 0);
  return fmt::format("{}://{}{}{}{}", s, host.p ? host.p : "", port.p ? ":" : "",
                     port.p ? port.p : "", path.p ? path.p : "");
}

void check_header(const Header& h) {
  bool name_ok = !h.name.empty() && std::all_of(h.name.begin(), h.name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
  if (!name_ok) {
    throw TransportError(TransportError::Kind::InvalidRequest,
                         "builder error: invalid HTTP header name");
  }
  // A line break in a value would let it smuggle further headers; the value itself
  // is never shown, it may be a credential.
  for (char c : h.value) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) {
      throw TransportError(TransportError::Kind::InvalidRequest,
                           fmt::format("builder error: invalid HTTP header value for {}", h.name));
    }
  }
}

TransportError::Kind kind_of(CURLcode code) {
  using K = TransportError::Kind;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return K::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return K::Resolve;
    case CURLE_COULDNT_CONNECT:
      return K::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return K::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
      return K::Handshake;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return K::Tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return K::Io;
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR:
      return K::Body;
    default:
      return K::Other;
  }
}

std::string_view kind_words(TransportError::Kind k) {
  using K = TransportError::Kind;
  switch (k) {
    case K::InvalidRequest:
      return "builder error";
    case K::Resolve:
      return "could not resolve host";
    case K::Connect:
      return "connection failed";
    case K::Timeout:
      return "request timed out";
    case K::Tls:
    case K::Handshake:
      return "TLS error";
    case K::Io:
    case K::Body:
      return "connection error";
    case K::TooLarge:
      return "reply too large";
    default:
      return "error sending request";
  }
}

// The request line's method word. No default case: a method added to the enum
// without its word here draws a -Wswitch warning.
const char* method_word(Method m) {
  switch (m) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  throw Error("unknown HTTP method");
}

// libcurl's largest upload buffer: fewer calls into a producer for a large body.
constexpr long kUploadBuffer = 2L << 20;
// A download buffer sixteen times libcurl's default: a large reply (a whole diff)
// arrives in a sixteenth of the reads and callbacks, while a piece still fits in
// the cache it is copied out of.
constexpr long kDownloadBuffer = 256L << 10;

struct BodySink {
  std::string* body;
  uint64_t limit;
  const std::vector<std::pair<std::string, std::string>>* headers;
  bool over = false;
  bool sized = false;
};

// The room a reply announces with "Content-Length", so a large body is not grown
// piece by piece; never more than the limit (or, without one, a bound of its
// own), so a false header cannot make it allocate without end. A large body (a
// whole diff) lies on huge pages, as standard input does: filled page by page it
// costs more in page faults than in copying.
void reserve_announced(BodySink& sink) {
  constexpr uint64_t kMaxUnlimitedReserve = uint64_t{256} << 20;
  sink.sized = true;
  for (const auto& [name, value] : *sink.headers) {
    if (name != "content-length") continue;
    uint64_t announced = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
    if (ec != std::errc() || end != value.data() + value.size()) return;
    uint64_t cap = sink.limit == UINT64_MAX ? kMaxUnlimitedReserve : sink.limit;
    platform::reserve_large(*sink.body, static_cast<size_t>(std::min(announced, cap)));
    return;
  }
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (!sink->sized) reserve_announced(*sink);
  std::string& body = *sink->body;
  const size_t piece = size * n;
  if (body.size() + piece > sink->limit) {
    sink->over = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  // Without (or past) an announced length it doubles, on huge pages once large.
  if (body.size() + piece > body.capacity())
    platform::reserve_large(body, std::max(body.size() + piece, 2 * body.capacity()));
  body.append(data, piece);
  return piece;
}

// Watches for a transfer in which nothing moves: libcurl calls this often while
// bytes flow and about once a second while none do.
struct StallWatch {
  std::chrono::milliseconds limit;
  std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
  curl_off_t moved = 0;
  bool stalled = false;
};

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* watch = static_cast<StallWatch*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (dlnow + ulnow != watch->moved) {
    watch->moved = dlnow + ulnow;
    watch->last_move = now;
    return 0;
  }
  if (now - watch->last_move < watch->limit) return 0;
  watch->stalled = true;
  return 1;  // libcurl ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

size_t on_upload(char* out, size_t size, size_t n, void* user) {
  try {
    return static_cast<const BodyProducer*>(user)->write(out, size * n);
  } catch (...) {
    return CURL_READFUNC_ABORT;  // no exception may cross libcurl
  }
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * n);
  // Each redirect or interim (1xx) answer starts a new block; keep the last one.
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), [](char c) { return ascii_lower(c); });
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  headers->emplace_back(std::move(name), std::string(value));
  return size * n;
}

constexpr int kMaxRedirects = 10;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that carry a credential; they go only to the origin they were meant for.
bool is_credential_header(std::string_view name) {
  return ascii_iequals(name, "Authorization") || ascii_iequals(name, "PRIVATE-TOKEN") ||
         ascii_iequals(name, "Proxy-Authorization") || ascii_iequals(name, "Cookie");
}

// A server may echo what it was sent ("Authorization: Basic dXNl…"); the credential
// in the form it went out is blanked from every message from here on. The scheme
// word before it ("Bearer", "Basic") is no secret.
void remember_credential(std::string_view value) {
  const size_t space = value.find(' ');
  secrets::remember(space == std::string_view::npos ? value : value.substr(space + 1));
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

Origin origin_of(CURLU* u) {
  CurlStr scheme, host, port;
  curl().url_get(u, CURLUPART_SCHEME, &scheme.p, 0);
  curl().url_get(u, CURLUPART_HOST, &host.p, 0);
  curl().url_get(u, CURLUPART_PORT, &port.p, CURLU_DEFAULT_PORT);
  Origin o{scheme.p ? scheme.p : "", host.p ? host.p : "", port.p ? port.p : ""};
  o.host = ascii_lower(o.host);
  return o;
}

// The origin and path of an absolute URL; nothing when it does not parse.
std::optional<std::pair<Origin, std::string>> resource_of(std::string_view url) {
  UrlPtr u(curl().url());
  if (!u) throw TransportError(TransportError::Kind::Other, "out of memory");
  const std::string text(url);
  if (curl().url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  CurlStr path;
  curl().url_get(u.get(), CURLUPART_PATH, &path.p, 0);
  return std::pair{origin_of(u.get()), std::string(path.p ? path.p : "")};
}

}  // namespace

bool same_resource(std::string_view a, std::string_view b) {
  const auto first = resource_of(a);
  return first && first == resource_of(b);
}

void follow_redirect(Request& req, long status, std::string_view location) {
  UrlPtr u(curl().url());
  if (!u) throw TransportError(TransportError::Kind::Other, "out of memory");
  curl().url_set(u.get(), CURLUPART_URL, req.url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  const Origin from = origin_of(u.get());
  const std::string display = checked_display_url(req.url);
  std::string loc(location);
  if (curl().url_set(u.get(), CURLUPART_URL, loc.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    throw TransportError(
        TransportError::Kind::Other,
        fmt::format("error following redirect for url ({}): invalid Location", display));
  }
  const Origin to = origin_of(u.get());
  if (to.scheme != "http" && to.scheme != "https") {
    throw TransportError(
        TransportError::Kind::Other,
        fmt::format("error following redirect for url ({}): unsupported scheme", display));
  }
  if (from.scheme == "https" && to.scheme == "http") {
    throw TransportError(
        TransportError::Kind::Other,
        fmt::format("error following redirect for url ({}): refusing to leave https for http",
                    display));
  }
  CurlStr next;
  curl().url_get(u.get(), CURLUPART_URL, &next.p, 0);
  req.url = next.p ? next.p : "";
  if (to != from) {
    std::erase_if(req.headers, [](const Header& h) { return is_credential_header(h.name); });
  }
  // As browsers and libcurl do: 303 always, and 301/302 after a POST, continue with GET.
  if (status == 303 || ((status == 301 || status == 302) && req.method == Method::Post)) {
    req.method = Method::Get;
    req.body.reset();
    req.produced_body.reset();
    std::erase_if(req.headers, [](const Header& h) {
      return ascii_iequals(h.name, "Content-Type") || ascii_iequals(h.name, "Content-Length");
    });
  }
}

// ---- Request / Response -----------------------------------------------------------

Request& Request::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

Request& Request::bearer(std::string_view token) {
  return header("Authorization", fmt::format("Bearer {}", token));
}

Request& Request::basic(std::string_view user, std::string_view password) {
  return header("Authorization", basic_auth_value(user, password));
}

Request& Request::json_body(std::string b) {
  body = std::move(b);
  return header("Content-Type", "application/json");
}

Request& Request::json_body(BodyProducer producer) {
  produced_body = std::move(producer);
  return header("Content-Type", "application/json");
}

std::string Response::text() const {
  return text::lossy_utf8(body);
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii_iequals(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// ---- Client -----------------------------------------------------------------------

struct Client::Impl {
  ClientOptions options;
  std::mutex mu;
  std::vector<CurlPtr> idle;

  CurlPtr take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CurlPtr h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    CurlPtr h(curl().easy_init());
    if (!h) throw TransportError(TransportError::Kind::Other, "could not create a libcurl handle");
    return h;
  }
  void give_back(CurlPtr h) {
    std::lock_guard lock(mu);
    idle.push_back(std::move(h));
  }
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  curl();  // loads libcurl, so a client that cannot work fails here
  impl_->options = options;
}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const ClientOptions& Client::options() const {
  return impl_->options;
}

Response Client::send(const Request& original) const {
  using Clock = std::chrono::steady_clock;
  // The exchange's end is fixed once, before the first hop: a redirect does not
  // start the limit again.
  std::optional<Clock::time_point> end = original.deadline;
  if (auto t = original.timeout ? original.timeout : impl_->options.timeout; t && t->count() > 0) {
    // Past a year a limit is none in practice, and the sum must not overflow.
    const auto limit = std::min<std::chrono::milliseconds>(*t, std::chrono::hours(24 * 365));
    const Clock::time_point by_limit = Clock::now() + limit;
    end = end ? std::min(*end, by_limit) : by_limit;
  }
  Response resp = exchange(original, end);
  // The request is copied only when a redirect changes it.
  std::optional<Request> followed;
  for (int redirects = 0;; ++redirects) {
    auto location = resp.header("location");
    if (!is_redirect(resp.status) || !location) return resp;
    const Request& current = followed ? *followed : original;
    if (redirects == kMaxRedirects) {
      throw TransportError(TransportError::Kind::Other,
                           fmt::format("error following redirect for url ({}): too many redirects",
                                       checked_display_url(current.url)));
    }
    Request next = current;
    follow_redirect(next, resp.status, *location);
    followed = std::move(next);
    resp = exchange(*followed, end);
  }
}

Response Client::exchange(const Request& req,
                          std::optional<std::chrono::steady_clock::time_point> end) const {
  const std::string display = checked_display_url(req.url);
  // What is left of the exchange's time for this hop; none left ends it here.
  std::optional<std::chrono::milliseconds> left;
  if (end) {
    left = std::chrono::ceil<std::chrono::milliseconds>(*end - std::chrono::steady_clock::now());
    if (left->count() <= 0) {
      throw TransportError(
          TransportError::Kind::Timeout,
          fmt::format("request timed out for url ({}): the time limit ran out", display));
    }
    // libcurl takes a long, 32 bits on Windows.
    *left = std::min<std::chrono::milliseconds>(
        *left, std::chrono::milliseconds(std::numeric_limits<int32_t>::max()));
  }
  SlistPtr list;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl().slist_append(list.get(), line.c_str());
    if (!next) throw TransportError(TransportError::Kind::Other, "out of memory");
    list.release();
    list.reset(next);
  };
  bool has_expect = false;
  for (const auto& h : req.headers) {
    check_header(h);
    has_expect |= ascii_iequals(h.name, "Expect");
    if (is_credential_header(h.name)) remember_credential(h.value);
    // libcurl reads "Name:" as "remove this header"; "Name;" sends it empty.
    append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // No "Expect: 100-continue" round trip before large bodies.
  if (!has_expect) append("Expect:");

  CurlPtr handle = impl_->take();
  CURL* h = handle.get();
  curl().easy_reset(h);
  Response resp;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl().easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by `send`, which decides what a new origin may see.
  curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The path goes out exactly as built (no dot-segment folding), so a path made
  // from outside text cannot climb into another endpoint on the client's side.
  curl().easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl().easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl().easy_setopt(h, CURLOPT_BUFFERSIZE, kDownloadBuffer);
  curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  BodySink sink{&resp.body, req.max_body_bytes.value_or(UINT64_MAX), &resp.headers};
  curl().easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl().easy_setopt(h, CURLOPT_HEADERDATA, &resp.headers);
  if (left) curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left->count()));
  if (auto t = req.connect_timeout ? req.connect_timeout : impl_->options.connect_timeout) {
    curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->count()));
  }
  std::optional<StallWatch> stall;
  if (req.stall_timeout) {
    stall.emplace(StallWatch{.limit = *req.stall_timeout});
    curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl().easy_setopt(h, CURLOPT_XFERINFODATA, &*stall);
    curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (req.method == Method::Get) {
    curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (req.method != Method::Post) {
      curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_word(req.method));
    }
    // Bodiless POST/PUT/PATCH still say "Content-Length: 0"; some servers wait
    // for a body otherwise.
    if (req.produced_body) {
      // Pulled into libcurl's upload buffer piece by piece; the length is exact, so
      // "Content-Length" is sent as for a body in memory.
      const BodyProducer& producer = *req.produced_body;
      producer.rewind();
      curl().easy_setopt(h, CURLOPT_POST, 1L);
      curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(producer.size));
      curl().easy_setopt(h, CURLOPT_READFUNCTION, on_upload);
      curl().easy_setopt(h, CURLOPT_READDATA, static_cast<const void*>(&producer));
      curl().easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    } else if (req.body || req.method != Method::Delete) {
      // libcurl reads the body in place: it must point into `req`, not a temporary.
      std::string_view b = req.body ? std::string_view(*req.body) : std::string_view("");
      curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
      curl().easy_setopt(h, CURLOPT_POSTFIELDS, b.data());
    }
  }

  CURLcode rc = curl().easy_perform(h);
  long status = 0;  // also after a failure: 0 until a reply's status line arrived
  curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl().easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  impl_->give_back(std::move(handle));
  if (sink.over) {
    throw TransportError(TransportError::Kind::TooLarge,
                         fmt::format("reply too large for url ({}): over the {} limit", display,
                                     text::byte_size(sink.limit)));
  }
  if (stall && stall->stalled) {
    throw TransportError(
        TransportError::Kind::Timeout,
        fmt::format("request timed out for url ({}): nothing moved for {} milliseconds", display,
                    stall->limit.count()));
  }
  if (rc != CURLE_OK) {
    auto kind = kind_of(rc);
    // A connection lost once the reply had begun broke the reply, not the request.
    if (kind == TransportError::Kind::Io && status != 0) kind = TransportError::Kind::Body;
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl().easy_strerror(rc));
    throw TransportError(kind, fmt::format("{} for url ({}): {}", kind_words(kind), display,
                                           text::lossy_utf8(detail)));
  }
  resp.status = status;
  return resp;
}

// ---- status texts and credentials -------------------------------------------------

std::string endpoint_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

void check_base_url(std::string_view base, std::string_view setting) {
  const auto starts = [&](std::string_view scheme) {
    return base.size() >= scheme.size() && ascii_iequals(base.substr(0, scheme.size()), scheme);
  };
  if (!starts("http://") && !starts("https://"))
    throw Error(fmt::format("{} must start with http:// or https://", setting));
}

std::string percent_encode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || (keep_slash && c == '/');
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

std::string status_text(long status) {
  auto phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

std::string base64(std::string_view bytes) {
  return zentrivo::base64::encode(bytes);
}

std::string basic_auth_value(std::string_view user, std::string_view password) {
  return "Basic " + base64(fmt::format("{}:{}", user, password));
}

}  // namespace zentrivo::http
