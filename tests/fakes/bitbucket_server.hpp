// Fake Bitbucket Cloud 2.0: pull requests, their diff, commit statuses and
// repository source at a ref. The API root is "{base_url()}/2.0"; tests put it in
// the Config field in-process. State set by the test persists between calls;
// faults come from HostServer.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/host_server.hpp"

namespace zentrivo::fakes {

class BitbucketServer : public HostServer {
 public:
  using Json = nlohmann::ordered_json;

  BitbucketServer() {
    const std::string repo = "/2.0/repositories/([^/]+)/([^/]+)";
    add_route({"pull", "GET", repo + "/pullrequests/(\\d+)",
               "/repositories/{workspace}/{repo_slug}/pullrequests/{pull_request_id}",
               [this](const HostRequest&, const Captures& c, httplib::Response& res) {
                 std::lock_guard lock(mu_);
                 auto it = pulls_.find(c[0] + "/" + c[1] + "#" + c[2]);
                 if (it == pulls_.end()) return not_found(res);
                 res.set_content(it->second.json.dump(), "application/json");
               }});
    add_route({"diff", "GET", repo + "/pullrequests/(\\d+)/diff",
               "/repositories/{workspace}/{repo_slug}/pullrequests/{pull_request_id}/diff",
               [this](const HostRequest&, const Captures& c, httplib::Response& res) {
                 std::lock_guard lock(mu_);
                 auto it = pulls_.find(c[0] + "/" + c[1] + "#" + c[2]);
                 if (it == pulls_.end()) return not_found(res);
                 res.set_content(it->second.diff, "text/plain");
               }});
    add_route({"statuses", "GET", repo + "/commit/([^/]+)/statuses",
               "/repositories/{workspace}/{repo_slug}/commit/{commit}/statuses",
               [this](const HostRequest&, const Captures& c, httplib::Response& res) {
                 std::lock_guard lock(mu_);
                 auto it = statuses_.find(c[0] + "/" + c[1] + "@" + c[2]);
                 Json values = it == statuses_.end() ? Json::array() : it->second;
                 res.set_content(Json{{"pagelen", 50}, {"values", values}, {"page", 1}}.dump(),
                                 "application/json");
               }});
    add_route({"src", "GET", repo + "/src/([^/]+)/(.+)",
               "/repositories/{workspace}/{repo_slug}/src/{commit}/{path}",
               [this](const HostRequest&, const Captures& c, httplib::Response& res) {
                 std::lock_guard lock(mu_);
                 auto it = files_.find(c[0] + "/" + c[1] + "@" + percent_decode(c[2]) + ":" +
                                       percent_decode(c[3]));
                 if (it == files_.end()) return not_found(res);
                 res.set_content(it->second, "text/plain");
               }});
  }

  // The handlers use this object's state: no request may run once it is gone.
  ~BitbucketServer() override { stop(); }

  std::string api_base() const { return base_url() + "/2.0"; }

  void put_pull(const std::string& repo, uint64_t n, Json pull) {
    std::lock_guard lock(mu_);
    pulls_[repo + "#" + std::to_string(n)].json = std::move(pull);
  }
  // A well-formed pull request into `dest` whose source is at `hash`.
  void put_pull(const std::string& repo, uint64_t n, const std::string& title,
                const std::string& dest, const std::string& hash) {
    put_pull(repo, n,
             Json{{"id", n},
                  {"title", title},
                  {"description", "description"},
                  {"destination", {{"branch", {{"name", dest}}}, {"commit", {{"hash", "d0"}}}}},
                  {"source", {{"branch", {{"name", "feature"}}}, {"commit", {{"hash", hash}}}}}});
  }
  void put_diff(const std::string& repo, uint64_t n, std::string diff) {
    std::lock_guard lock(mu_);
    pulls_[repo + "#" + std::to_string(n)].diff = std::move(diff);
  }
  void put_statuses(const std::string& repo, const std::string& hash, Json values) {
    std::lock_guard lock(mu_);
    statuses_[repo + "@" + hash] = std::move(values);
  }
  void put_file(const std::string& repo, const std::string& ref, const std::string& path,
                std::string bytes) {
    std::lock_guard lock(mu_);
    files_[repo + "@" + ref + ":" + path] = std::move(bytes);
  }

 private:
  struct Pull {
    Json json;
    std::string diff;
  };
  static void not_found(httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"type":"error","error":{"message":"Resource not found"}})",
                    "application/json");
  }

  std::mutex mu_;
  std::map<std::string, Pull> pulls_;
  std::map<std::string, Json> statuses_;
  std::map<std::string, std::string> files_;
};

}  // namespace zentrivo::fakes
