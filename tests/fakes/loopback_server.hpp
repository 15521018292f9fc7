// Generic loopback HTTP server for tests: listens on 127.0.0.1 on an ephemeral
// port in a background thread, records every request (method, path, query,
// headers, body) before answering, and dispatches to routes matched in order.
// The fakes of each outside service (chat, GitHub, GitLab, Bitbucket, OSV) build
// on it. Header-only so benchmarks can use it too.
//
//   fakes::LoopbackServer srv({
//       {"GET", R"(/repos/([^/]+)/([^/]+)/pulls/\d+)", [](const auto& req, auto& res) {
//          res.set_content(R"({"title":"t"})", "application/json"); }},  // req.matches[1]: owner
//   });
//   cfg.github_api_base = srv.base_url();   // "http://127.0.0.1:PORT"
//   ... run the code under test ...
//   EXPECT_EQ(srv.requests().at(0).header("Authorization"), "Bearer tok");
//
// A request no route matches is answered 404 with an empty body (and recorded).
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_listen.hpp"

namespace zentrivo::fakes {

struct RecordedRequest {
  std::string method;
  std::string path;                                          // without the query
  std::string target;                                        // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // First header of that name (case-insensitive), or "" when absent.
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (std::equal(k.begin(), k.end(), name.begin(), name.end(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return v;
      }
    }
    return "";
  }
  bool has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& kv) {
      return std::equal(kv.first.begin(), kv.first.end(), name.begin(), name.end(),
                        [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    });
  }
};

// `text` with each JSON string in it cut to its first `bytes` (whole characters and
// escapes only), so what is logged of a request stays JSON.
inline std::string cut_json_strings(std::string_view text, size_t bytes) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('"', i);
    out.append(text.substr(i, open == std::string_view::npos ? open : open + 1 - i));
    if (open == std::string_view::npos) break;
    // In a string: whole escapes and characters while they fit, then on to its end.
    size_t at = open + 1, kept = 0;
    while (at < text.size() && text[at] != '"') {
      size_t n = 1;
      if (text[at] == '\\') {
        n = at + 1 < text.size() && text[at + 1] == 'u' ? 6 : 2;
      } else if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0xC0) {
        while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80)
          ++n;
      }
      n = std::min(n, text.size() - at);
      if (kept + n > bytes) {
        // Past the cut only the string's end matters: the next quote no escape holds.
        at = text.find_first_of("\\\"", at);
        while (at != std::string_view::npos && text[at] == '\\')
          at = text.find_first_of("\\\"", at + 2);
        if (at == std::string_view::npos) at = text.size();
        break;
      }
      out.append(text.substr(at, n));
      kept += n;
      at += n;
    }
    if (at < text.size()) out += '"';
    i = at + 1;
  }
  return out;
}

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  struct Route {
    std::string method;   // "GET", "POST", ... or "*" for any
    std::string pattern;  // ECMAScript regex matched against the whole path
    Handler handler;
  };

  explicit LoopbackServer(std::vector<Route> routes = {}) : routes_(std::move(routes)) {
    for (auto& r : routes_) compiled_.emplace_back(r.pattern);
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // The route's own captures replace those of the catch-all pattern; a route that
      // takes every path has none, and gets the request as it came, not copied (it
      // may carry an answer's size back).
      std::optional<httplib::Request> matched;
      for (size_t i = 0; i < routes_.size(); ++i) {
        if (routes_[i].method != "*" && routes_[i].method != req.method) continue;
        if (routes_[i].pattern == ".*") {
          routes_[i].handler(req, res);
          return;
        }
        if (!matched) matched = req;
        if (std::regex_match(matched->path, matched->matches, compiled_[i])) {
          routes_[i].handler(*matched, res);
          return;
        }
      }
      res.status = 404;
    };
    port_ = test::listen_on_loopback(server_, dispatch, thread_);
  }

  virtual ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", no trailing slash.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t request_count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }

  // Requests are recorded with each JSON string of their bodies cut to `bytes`.
  void log_strings_up_to(size_t bytes) {
    std::lock_guard lock(mu_);
    logged_string_bytes_ = bytes;
  }

  // Sleeps up to `d`, waking early when the server stops, so a slow reply never
  // holds up the end of a test.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    stop_cv_.wait_for(lock, d, [this] { return stopping_; });
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    stop_cv_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    std::lock_guard lock(mu_);
    r.body = logged_string_bytes_ ? cut_json_strings(req.body, *logged_string_bytes_) : req.body;
    requests_.push_back(std::move(r));
  }

  std::vector<Route> routes_;
  std::vector<std::regex> compiled_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
  std::optional<size_t> logged_string_bytes_;
};

}  // namespace zentrivo::fakes
