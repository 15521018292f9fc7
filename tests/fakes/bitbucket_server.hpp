// Fake Bitbucket Cloud 2.0: pull requests, their diff, commit statuses, repository
// source at a ref (one plain segment: an encoded "/" is not decoded), and the pull
// requests' comments (listed in pages chained by `next`, posted, edited, deleted),
// written as the account GET /user names. The API root is "{base_url()}/2.0";
// tests put it in the Config field in-process. State (comments included) persists
// between calls, so several posting runs can be played against one fake and its
// final state checked; faults come from HostServer, plus `fail_nth` for the n-th
// request of a route. A comment longer than kMaxCommentChars is refused with
// Bitbucket's error shape.
//
//   bb.add_comment("ws/repo", 3, "text", fakes::BitbucketServer::account("mallory"));
//   bb.fail_nth("comment_post", 2, fakes::Fault::drop());
//   ... post ...
//   for (auto& c : bb.live_comments("ws/repo", 3)) ...
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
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
                 auto it = files_.find(c[0] + "/" + c[1] + "@" + plain_segment(c[2]) + ":" +
                                       percent_decode(c[3]));
                 if (it == files_.end()) return not_found(res);
                 res.set_content(it->second, "text/plain");
               }});
    const std::string comments = repo + "/pullrequests/(\\d+)/comments";
    const std::string comments_api =
        "/repositories/{workspace}/{repo_slug}/pullrequests/{pull_request_id}/comments";
    add_route({"comments", "GET", comments, comments_api,
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 list_comments(req, c, res);
               }});
    add_route({"comment_post", "POST", comments, comments_api,
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 post_comment(req, c, res);
               }});
    add_route({"comment_put", "PUT", comments + "/(\\d+)", comments_api + "/{comment_id}",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 edit_comment(req, c, res, false);
               }});
    add_route({"comment_delete", "DELETE", comments + "/(\\d+)", comments_api + "/{comment_id}",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 edit_comment(req, c, res, true);
               }});
    add_route({"user", "GET", "/2.0/user", "/user",
               [this](const HostRequest& req, const Captures&, httplib::Response& res) {
                 if (req.header("Authorization").empty()) return unauthorized(res);
                 std::lock_guard lock(mu_);
                 res.set_content(me_.dump(), "application/json");
               }});
  }

  // The handlers use this object's state: no request may run once it is gone.
  ~BitbucketServer() override { stop(); }

  std::string api_base() const { return base_url() + "/2.0"; }

  // The longest comment text the fake takes, in characters. Bitbucket Cloud
  // documents no limit; this is the one the program keeps to, so a text over it is
  // what the fake must never receive.
  static constexpr size_t kMaxCommentChars = 32768;

  void put_pull(const std::string& repo, uint64_t n, Json pull) {
    std::lock_guard lock(mu_);
    pulls_[repo + "#" + std::to_string(n)].json = std::move(pull);
  }
  // A well-formed pull request into `dest`, whose head is at `dest_hash`, from a
  // source at `hash`.
  void put_pull(const std::string& repo, uint64_t n, const std::string& title,
                const std::string& dest, const std::string& hash,
                const std::string& dest_hash = "d0") {
    put_pull(
        repo, n,
        Json{{"id", n},
             {"title", title},
             {"description", "description"},
             {"destination", {{"branch", {{"name", dest}}}, {"commit", {{"hash", dest_hash}}}}},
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

  // ---- comments ----

  // An account as Bitbucket writes a comment's `user` and answers GET /user.
  static Json account(const std::string& name) {
    return Json{{"display_name", name},
                {"type", "user"},
                {"uuid", "{" + name + "-uuid}"},
                {"account_id", name + "-account"},
                {"nickname", name}};
  }

  struct StoredComment {
    uint64_t id = 0;
    std::string pull;  // "ws/repo#3"
    std::string raw;
    Json user;
    std::optional<std::string> path;  // inline comments only
    std::optional<uint64_t> line;
    bool deleted = false;
    int edits = 0;
    // Counted where a page is cut, then left out of it: a page holds fewer than it
    // asked for and still has a `next`.
    bool hidden = false;
  };

  // The account the credential belongs to: the author of every write, and the
  // answer of GET /user.
  void set_me(Json user) {
    std::lock_guard lock(mu_);
    me_ = std::move(user);
  }
  Json me() const {
    std::lock_guard lock(mu_);
    return me_;
  }
  // The most comments on one page, whatever `pagelen` asks (Bitbucket's cap is 100).
  void set_max_page_size(size_t n) {
    std::lock_guard lock(mu_);
    max_page_ = n;
  }
  // A comment written by `user` (top-level, or inline on path:line); returns its id.
  uint64_t add_comment(const std::string& repo, uint64_t n, const std::string& raw, Json user,
                       std::optional<std::string> path = std::nullopt, uint64_t line = 0) {
    std::lock_guard lock(mu_);
    StoredComment c{next_id_++, repo + "#" + std::to_string(n),
                    raw,        std::move(user),
                    path,       path ? std::optional<uint64_t>(line) : std::nullopt};
    comments_.push_back(c);
    return c.id;
  }
  // As Bitbucket keeps a deleted comment: still listed, marked `deleted`.
  void mark_deleted(uint64_t id) {
    std::lock_guard lock(mu_);
    for (auto& c : comments_) {
      if (c.id == id) c.deleted = true;
    }
  }
  // Comments are paged `n` a page whatever `pagelen` asks, more than asked too (0: as
  // asked, up to the most a page holds).
  void set_page_size(size_t n) {
    std::lock_guard lock(mu_);
    page_size_ = n;
  }
  // From page `page` on, `next` names that page again (a stuck cursor).
  void repeat_next_from(size_t page) {
    std::lock_guard lock(mu_);
    repeat_from_ = page;
  }
  // Comment `id` is cut into its page but left out of it.
  void hide_comment(uint64_t id) {
    std::lock_guard lock(mu_);
    for (auto& c : comments_) {
      if (c.id == id) c.hidden = true;
    }
  }
  // Forgets deleted comments, so repeated runs (a benchmark) list the same pages.
  void purge_deleted() {
    std::lock_guard lock(mu_);
    std::erase_if(comments_, [](const StoredComment& c) { return c.deleted; });
  }
  // Every comment of the pull request, deleted ones included, oldest first.
  std::vector<StoredComment> comments(const std::string& repo, uint64_t n) const {
    std::lock_guard lock(mu_);
    std::vector<StoredComment> out;
    for (const auto& c : comments_) {
      if (c.pull == repo + "#" + std::to_string(n)) out.push_back(c);
    }
    return out;
  }
  std::vector<StoredComment> live_comments(const std::string& repo, uint64_t n) const {
    auto all = comments(repo, n);
    std::erase_if(all, [](const StoredComment& c) { return c.deleted; });
    return all;
  }
  std::optional<StoredComment> comment(uint64_t id) const {
    std::lock_guard lock(mu_);
    for (const auto& c : comments_) {
      if (c.id == id) return c;
    }
    return std::nullopt;
  }

  // The n-th request to `route` from now on (1 is the next one) gets `fault`.
  void fail_nth(const std::string& route, size_t n, Fault fault) {
    if (n <= 1) return fail(route, std::move(fault));
    std::lock_guard lock(fault_mu_);
    nth_[route] = {n - 1, std::move(fault)};
  }

 protected:
  // The fault of the current request is chosen before this runs, so a fault queued
  // here answers the route's next request.
  void on_record(const HostRequest& req) override {
    std::optional<Fault> due;
    {
      std::lock_guard lock(fault_mu_);
      auto it = nth_.find(req.route);
      if (it == nth_.end() || --it->second.first > 0) return;
      due = std::move(it->second.second);
      nth_.erase(it);
    }
    fail(req.route, std::move(*due));
  }

 private:
  struct Pull {
    Json json;
    std::string diff;
  };
  static void unauthorized(httplib::Response& res) {
    res.status = 401;
    res.set_content(R"({"type":"error","error":{"message":"Unauthorized"}})", "application/json");
  }
  static void bad_request(httplib::Response& res, const std::string& why) {
    res.status = 400;
    res.set_content(Json{{"type", "error"}, {"error", {{"message", why}}}}.dump(),
                    "application/json");
  }

  // 400 with the field's error, as Bitbucket answers a field it does not take.
  static bool too_long(const Json& body, httplib::Response& res) {
    if (body_chars(body["content"]["raw"].get<std::string>()) <= kMaxCommentChars) return false;
    res.status = 400;
    res.set_content(Json{{"type", "error"},
                         {"error",
                          {{"message", "Bad request"},
                           {"fields",
                            {{"content.raw",
                              Json::array({"Ensure this field has no more than " +
                                           std::to_string(kMaxCommentChars) + " characters."})}}}}}}
                        .dump(),
                    "application/json");
    return true;
  }

  static bool has_raw(const Json& body) {
    return body.is_object() && body.contains("content") && body["content"].is_object() &&
           body["content"].contains("raw") && body["content"]["raw"].is_string();
  }

  Json comment_json(const StoredComment& c) const {
    const std::string repo = c.pull.substr(0, c.pull.find('#'));
    const std::string n = c.pull.substr(c.pull.find('#') + 1);
    Json j{{"id", c.id},
           {"type", "pullrequest_comment"},
           {"content", {{"type", "rendered"}, {"raw", c.raw}, {"markup", "markdown"}}},
           {"user", c.user},
           {"deleted", c.deleted},
           {"links",
            {{"self",
              {{"href", api_base() + "/repositories/" + repo + "/pullrequests/" + n + "/comments/" +
                            std::to_string(c.id)}}},
             {"html",
              {{"href", "https://bitbucket.org/" + repo + "/pull-requests/" + n +
                            "/_/diff#comment-" + std::to_string(c.id)}}}}}};
    if (c.path) j["inline"] = Json{{"from", nullptr}, {"to", *c.line}, {"path", *c.path}};
    return j;
  }

  void list_comments(const HostRequest& req, const Captures& c, httplib::Response& res) {
    if (req.header("Authorization").empty()) return unauthorized(res);
    std::lock_guard lock(mu_);
    const std::string pull = c[0] + "/" + c[1] + "#" + c[2];
    if (!pulls_.count(pull)) return not_found(res);
    size_t pagelen = req.param("pagelen").empty() ? 10 : std::stoul(req.param("pagelen"));
    pagelen = std::max<size_t>(1, std::min(pagelen, max_page_));
    if (page_size_) pagelen = page_size_;
    size_t page = req.param("page").empty() ? 1 : std::stoul(req.param("page"));
    std::vector<const StoredComment*> mine;
    for (const auto& s : comments_) {
      if (s.pull == pull) mine.push_back(&s);
    }
    Json values = Json::array();
    for (size_t i = (page - 1) * pagelen; i < mine.size() && i < page * pagelen; ++i) {
      if (!mine[i]->hidden) values.push_back(comment_json(*mine[i]));
    }
    Json out{{"pagelen", pagelen}, {"size", mine.size()}, {"values", values}, {"page", page}};
    if (page * pagelen < mine.size() || (repeat_from_ && page >= repeat_from_)) {
      const size_t next = repeat_from_ && page >= repeat_from_ ? page : page + 1;
      out["next"] = base_url() + req.raw_path + "?pagelen=" + std::to_string(pagelen) +
                    "&page=" + std::to_string(next);
    }
    res.set_content(out.dump(), "application/json");
  }

  void post_comment(const HostRequest& req, const Captures& c, httplib::Response& res) {
    if (req.header("Authorization").empty()) return unauthorized(res);
    std::lock_guard lock(mu_);
    const std::string pull = c[0] + "/" + c[1] + "#" + c[2];
    if (!pulls_.count(pull)) return not_found(res);
    Json body = Json::parse(req.body, nullptr, false);
    if (!has_raw(body)) return bad_request(res, "content.raw is required");
    if (too_long(body, res)) return;
    StoredComment s{next_id_++, pull, body["content"]["raw"].get<std::string>(), me_};
    if (body.contains("inline")) {
      const Json& in = body["inline"];
      if (!in.contains("path") || !in["path"].is_string() || !in.contains("to") ||
          !in["to"].is_number_unsigned()) {
        return bad_request(res, "inline needs path and to");
      }
      s.path = in["path"].get<std::string>();
      s.line = in["to"].get<uint64_t>();
    }
    comments_.push_back(s);
    res.status = 201;
    res.set_content(comment_json(s).dump(), "application/json");
  }

  // PUT a new text, or DELETE.
  void edit_comment(const HostRequest& req, const Captures& c, httplib::Response& res,
                    bool remove) {
    if (req.header("Authorization").empty()) return unauthorized(res);
    std::lock_guard lock(mu_);
    const std::string pull = c[0] + "/" + c[1] + "#" + c[2];
    auto it = std::find_if(comments_.begin(), comments_.end(), [&](const StoredComment& s) {
      return s.pull == pull && std::to_string(s.id) == c[3] && !s.deleted;
    });
    if (it == comments_.end()) return not_found(res);
    if (remove) {
      it->deleted = true;
      res.status = 204;
      return;
    }
    Json body = Json::parse(req.body, nullptr, false);
    if (!has_raw(body)) return bad_request(res, "content.raw is required");
    if (too_long(body, res)) return;
    it->raw = body["content"]["raw"].get<std::string>();
    ++it->edits;
    res.set_content(comment_json(*it).dump(), "application/json");
  }

  // The ref of ".../src/{ref}/{path}" as Bitbucket Cloud takes it: one plain segment.
  // An encoded "/" stays "%2F", so a branch whose name holds "/" is found neither
  // raw (its first part would be the ref) nor encoded.
  static std::string plain_segment(const std::string& s) {
    std::string out;
    size_t from = 0;
    for (size_t at = s.find('%'); at != std::string::npos; at = s.find('%', at + 1)) {
      if (s.compare(at, 3, "%2F") != 0 && s.compare(at, 3, "%2f") != 0) continue;
      out += percent_decode(s.substr(from, at - from)) + s.substr(at, 3);
      from = at + 3;
    }
    return out + percent_decode(s.substr(from));
  }
  static void not_found(httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"type":"error","error":{"message":"Resource not found"}})",
                    "application/json");
  }

  mutable std::mutex mu_;
  std::map<std::string, Pull> pulls_;
  std::vector<StoredComment> comments_;
  uint64_t next_id_ = 101;
  size_t max_page_ = 100;
  size_t page_size_ = 0;
  size_t repeat_from_ = 0;
  Json me_ = account("quorbel-bot");
  std::mutex fault_mu_;
  std::map<std::string, std::pair<size_t, Fault>> nth_;
  std::map<std::string, Json> statuses_;
  std::map<std::string, std::string> files_;
};

}  // namespace zentrivo::fakes
