// A loopback server on 127.0.0.1 that answers each request, whatever its method,
// with the next queued body, for the targets that reach the host clients through
// their real entry points. Every other address is routed to it as a proxy, so an
// address taken from an answer (a next page) never leaves the machine.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "http/client.hpp"
#include "support/loopback_listen.hpp"

namespace zentrivo::fuzz {

// Answers every request with the next queued part: a part that starts with "!"
// and three digits and a line break is that status with the rest as the body; else
// 200. 404 once the parts run out.
class AnswerServer {
 public:
  AnswerServer() {
    auto answer = [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard guard(lock_);
      if (next_ >= bodies_.size()) {
        res.status = 404;
        return;
      }
      std::string_view body = bodies_[next_++];
      res.status = 200;
      if (body.size() >= 5 && body[0] == '!' && body[4] == '\n' &&
          body.substr(1, 3).find_first_not_of("0123456789") == std::string_view::npos) {
        res.status = std::stoi(std::string(body.substr(1, 3)));
        // 1xx would leave the client waiting for the real answer.
        if (res.status < 200 || res.status > 599) res.status = 200;
        body.remove_prefix(5);
      }
      res.set_content(std::string(body), "application/json");
    };
    port_ = test::listen_on_loopback(server_, answer, thread_);
    const std::string proxy = base_url();
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      setenv(name, proxy.c_str(), 1);
    setenv("no_proxy", "127.0.0.1", 1);
    unsetenv("NO_PROXY");
  }
  ~AnswerServer() {
    server_.stop();
    thread_.join();
  }
  AnswerServer(const AnswerServer&) = delete;
  AnswerServer& operator=(const AnswerServer&) = delete;

  // Copies: a request the client gave up on can still be answered after the input
  // it came from is gone.
  void queue(const std::vector<std::string_view>& bodies) {
    std::lock_guard guard(lock_);
    bodies_.assign(bodies.begin(), bodies.end());
    next_ = 0;
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex lock_;
  std::vector<std::string> bodies_;
  size_t next_ = 0;
};

// The server, a client with a time limit, and settings with every host's API base
// on the server and every credential set. The host limits are shrunk to what an
// input can reach: answers over 3000 bytes and listings past four pages take the
// roads a hostile host takes.
struct HostSession {
  AnswerServer server;
  http::Client client{http::ClientOptions{.timeout = std::chrono::seconds(5)}};
  Config config;
  HostSession() {
    config.github_api_base = config.gitlab_api_base = config.bitbucket_api_base = server.base_url();
    config.github_token = config.gitlab_token = config.bitbucket_token = "token";
    config.bitbucket_email = "fuzz@example.com";
    config.max_diff_chars = 500;
    config.host_limits = {.connect = std::chrono::seconds(2),
                          .stall = std::chrono::seconds(2),
                          .answer_exchange = std::chrono::seconds(5),
                          .text_exchange = std::chrono::seconds(5),
                          .answer_bytes = 3000,
                          .text_bytes = 3000,
                          .pages = 4};
  }
};

}  // namespace zentrivo::fuzz
