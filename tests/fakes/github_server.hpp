// Fake GitHub (REST and GraphQL) speaking the real wire format: pull requests
// (JSON, or the unified diff under the diff media type, 406 when "too large"),
// the Files API, collaborator permissions, check runs, contents (base64, and the
// raw media type for files over 1 MB) and review threads over GraphQL. State set
// by the test persists between calls; faults come from HostServer. Every request
// any instance receives is also kept in `github_request_log()`, which the API
// conformance check reads.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/host_server.hpp"

namespace zentrivo::fakes {

// Every request the GitHub fakes of this process received, in order.
inline std::vector<HostRequest>& github_request_log() {
  static std::vector<HostRequest> log;
  return log;
}
inline std::mutex& github_request_log_mutex() {
  static std::mutex mu;
  return mu;
}

class GitHubServer : public HostServer {
 public:
  using Json = nlohmann::ordered_json;

  GitHubServer() {
    const std::string repo = "/repos/([^/]+)/([^/]+)";
    add_route({"pull", "GET", repo + "/pulls/(\\d+)", "/repos/{owner}/{repo}/pulls/{pull_number}",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 pull(req, c, res);
               }});
    add_route({"files", "GET", repo + "/pulls/(\\d+)/files",
               "/repos/{owner}/{repo}/pulls/{pull_number}/files",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 files(req, c, res);
               }});
    add_route({"permission", "GET", repo + "/collaborators/([^/]+)/permission",
               "/repos/{owner}/{repo}/collaborators/{username}/permission",
               [this](const HostRequest&, const Captures& c, httplib::Response& res) {
                 std::lock_guard lock(mu_);
                 auto it = permissions_.find(key(c) + "@" + percent_decode(c[2]));
                 if (it == permissions_.end()) return not_found(res);
                 res.set_content(Json{{"permission", it->second}, {"role_name", it->second}}.dump(),
                                 "application/json");
               }});
    add_route({"check-runs", "GET", repo + "/commits/([^/]+)/check-runs",
               "/repos/{owner}/{repo}/commits/{ref}/check-runs",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 check_runs(req, c, res);
               }});
    add_route({"contents", "GET", repo + "/contents/(.+)", "/repos/{owner}/{repo}/contents/{path}",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 contents(req, c, res);
               }});
    add_route({"graphql", "POST", "/graphql", "/graphql",
               [this](const HostRequest&, const Captures&, httplib::Response& res) {
                 std::lock_guard lock(mu_);
                 res.set_content(graphql_reply_.dump(), "application/json");
               }});
  }

  // The handlers use this object's state: no request may run once it is gone.
  ~GitHubServer() override { stop(); }

  // ---- state ----
  // The pull request's JSON as GitHub answers it (any shape, for decoding tests).
  void put_pull(const std::string& repo, uint64_t n, Json pull) {
    std::lock_guard lock(mu_);
    pulls_[pr_key(repo, n)].json = std::move(pull);
  }
  // A well-formed pull request.
  void put_pull(const std::string& repo, uint64_t n, const std::string& title,
                const std::string& base, const std::string& head_sha, const std::string& login) {
    put_pull(repo, n,
             Json{{"number", n},
                  {"title", title},
                  {"body", "description"},
                  {"user", {{"login", login}}},
                  {"head", {{"ref", "feature"}, {"sha", head_sha}}},
                  {"base", {{"ref", base}, {"sha", "b0"}}}});
  }
  void put_diff(const std::string& repo, uint64_t n, std::string diff) {
    std::lock_guard lock(mu_);
    pulls_[pr_key(repo, n)].diff = std::move(diff);
  }
  // The diff media type is refused with 406; the Files API serves `files`.
  void put_files(const std::string& repo, uint64_t n, std::vector<Json> files,
                 bool diff_too_large = true) {
    std::lock_guard lock(mu_);
    auto& p = pulls_[pr_key(repo, n)];
    p.files = std::move(files);
    p.diff_too_large = diff_too_large;
  }
  void put_permission(const std::string& repo, const std::string& login, const std::string& perm) {
    std::lock_guard lock(mu_);
    permissions_[repo + "@" + login] = perm;
  }
  // `total` is the reported total_count: the run count with kCountRuns, none at
  // all with kNoTotal.
  static constexpr long kCountRuns = -1;
  static constexpr long kNoTotal = -2;
  void put_check_runs(const std::string& repo, const std::string& sha, std::vector<Json> runs,
                      long total = -1) {
    std::lock_guard lock(mu_);
    checks_[repo + "@" + sha] = {std::move(runs), total};
  }
  void put_file(const std::string& repo, const std::string& ref, const std::string& path,
                std::string bytes) {
    std::lock_guard lock(mu_);
    files_[repo + "@" + ref + ":" + path] = {std::move(bytes), false};
  }
  // Over the contents API's 1 MB limit: JSON without content, raw media type works.
  void put_big_file(const std::string& repo, const std::string& ref, const std::string& path,
                    std::string bytes) {
    std::lock_guard lock(mu_);
    files_[repo + "@" + ref + ":" + path] = {std::move(bytes), true};
  }
  void set_graphql_reply(Json reply) {
    std::lock_guard lock(mu_);
    graphql_reply_ = std::move(reply);
  }

 protected:
  void on_record(const HostRequest& r) override {
    std::lock_guard lock(github_request_log_mutex());
    github_request_log().push_back(r);
  }

 private:
  struct Pull {
    Json json;
    std::optional<std::string> diff;
    std::vector<Json> files;
    bool diff_too_large = false;
  };
  struct Checks {
    std::vector<Json> runs;
    long total = -1;
  };
  struct File {
    std::string bytes;
    bool big = false;
  };

  static std::string key(const Captures& c) { return c[0] + "/" + c[1]; }
  static std::string pr_key(const std::string& repo, uint64_t n) {
    return repo + "#" + std::to_string(n);
  }
  static void not_found(httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"message":"Not Found","documentation_url":"https://docs.github.com"})",
                    "application/json");
  }
  static size_t num(const HostRequest& req, const std::string& name, size_t dflt) {
    auto v = req.param(name);
    return v.empty() ? dflt : std::stoul(v);
  }

  void pull(const HostRequest& req, const Captures& c, httplib::Response& res) {
    std::lock_guard lock(mu_);
    auto it = pulls_.find(key(c) + "#" + c[2]);
    if (it == pulls_.end()) return not_found(res);
    if (req.header("Accept") == "application/vnd.github.diff") {
      if (it->second.diff_too_large || !it->second.diff) {
        res.status = 406;
        res.set_content(
            R"({"message":"Sorry, the diff exceeded the maximum number of files (300).","errors":[{"resource":"PullRequest","field":"diff","code":"too_large"}]})",
            "application/json");
        return;
      }
      res.set_content(*it->second.diff, "text/plain; charset=utf-8");
      return;
    }
    res.set_content(it->second.json.dump(), "application/json");
  }

  void files(const HostRequest& req, const Captures& c, httplib::Response& res) {
    std::lock_guard lock(mu_);
    auto it = pulls_.find(key(c) + "#" + c[2]);
    if (it == pulls_.end()) return not_found(res);
    size_t per_page = num(req, "per_page", 30), page = num(req, "page", 1);
    Json out = Json::array();
    const auto& all = it->second.files;
    for (size_t i = (page - 1) * per_page; i < all.size() && i < page * per_page; ++i) {
      out.push_back(all[i]);
    }
    res.set_content(out.dump(), "application/json");
  }

  void check_runs(const HostRequest& req, const Captures& c, httplib::Response& res) {
    std::lock_guard lock(mu_);
    auto it = checks_.find(key(c) + "@" + percent_decode(c[2]));
    Checks none;
    const Checks& ch = it == checks_.end() ? none : it->second;
    size_t per_page = num(req, "per_page", 30), page = num(req, "page", 1);
    Json runs = Json::array();
    for (size_t i = (page - 1) * per_page; i < ch.runs.size() && i < page * per_page; ++i) {
      runs.push_back(ch.runs[i]);
    }
    Json reply{{"check_runs", runs}};
    if (ch.total != kNoTotal) {
      reply["total_count"] = ch.total == kCountRuns ? static_cast<long>(ch.runs.size()) : ch.total;
    }
    res.set_content(reply.dump(), "application/json");
  }

  void contents(const HostRequest& req, const Captures& c, httplib::Response& res) {
    std::lock_guard lock(mu_);
    std::string path = percent_decode(c[2]);
    auto it = files_.find(key(c) + "@" + req.param("ref") + ":" + path);
    if (it == files_.end()) return not_found(res);
    const File& f = it->second;
    if (req.header("Accept") == "application/vnd.github.raw+json") {
      res.set_content(f.bytes, "application/vnd.github.raw+json");
      return;
    }
    Json j{{"type", "file"}, {"path", path}, {"size", f.bytes.size()}};
    if (f.big) {
      j["encoding"] = "none";
      j["content"] = "";
    } else {
      j["encoding"] = "base64";
      j["content"] = wrapped_base64(f.bytes);
    }
    res.set_content(j.dump(), "application/json");
  }

  // Base64 with a line feed every 60 characters, as the contents API sends it.
  static std::string wrapped_base64(const std::string& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string plain;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
      uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
      for (int s = 18; s >= 0; s -= 6) plain.push_back(kAlphabet[(v >> s) & 63]);
    }
    if (i < bytes.size()) {
      uint32_t v = uint8_t(bytes[i]) << 16;
      if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
      plain.push_back(kAlphabet[(v >> 18) & 63]);
      plain.push_back(kAlphabet[(v >> 12) & 63]);
      plain.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
      plain.push_back('=');
    }
    std::string out;
    for (size_t k = 0; k < plain.size(); k += 60) out += plain.substr(k, 60) + "\n";
    return out;
  }

  std::mutex mu_;
  std::map<std::string, Pull> pulls_;
  std::map<std::string, std::string> permissions_;
  std::map<std::string, Checks> checks_;
  std::map<std::string, File> files_;
  Json graphql_reply_ = Json{{"data", nullptr}};
};

}  // namespace zentrivo::fakes
