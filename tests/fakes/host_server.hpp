// Base of the code-host fakes (GitHub, GitLab, Bitbucket): named routes matched on
// the raw, undecoded path (so "g%2Fp" and "g/p" are different paths, as on the
// real hosts), every request recorded with the route that took it, and per-route
// fault modes queued in order (each answers one request) or kept for every
// request: a status with a body, an HTML error page, a dropped connection, a
// redirect, a slow answer, and the hostile ones: a byte at a time without end, a
// body without end, pages made up one after another, and a body of many MB sent as
// it is written.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/loopback_server.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zentrivo::fakes {

struct Fault {
  enum class Kind { Status, Drop, Redirect, Slow, Trickle, Endless, Pages, Repeated };
  Kind kind = Kind::Status;
  int status = 500;
  std::string body;
  std::string content_type = "application/json";
  std::string location;  // Redirect
  std::chrono::milliseconds delay{0};
  // Pages: the body of the n-th answer (1-based), counted across copies of the fault.
  std::function<std::string(uint64_t n)> page{};
  std::shared_ptr<std::atomic<uint64_t>> pages_given{};
  // Repeated: `body`, then `piece` `count` times, then `tail`.
  std::string piece{}, tail{};
  uint64_t count = 0;
  // Added to the answer, whatever its kind (GitLab's X-Next-Page).
  std::vector<std::pair<std::string, std::string>> headers{};

  static Fault with_status(int status, std::string body = "",
                           std::string content_type = "application/json") {
    return {Kind::Status, status, std::move(body), std::move(content_type), {}, {}};
  }
  // A proxy's HTML error page instead of the host's JSON.
  static Fault html(int status) {
    return with_status(status,
                       "<html><head><title>" + std::to_string(status) +
                           "</title></head><body><h1>Bad Gateway</h1>nginx</body></html>",
                       "text/html");
  }
  // Headers promising a body, then the connection closes.
  static Fault drop() { return {Kind::Drop, 200, {}, {}, {}, {}}; }
  // Sent after `delay`.
  static Fault redirect(std::string location, int status = 302,
                        std::chrono::milliseconds delay = {}) {
    return {Kind::Redirect, status, {}, {}, std::move(location), delay};
  }
  // Answers normally, after `d`.
  static Fault slow(std::chrono::milliseconds d) { return {Kind::Slow, 200, {}, {}, {}, d}; }
  // A 200 answer that sends one byte every `d`, without end.
  static Fault trickle(std::chrono::milliseconds d) { return {Kind::Trickle, 200, {}, {}, {}, d}; }
  // A 200 answer whose body never ends (white space, chunked).
  static Fault endless() { return {Kind::Endless, 200, {}, {}, {}, {}}; }
  // 200 answers with `page(n)` as the n-th body: a listing that never runs out.
  static Fault pages(std::function<std::string(uint64_t n)> page) {
    Fault f{Kind::Pages, 200, {}, {}, {}, {}};
    f.page = std::move(page);
    f.pages_given = std::make_shared<std::atomic<uint64_t>>(0);
    return f;
  }
  // A 200 answer of `head`, `piece` `count` times and `tail`, its length announced,
  // sent as it is written: the fake never holds the body whole, so a test's peak
  // memory is the client's.
  static Fault repeated(std::string head, std::string piece, uint64_t count, std::string tail) {
    Fault f{Kind::Repeated, 200, std::move(head), "application/json", {}, {}};
    f.piece = std::move(piece);
    f.count = count;
    f.tail = std::move(tail);
    return f;
  }
  // This fault with the header `name: value` on its answer.
  Fault with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
};

// One request as the host saw it: the route that took it, the raw path and the
// decoded query parameters besides what LoopbackServer records.
struct HostRequest : RecordedRequest {
  std::string route;     // the route's name, "" when none matched
  std::string raw_path;  // undecoded, without the query
  std::multimap<std::string, std::string> query;

  std::string param(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? "" : it->second;
  }
};

class HostServer {
 public:
  // Captures of the route's pattern over the raw path (index 1 on).
  using Captures = std::vector<std::string>;
  using Handler = std::function<void(const HostRequest&, const Captures&, httplib::Response&)>;
  struct Route {
    std::string name;
    std::string method;
    std::string pattern;  // ECMAScript regex over the whole raw path
    // The host's own template of this endpoint ("/repos/{owner}/{repo}/pulls/{pull_number}").
    std::string api_template;
    Handler handler;
  };

