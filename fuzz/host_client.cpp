// The code-host clients' readers of metadata, check runs, build statuses and file
// contents, reached through their real entry points against a loopback server on
// 127.0.0.1. The first byte picks the host and the call; the rest, cut into parts,
// are the bodies of the answers in request order (404 once they run out).
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/error.hpp"
#include "fuzz.hpp"
#include "http/client.hpp"
#include "providers/bitbucket.hpp"
#include "providers/github.hpp"
#include "providers/gitlab.hpp"

using namespace zentrivo;
using namespace zentrivo::providers;

namespace {

// Answers every request with the next queued body.
class AnswerServer {
 public:
  AnswerServer() {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard guard(lock_);
      if (next_ >= bodies_.size()) {
        res.status = 404;
        return;
      }
      res.set_content(std::string(bodies_[next_++]), "application/json");
    });
    // Without it every answer waits out the peer's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~AnswerServer() {
    server_.stop();
    thread_.join();
  }
  void queue(std::vector<std::string_view> bodies) {
    std::lock_guard guard(lock_);
    bodies_ = std::move(bodies);
    next_ = 0;
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex lock_;
  std::vector<std::string_view> bodies_;
  size_t next_ = 0;
};

struct Fixture {
  AnswerServer server;
  http::Client client{http::ClientOptions{.timeout = std::chrono::seconds(5)}};
  Config config;
  Fixture() {
    config.github_api_base = config.gitlab_api_base = config.bitbucket_api_base = server.base_url();
    config.github_token = config.gitlab_token = config.bitbucket_token = "token";
    config.bitbucket_email = "fuzz@example.com";
    config.ci_status = true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static Fixture f;
  f.server.queue(fuzz::split_parts(fuzz::as_text(data + 1, size - 1)));
  try {
    switch (data[0] % 6) {
      case 0:
        (void)github::get_meta(f.client, f.config, "o/r", 1);
        break;
      case 1:
        (void)github::get_file_contents(f.client, f.config, "o/r", "main", ".vexil.toml");
        break;
      case 2:
        (void)gitlab::get_meta(f.client, f.config, "g/r", 1);
        break;
      case 3:
        (void)gitlab::get_diff(f.client, f.config, "g/r", 1);
        break;
      case 4:
        (void)bitbucket::get_meta(f.client, f.config, "w/r", 1);
        break;
      default:
        (void)bitbucket::get_file_contents(f.client, f.config, "w/r", "main", ".vexil.toml");
        break;
    }
  } catch (const Error&) {
  }
  return 0;
}
