// Fake GitLab REST v4: merge requests, their diffs list (paged with X-Next-Page)
// and raw repository files. Routes match the raw path, so the project must come
// percent-encoded as one segment ("g%2Fp"), as GitLab requires. State set by the
// test persists between calls; faults come from HostServer.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/host_server.hpp"

namespace zentrivo::fakes {

class GitLabServer : public HostServer {
 public:
  using Json = nlohmann::ordered_json;

  // The API root is "{base_url()}/api/v4".
  GitLabServer() {
    const std::string project = "/api/v4/projects/([^/]+)";
    add_route({"mr", "GET", project + "/merge_requests/(\\d+)",
               "/projects/{id}/merge_requests/{merge_request_iid}",
               [this](const HostRequest&, const Captures& c, httplib::Response& res) {
                 std::lock_guard lock(mu_);
                 auto it = mrs_.find(c[0] + "!" + c[1]);
                 if (it == mrs_.end()) return not_found(res);
                 res.set_content(it->second.json.dump(), "application/json");
               }});
    add_route({"diffs", "GET", project + "/merge_requests/(\\d+)/diffs",
               "/projects/{id}/merge_requests/{merge_request_iid}/diffs",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 diffs(req, c, res);
               }});
    add_route({"raw", "GET", project + "/repository/files/([^/]+)/raw",
               "/projects/{id}/repository/files/{file_path}/raw",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 std::lock_guard lock(mu_);
                 auto it = files_.find(c[0] + "@" + req.param("ref") + ":" + c[1]);
                 if (it == files_.end()) {
                   res.status = 404;
                   res.set_content(R"({"message":"404 File Not Found"})", "application/json");
                   return;
                 }
                 res.set_content(it->second, "text/plain");
               }});
  }

  // The handlers use this object's state: no request may run once it is gone.
  ~GitLabServer() override { stop(); }

  std::string api_base() const { return base_url() + "/api/v4"; }

  // `project` as given ("g/p"); the fake only answers its encoded form.
  void put_mr(const std::string& project, uint64_t iid, Json mr) {
    std::lock_guard lock(mu_);
    mrs_[encode(project) + "!" + std::to_string(iid)].json = std::move(mr);
  }
  void put_diffs(const std::string& project, uint64_t iid, std::vector<Json> entries) {
    std::lock_guard lock(mu_);
    mrs_[encode(project) + "!" + std::to_string(iid)].diffs = std::move(entries);
  }
  // From page `page` on, X-Next-Page names the current page again (a stuck cursor).
  void repeat_cursor_from(size_t page) {
    std::lock_guard lock(mu_);
    stuck_from_ = page;
  }
  void put_file(const std::string& project, const std::string& ref, const std::string& path,
                std::string bytes) {
    std::lock_guard lock(mu_);
    files_[encode(project) + "@" + ref + ":" + encode(path)] = std::move(bytes);
  }

 private:
  struct Mr {
    Json json;
    std::vector<Json> diffs;
  };

  // "/" and every other reserved byte as %XX, the form GitLab routes on.
  static std::string encode(const std::string& s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        out += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    return out;
  }
  static void not_found(httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"message":"404 Not found"})", "application/json");
  }

  void diffs(const HostRequest& req, const Captures& c, httplib::Response& res) {
    std::lock_guard lock(mu_);
    auto it = mrs_.find(c[0] + "!" + c[1]);
    if (it == mrs_.end()) return not_found(res);
    size_t per_page = req.param("per_page").empty() ? 20 : std::stoul(req.param("per_page"));
    size_t page = req.param("page").empty() ? 1 : std::stoul(req.param("page"));
    const auto& all = it->second.diffs;
    Json out = Json::array();
    for (size_t i = (page - 1) * per_page; i < all.size() && i < page * per_page; ++i) {
      out.push_back(all[i]);
    }
    res.set_header("X-Page", std::to_string(page));
    std::string next = page * per_page < all.size() ? std::to_string(page + 1) : "";
    if (stuck_from_ && page >= stuck_from_) next = std::to_string(page);
    res.set_header("X-Next-Page", next);
    res.set_content(out.dump(), "application/json");
  }

  std::mutex mu_;
  std::map<std::string, Mr> mrs_;
  std::map<std::string, std::string> files_;
  size_t stuck_from_ = 0;
};

}  // namespace zentrivo::fakes