  HostServer()
      : server_({{"*", ".*", [this](const httplib::Request& req, httplib::Response& res) {
                    dispatch(req, res);
                  }}}) {}
  virtual ~HostServer() = default;
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  std::string base_url() const { return server_.base_url(); }
  // Stops serving; derived fakes call it first in their destructors.
  void stop() { server_.stop(); }

  // The next request to `route` gets `fault` (queued faults answer in order).
  void fail(const std::string& route, Fault fault) {
    std::lock_guard lock(mu_);
    queued_[route].push_back(std::move(fault));
  }
  // Every request to `route` gets `fault` (after the queued ones).
  void fail_always(const std::string& route, Fault fault) {
    std::lock_guard lock(mu_);
    always_[route] = std::move(fault);
  }
  // `action` runs when the `nth` request to `route` from now on (1 = the next)
  // arrives, before it is answered: someone else at work on the pull request while
  // the code under test reads it.
  void before(const std::string& route, size_t nth, std::function<void()> action) {
    std::lock_guard lock(mu_);
    actions_.push_back({route, counts_[route] + nth, std::move(action)});
  }
  // Before each request, the memory that earlier requests freed goes back to the
  // system. The fake answers on several threads, and glibc keeps what each freed for
  // that thread (a 32 MB page costs each thread that answered one up to 100 MB): a
  // test that bounds a client's peak over a hundred such pages then measures the
  // client, not the fake's leftovers.
  void give_back_freed_memory() {
    std::lock_guard lock(mu_);
    give_back_ = true;
  }
  // Requests are taken with each JSON string of their bodies cut to `bytes`, as the
  // routes see them and as they are logged: a listing that sends a host's page
  // cursors back would otherwise leave a hundred answers' worth of them in the log.
  void log_strings_up_to(size_t bytes) {
    server_.log_strings_up_to(bytes);
    std::lock_guard lock(mu_);
    logged_string_bytes_ = bytes;
  }

  std::vector<HostRequest> requests() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  std::vector<HostRequest> requests_to(const std::string& route) const {
    std::vector<HostRequest> out;
    for (auto& r : requests()) {
      if (r.route == route) out.push_back(r);
    }
    return out;
  }
  size_t request_count() const {
    std::lock_guard lock(mu_);
    return log_.size();
  }
  // Body bytes sent by trickling and endless answers so far: what a client that
  // keeps reading would have to hold.
  uint64_t bytes_streamed() const { return streamed_->load(); }
  const std::vector<Route>& routes() const { return routes_; }

 protected:
  // A 200 answer of `page`, sent from where it stands: a page at an answer's size
  // cap is not copied once more.
  static void answer_page(httplib::Response& res, std::string page) {
    auto body = std::make_shared<const std::string>(std::move(page));
    res.status = 200;
    res.set_content_provider(body->size(), "application/json",
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, length);
                             });
  }
  void add_route(Route r) {
    compiled_.emplace_back(r.pattern);
    routes_.push_back(std::move(r));
  }
  // Called for each recorded request (the GitHub fake keeps a suite-wide log).
  virtual void on_record(const HostRequest&) {}
  LoopbackServer& loopback() { return server_; }

 private:
  static std::string raw_path_of(const std::string& target) {
    return target.substr(0, target.find('?'));
  }

  void dispatch(const httplib::Request& req, httplib::Response& res) {
#ifdef __GLIBC__
    bool give_back = false;
    {
      std::lock_guard lock(mu_);
      give_back = give_back_;
    }
    if (give_back) malloc_trim(0);
#endif
    HostRequest hr;
    hr.method = req.method;
    hr.path = req.path;
    hr.target = req.target;
    hr.raw_path = raw_path_of(req.target);
    for (const auto& [k, v] : req.params) hr.query.emplace(k, v);
    for (const auto& [k, v] : req.headers) hr.headers.emplace_back(k, v);
    {
      std::lock_guard lock(mu_);
      hr.body = logged_string_bytes_ ? cut_json_strings(req.body, *logged_string_bytes_) : req.body;
    }
    const Route* route = nullptr;
    Captures caps;
    for (size_t i = 0; i < routes_.size(); ++i) {
      std::smatch m;
      if (routes_[i].method == req.method && std::regex_match(hr.raw_path, m, compiled_[i])) {
        route = &routes_[i];
        for (size_t k = 1; k < m.size(); ++k) caps.push_back(m[k].str());
        break;
      }
    }
    if (route) hr.route = route->name;
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mu_);
      const size_t n = ++counts_[hr.route];
      for (auto it = actions_.begin(); it != actions_.end();) {
        if (it->route == hr.route && it->at == n) {
          due.push_back(std::move(it->action));
          it = actions_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& action : due) action();
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mu_);
      log_.push_back(hr);
      if (route) {
        auto& q = queued_[route->name];
        if (!q.empty()) {
          fault = std::move(q.front());
          q.pop_front();
        } else if (auto it = always_.find(route->name); it != always_.end()) {
          fault = it->second;
        }
      }
    }
    on_record(hr);
    if (!route) {
      res.status = 404;
      res.set_content(R"({"message":"Not Found"})", "application/json");
      return;
    }
    if (fault) {
      for (const auto& [name, value] : fault->headers) res.set_header(name, value);
      switch (fault->kind) {
        case Fault::Kind::Status:
          res.status = fault->status;
          res.set_content(fault->body, fault->content_type);
          return;
        case Fault::Kind::Drop:
          res.set_content_provider(1000, "application/json",
                                   [](size_t, size_t, httplib::DataSink&) { return false; });
          return;
        case Fault::Kind::Redirect:
          if (fault->delay.count() > 0) server_.pause(fault->delay);
          res.status = fault->status;
          res.set_header("Location", fault->location);
          return;
        case Fault::Kind::Slow:
          server_.pause(fault->delay);
          break;
        case Fault::Kind::Trickle:
          res.set_chunked_content_provider(
              "application/json",
              [this, d = fault->delay, sent = streamed_](size_t, httplib::DataSink& sink) {
                server_.pause(d);
                *sent += 1;
                return sink.write("[", 1);
              });
          return;
        case Fault::Kind::Endless:
          res.set_chunked_content_provider("application/json",
                                           [sent = streamed_](size_t, httplib::DataSink& sink) {
                                             static const std::string piece(64 * 1024, ' ');
                                             *sent += piece.size();
                                             return sink.write(piece.data(), piece.size());
                                           });
          return;
        case Fault::Kind::Pages:
          answer_page(res, fault->page(++*fault->pages_given));
          return;
        case Fault::Kind::Repeated: {
          res.status = fault->status;
          auto f = std::make_shared<const Fault>(std::move(*fault));
          const uint64_t pieces = f->piece.size() * f->count;
          res.set_content_provider(
              f->body.size() + pieces + f->tail.size(), f->content_type,
              [f, pieces](size_t offset, size_t, httplib::DataSink& sink) {
                // What is left of the part `offset` lies in.
                std::string_view part;
                if (offset < f->body.size()) {
                  part = std::string_view(f->body).substr(offset);
                } else if (offset - f->body.size() < pieces) {
                  part = std::string_view(f->piece).substr((offset - f->body.size()) %
                                                           f->piece.size());
                } else {
                  part = std::string_view(f->tail).substr(offset - f->body.size() - pieces);
                }
                return sink.write(part.data(), part.size());
              });
          return;
        }
      }
    }
    route->handler(hr, caps, res);
  }

  LoopbackServer server_;
  std::vector<Route> routes_;
  std::vector<std::regex> compiled_;
  mutable std::mutex mu_;
  std::map<std::string, std::deque<Fault>> queued_;
  std::map<std::string, Fault> always_;
  struct Action {
    std::string route;
    size_t at = 0;
    std::function<void()> action;
  };
  std::map<std::string, size_t> counts_;
  std::vector<Action> actions_;
  std::vector<HostRequest> log_;
  std::optional<size_t> logged_string_bytes_;
  bool give_back_ = false;
  std::shared_ptr<std::atomic<uint64_t>> streamed_ = std::make_shared<std::atomic<uint64_t>>(0);
};

// "%2F" -> "/": decodes a raw path segment the way the hosts do ("+" stays).
inline std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A text's length as the hosts measure a comment body against their limits: in
// characters (Unicode code points), not bytes.
inline size_t body_chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace zentrivo::fakes
