// Fake GitHub (REST and GraphQL) speaking the real wire format: pull requests
// (JSON, or the unified diff under the diff media type, 406 when "too large"),
// the Files API, collaborator permissions, check runs, contents (base64, and the
// raw media type for files over 1 MB), and a stateful review side: reviews and
// single review comments open threads, GraphQL lists the threads (by cursor,
// with each first comment's author, the last comment and who resolved the thread,
// which an App's token never learns; a thread's comments by its node id, newest page
// first), resolves and reopens them, replies in them and names the viewer; review comments can be
// edited and deleted; issue comments are listed by page, created and edited. Accounts read
// as GitHub writes them: an App's bot is "NAME[bot]" of type "Bot" in REST and in the
// viewer (a User there, as GraphQL types it), and "NAME" of __typename "Bot" as a GraphQL
// author; a person is "NAME" of kind "User" everywhere. A body longer than
// GitHub takes (65,536 characters) is refused as GitHub refuses it. Everything written is kept
// (with its author) between runs until the fake is destroyed. Faults come from HostServer, and
// `fail_on` aims one at the Nth request of a route or of one GraphQL operation. It
// serves at its root as api.github.com does, or laid out as GitHub Enterprise Server
// is. Every request any instance receives is also kept in `github_request_log()`,
// which the API conformance check reads.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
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

  // Enterprise Server serves REST under "/api/v3" but GraphQL at "/api/graphql",
  // beside it rather than under it.
  enum class Layout { Public, Enterprise };

  explicit GitHubServer(Layout layout = Layout::Public)
      : rest_prefix_(layout == Layout::Enterprise ? "/api/v3" : ""),
        graphql_path_(layout == Layout::Enterprise ? "/api/graphql" : "/graphql") {
    const std::string repo = rest_prefix_ + "/repos/([^/]+)/([^/]+)";
    add({"pull", "GET", repo + "/pulls/(\\d+)", "/repos/{owner}/{repo}/pulls/{pull_number}",
         [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
           pull(req, c, res);
         }});
    add({"files", "GET", repo + "/pulls/(\\d+)/files",
         "/repos/{owner}/{repo}/pulls/{pull_number}/files",
         [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
           files(req, c, res);
         }});
    add({"permission", "GET", repo + "/collaborators/([^/]+)/permission",
         "/repos/{owner}/{repo}/collaborators/{username}/permission",
         [this](const HostRequest&, const Captures& c, httplib::Response& res) {
           std::lock_guard lock(mu_);
           auto it = permissions_.find(key(c) + "@" + percent_decode(c[2]));
           if (it == permissions_.end()) return not_found(res);
           res.set_content(Json{{"permission", it->second}, {"role_name", it->second}}.dump(),
                           "application/json");
         }});
    add({"check-runs", "GET", repo + "/commits/([^/]+)/check-runs",
         "/repos/{owner}/{repo}/commits/{ref}/check-runs",
         [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
           check_runs(req, c, res);
         }});
    add({"contents", "GET", repo + "/contents/(.+)", "/repos/{owner}/{repo}/contents/{path}",
         [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
           contents(req, c, res);
         }});
    using Self = GitHubServer;
    add("graphql", "POST", graphql_path_, "/graphql", &Self::graphql);
    add("reviews", "POST", repo + "/pulls/(\\d+)/reviews",
        "/repos/{owner}/{repo}/pulls/{pull_number}/reviews", &Self::post_review);
    add("review-comment", "POST", repo + "/pulls/(\\d+)/comments",
        "/repos/{owner}/{repo}/pulls/{pull_number}/comments", &Self::post_review_comment);
    add("delete-review-comment", "DELETE", repo + "/pulls/comments/(\\d+)",
        "/repos/{owner}/{repo}/pulls/comments/{comment_id}", &Self::delete_review_comment);
    add("update-review-comment", "PATCH", repo + "/pulls/comments/(\\d+)",
        "/repos/{owner}/{repo}/pulls/comments/{comment_id}", &Self::update_review_comment);
    add("issue-comments", "GET", repo + "/issues/(\\d+)/comments",
        "/repos/{owner}/{repo}/issues/{issue_number}/comments", &Self::list_issue_comments);
    add("post-issue-comment", "POST", repo + "/issues/(\\d+)/comments",
        "/repos/{owner}/{repo}/issues/{issue_number}/comments", &Self::post_issue_comment);
    add("update-issue-comment", "PATCH", repo + "/issues/comments/(\\d+)",
        "/repos/{owner}/{repo}/issues/comments/{comment_id}", &Self::update_issue_comment);
  }

  // The handlers use this object's state: no request may run once it is gone.
  ~GitHubServer() override { stop(); }

  // GitHub refuses an issue comment, a review, a review comment or a reply whose
  // body is longer than this many characters.
  static constexpr size_t kMaxBodyChars = 65536;

  // The GH_API_BASE that reaches this fake's REST API.
  std::string api_base() const { return base_url() + rest_prefix_; }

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
  // Every GraphQL request gets this reply instead of the stateful answer.
  void set_graphql_reply(Json reply) {
    std::lock_guard lock(mu_);
    graphql_reply_ = std::move(reply);
  }

  // ---- review side: threads, reviews, issue comments ----
  // An author is kept as its REST login: a bot's ends in "[bot]".
  struct ReviewComment {
    uint64_t id = 0;
    std::string body;
    std::string author;
    std::string commit;  // the commit it was written on (originalCommit)
  };
  struct Thread {
    std::string id;
    bool resolved = false;
    std::string path;
    std::optional<uint64_t> line;
    std::optional<uint64_t> start_line;
    std::vector<ReviewComment> comments;
    std::optional<std::string> resolved_by;  // login of whoever resolved it (resolvedBy)
    // Counted where a page is cut, then left out of it: a thread the token may not
    // see, so a page holds fewer than it asked for and still has a next one.
    bool hidden = false;
  };
  struct Review {
    uint64_t id = 0;
    std::string body;
    std::string commit;
    std::string event;
    std::string author;
    size_t comments = 0;
  };
  struct IssueComment {
    std::optional<uint64_t> id;  // absent only in hand-made broken answers
    std::optional<std::string> body;
    std::string author;
    // Counted where a page is cut, then left out of it (a comment the token may
    // not see): a page holds fewer than it asked for and still has a next one.
    bool hidden = false;
  };

  // The name of the account every token acts as (GraphQL viewer, author of what is
  // written).
  void set_login(std::string login) {
    std::lock_guard lock(mu_);
    login_ = std::move(login);
  }
  // The token is a GitHub App's (a GitHub Actions token among them): its account is
  // the App's bot, and GraphQL types a thread's resolvedBy as a User, so what the App
  // resolves reads back null.
  void set_app(bool app) {
    std::lock_guard lock(mu_);
    app_ = app;
  }
  // The account the token acts as, as an author is kept: "NAME[bot]" for an App's.
  std::string account() const {
    std::lock_guard lock(mu_);
    return self();
  }
  // A thread as someone left it; its first comment's id and the thread id are
  // assigned when absent. Returns the thread id.
  std::string add_thread(const std::string& repo, uint64_t n, Thread t) {
    std::lock_guard lock(mu_);
    if (t.id.empty()) t.id = "PRRT_" + std::to_string(next_id_++);
    for (auto& c : t.comments) {
      if (c.id == 0) c.id = next_id_++;
    }
    threads_[pr_key(repo, n)].push_back(t);
    return t.id;
  }
  // `login` answers in the thread, as a person does on the pull request's page.
  void add_reply(const std::string& id, const std::string& login, const std::string& body) {
    std::lock_guard lock(mu_);
    if (Thread* t = thread_by_id(id)) t->comments.push_back({next_id_++, body, login, ""});
  }
  // Someone with rights edits the thread's `index`th comment in place, as a
  // maintainer may edit anyone's; its author stays.
  void edit_comment(const std::string& id, size_t index, const std::string& body) {
    std::lock_guard lock(mu_);
    if (Thread* t = thread_by_id(id)) t->comments.at(index).body = body;
  }
  // `login` resolves the thread, as a person does on the pull request's page (an
  // App's bot, "NAME[bot]", is read back as no resolver).
  void resolve_thread(const std::string& id, const std::string& login) {
    std::lock_guard lock(mu_);
    if (Thread* t = thread_by_id(id)) {
      t->resolved = true;
      t->resolved_by = login;
    }
  }
  std::vector<Thread> threads(const std::string& repo, uint64_t n) const {
    std::lock_guard lock(mu_);
    auto it = threads_.find(pr_key(repo, n));
    return it == threads_.end() ? std::vector<Thread>{} : it->second;
  }
  std::vector<Review> reviews(const std::string& repo, uint64_t n) const {
    std::lock_guard lock(mu_);
    auto it = reviews_.find(pr_key(repo, n));
    return it == reviews_.end() ? std::vector<Review>{} : it->second;
  }
  // A new commit moved code: threads on `path` at or below `from` move by `delta`
  // lines, as GitHub re-anchors them.
  void shift_lines(const std::string& repo, uint64_t n, const std::string& path, uint64_t from,
                   int64_t delta) {
    std::lock_guard lock(mu_);
    for (auto& t : threads_[pr_key(repo, n)]) {
      if (t.path == path && t.line && *t.line >= from) {
        t.line = static_cast<uint64_t>(static_cast<int64_t>(*t.line) + delta);
      }
    }
  }
  // GitHub answers 422 to a review or comment on this line (not part of the diff).
  void refuse_line(const std::string& repo, uint64_t n, const std::string& path, uint64_t line) {
    std::lock_guard lock(mu_);
    refused_lines_.insert(pr_key(repo, n) + ":" + path + ":" + std::to_string(line));
  }
  uint64_t add_issue_comment(const std::string& repo, uint64_t n, const std::string& author,
                             const std::string& body) {
    std::lock_guard lock(mu_);
    uint64_t id = next_id_++;
    issue_comments_[pr_key(repo, n)].push_back({id, body, author});
    return id;
  }
  void add_issue_comment(const std::string& repo, uint64_t n, IssueComment c) {
    std::lock_guard lock(mu_);
    issue_comments_[pr_key(repo, n)].push_back(std::move(c));
  }
  // Issue comment `id` becomes one the token may not see.
  void hide_issue_comment(const std::string& repo, uint64_t n, uint64_t id) {
    std::lock_guard lock(mu_);
    for (auto& c : issue_comments_[pr_key(repo, n)]) {
      if (c.id == id) c.hidden = true;
    }
  }
  // Thread `id` becomes one the token may not see.
  void hide_thread(const std::string& id) {
    std::lock_guard lock(mu_);
    if (Thread* t = thread_by_id(id)) t->hidden = true;
  }
  // Its only comment deleted, thread `id` is gone; a cursor past it still holds.
  void remove_thread(const std::string& id) {
    std::lock_guard lock(mu_);
    for (auto& [pr, list] : threads_)
      std::erase_if(list, [&](const Thread& t) { return t.id == id; });
  }
  // The issue comments and review threads are paged `n` a page, whatever a request
  // asks for (0: as asked).
  void set_page_size(size_t n) {
    std::lock_guard lock(mu_);
    page_size_ = n;
  }
  // From page `page` on, the issue comments' Link and the threads' endCursor name
  // that page again as the next one (a stuck cursor).
  void repeat_next_from(size_t page) {
    std::lock_guard lock(mu_);
    repeat_from_ = page;
  }
  // Its author deletes issue comment `id`: the comments after it move up a place.
  void remove_issue_comment(const std::string& repo, uint64_t n, uint64_t id) {
    std::lock_guard lock(mu_);
    std::erase_if(issue_comments_[pr_key(repo, n)],
                  [&](const IssueComment& c) { return c.id == id; });
  }
  std::vector<IssueComment> issue_comments(const std::string& repo, uint64_t n) const {
    std::lock_guard lock(mu_);
    auto it = issue_comments_.find(pr_key(repo, n));
    return it == issue_comments_.end() ? std::vector<IssueComment>{} : it->second;
  }
  static std::string html_url(const std::string& repo, uint64_t n, uint64_t id) {
    return "https://github.example/" + repo + "/pull/" + std::to_string(n) + "#issuecomment-" +
           std::to_string(id);
  }

  // The `nth` request from now (1 = the next one) to `route` gets `fault`. Besides
  // the route names, "graphql:viewer", "graphql:reviewThreads", "graphql:node",
  // "graphql:resolveReviewThread", "graphql:unresolveReviewThread" and
  // "graphql:addPullRequestReviewThreadReply" count the GraphQL operations one by one.
  void fail_on(const std::string& route, size_t nth, Fault fault) {
    std::lock_guard lock(mu_);
    aimed_[route][seen_[route] + nth] = std::move(fault);
  }
  // Every request to `route` (a name as fail_on takes it) not aimed at otherwise
  // gets `fault`; a Fault::pages answers each with its next page.
  void fail_every(const std::string& route, Fault fault) {
    std::lock_guard lock(mu_);
    every_[route] = std::move(fault);
  }

 protected:
  // Logged with the path api.github.com would have, which is what the conformance
  // check looks up; routing has already checked the layout's own path.
  void on_record(const HostRequest& r) override {
    HostRequest as_public = r;
    if (r.route == "graphql") {
      as_public.raw_path = "/graphql";
    } else if (!r.route.empty()) {
      as_public.raw_path.erase(0, rest_prefix_.size());
    }
    std::lock_guard lock(github_request_log_mutex());
    github_request_log().push_back(std::move(as_public));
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
  // GitHub's Link header of a listing of `total` items read `per_page` a page:
  // rel="next" while a page follows, and rel="last".
  void link_pages(const HostRequest& req, httplib::Response& res, size_t total, size_t per_page,
                  size_t page) const {
    const size_t last = std::max<size_t>(1, (total + per_page - 1) / per_page);
    if (last <= 1) return;
    auto at = [&](size_t p) {
      return "<" + base_url() + req.raw_path + "?per_page=" + std::to_string(per_page) +
             "&page=" + std::to_string(p) + ">";
    };
    std::string link;
    if (repeat_from_ && page >= repeat_from_) {
      link += at(page) + "; rel=\"next\", ";
    } else if (page < last) {
      link += at(page + 1) + "; rel=\"next\", ";
    }
    link += at(last) + "; rel=\"last\"";
    res.set_header("Link", link);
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
    link_pages(req, res, all.size(), per_page, page);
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
    link_pages(req, res, ch.runs.size(), per_page, page);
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

  // Counts the request and answers it with a fault aimed at it; true when it did.
  bool aimed_fault(const std::string& name, httplib::Response& res) {
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mu_);
      size_t n = ++seen_[name];
      auto& aimed = aimed_[name];
      if (auto it = aimed.find(n); it != aimed.end()) {
        fault = std::move(it->second);
        aimed.erase(it);
      } else if (auto every = every_.find(name); every != every_.end()) {
        fault = every->second;
      }
    }
    if (!fault) return false;
    if (fault->kind == Fault::Kind::Drop) {
      res.set_content_provider(1000, "application/json",
                               [](size_t, size_t, httplib::DataSink&) { return false; });
    } else if (fault->kind == Fault::Kind::Pages) {
      answer_page(res, fault->page(++*fault->pages_given));
    } else {
      res.status = fault->status;
      res.set_content(fault->body, fault->content_type);
    }
    return true;
  }

  using Member = void (GitHubServer::*)(const HostRequest&, const Captures&, httplib::Response&);
  void add(std::string name, std::string method, std::string pattern, std::string api_template,
           Member handler) {
    add({std::move(name), std::move(method), std::move(pattern), std::move(api_template),
         [this, handler](const HostRequest& req, const Captures& c, httplib::Response& res) {
           (this->*handler)(req, c, res);
         }});
  }
  void add(Route r) {
    r.handler = [this, name = r.name, inner = std::move(r.handler)](
                    const HostRequest& req, const Captures& c, httplib::Response& res) {
      if (!aimed_fault(name, res)) inner(req, c, res);
    };
    add_route(std::move(r));
  }

  static void unprocessable(httplib::Response& res, const std::string& why) {
    res.status = 422;
    res.set_content(Json{{"message", "Unprocessable Entity"},
                         {"errors", Json::array({why})},
                         {"documentation_url", "https://docs.github.com/rest"},
                         {"status", "422"}}
                        .dump(),
                    "application/json");
  }
  static bool too_long(const std::string& body) { return body_chars(body) > kMaxBodyChars; }
  static std::string too_long_message(std::string_view field) {
    return std::string(field) + " is too long (maximum is " + std::to_string(kMaxBodyChars) +
           " characters)";
  }
  // 422 as GitHub answers a write of one comment whose body is too long.
  static void body_too_long(httplib::Response& res, const std::string& resource,
                            const std::string& docs) {
    res.status = 422;
    res.set_content(Json{{"message", "Validation Failed"},
                         {"errors", Json::array({Json{{"resource", resource},
                                                      {"code", "custom"},
                                                      {"field", "body"},
                                                      {"message", too_long_message("body")}}})},
                         {"documentation_url", "https://docs.github.com/rest/" + docs},
                         {"status", "422"}}
                        .dump(),
                    "application/json");
  }
  static Json parse_body(const HostRequest& req) { return Json::parse(req.body, nullptr, false); }

  static constexpr std::string_view kBotSuffix = "[bot]";
  static bool is_bot(const std::string& author) { return author.ends_with(kBotSuffix); }
  // The token's account as an author is kept (mu_ held).
  std::string self() const { return app_ ? login_ + std::string(kBotSuffix) : login_; }
  // A REST `user`: the login as kept, and its type.
  static Json user_json(const std::string& author) {
    return {{"login", author}, {"type", is_bot(author) ? "Bot" : "User"}};
  }
  // A GraphQL `Actor`: a bot's login without "[bot]"; its type when the query asks.
  static Json actor_json(const std::string& author, bool typed) {
    Json j = Json::object();
    if (typed) j["__typename"] = is_bot(author) ? "Bot" : "User";
    j["login"] = is_bot(author) ? author.substr(0, author.size() - kBotSuffix.size()) : author;
    return j;
  }
  static std::optional<uint64_t> u64(const Json& j, const char* key) {
    if (!j.is_object() || !j.contains(key) || !j[key].is_number_unsigned()) return std::nullopt;
    return j[key].get<uint64_t>();
  }
  static std::string str(const Json& j, const char* key) {
    if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return "";
    return j[key].get<std::string>();
  }
  bool refused(const std::string& pr, const std::string& path, uint64_t line) const {
    return refused_lines_.count(pr + ":" + path + ":" + std::to_string(line)) > 0;
  }
  // A review comment as GitHub opens a thread with it (mu_ held).
  Thread new_thread(const Json& c, const std::string& commit) {
    Thread t;
    t.id = "PRRT_" + std::to_string(next_id_++);
    t.path = str(c, "path");
    t.line = u64(c, "line");
    t.start_line = u64(c, "start_line");
    t.comments.push_back({next_id_++, str(c, "body"), self(), commit});
    return t;
  }

  void post_review(const HostRequest& req, const Captures& c, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const std::string pr = key(c) + "#" + c[2];
    Json b = parse_body(req);
    if (!b.is_object()) return unprocessable(res, "Problems parsing JSON");
    Json comments = b.contains("comments") ? b["comments"] : Json::array();
    if (too_long(str(b, "body"))) return unprocessable(res, too_long_message("Body"));
    for (const auto& cm : comments) {
      if (refused(pr, str(cm, "path"), u64(cm, "line").value_or(0))) {
        return unprocessable(res, "Line could not be resolved");
      }
      if (too_long(str(cm, "body"))) return unprocessable(res, too_long_message("Body"));
    }
    Review r{next_id_++,      str(b, "body"), str(b, "commit_id"),
             str(b, "event"), self(),         comments.size()};
    for (const auto& cm : comments) threads_[pr].push_back(new_thread(cm, r.commit));
    reviews_[pr].push_back(r);
    res.set_content(Json{{"id", r.id},
                         {"body", r.body},
                         {"state", "COMMENTED"},
                         {"commit_id", r.commit},
                         {"user", user_json(self())}}
                        .dump(),
                    "application/json");
  }

  void post_review_comment(const HostRequest& req, const Captures& c, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const std::string pr = key(c) + "#" + c[2];
    Json b = parse_body(req);
    if (!b.is_object() || !u64(b, "line")) return unprocessable(res, "line is missing");
    if (refused(pr, str(b, "path"), *u64(b, "line"))) {
      return unprocessable(res, "pull_request_review_thread.line must be part of the diff");
    }
    if (too_long(str(b, "body"))) {
      return body_too_long(res, "PullRequestReviewComment",
                           "pulls/comments#create-a-review-comment-for-a-pull-request");
    }
    Thread t = new_thread(b, str(b, "commit_id"));
    threads_[pr].push_back(t);
    res.status = 201;
    res.set_content(Json{{"id", t.comments[0].id},
                         {"body", t.comments[0].body},
                         {"path", t.path},
                         {"line", *t.line},
                         {"user", user_json(self())}}
                        .dump(),
                    "application/json");
  }

  void delete_review_comment(const HostRequest&, const Captures& c, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const uint64_t id = std::stoull(c[2]);
    const std::string prefix = key(c) + "#";
    for (auto& [pr, list] : threads_) {
      if (pr.rfind(prefix, 0) != 0) continue;
      for (auto t = list.begin(); t != list.end(); ++t) {
        for (auto cm = t->comments.begin(); cm != t->comments.end(); ++cm) {
          if (cm->id != id) continue;
          t->comments.erase(cm);
          // A thread whose last comment goes is gone with it.
          if (t->comments.empty()) list.erase(t);
          res.status = 204;
          return;
        }
      }
    }
    not_found(res);
  }

  // PATCH a review comment's body; only its author may (GitHub answers 403 else).
  void update_review_comment(const HostRequest& req, const Captures& c, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const uint64_t id = std::stoull(c[2]);
    const std::string prefix = key(c) + "#";
    Json b = parse_body(req);
    if (!b.is_object() || !b.contains("body")) return unprocessable(res, "body is missing");
    if (too_long(str(b, "body"))) {
      return body_too_long(res, "PullRequestReviewComment",
                           "pulls/comments#update-a-review-comment-for-a-pull-request");
    }
    for (auto& [pr, list] : threads_) {
      if (pr.rfind(prefix, 0) != 0) continue;
      for (auto& t : list) {
        for (auto& cm : t.comments) {
          if (cm.id != id) continue;
          if (cm.author != self()) {
            res.status = 403;
            res.set_content(R"({"message":"Must have admin rights to Repository."})",
                            "application/json");
            return;
          }
          cm.body = str(b, "body");
          res.set_content(Json{{"id", cm.id},
                               {"body", cm.body},
                               {"path", t.path},
                               {"user", user_json(cm.author)}}
                              .dump(),
                          "application/json");
          return;
        }
      }
    }
    not_found(res);
  }

  Json issue_comment_json(const std::string& repo, uint64_t n, const IssueComment& ic) const {
    Json j = Json::object();
    if (ic.id) j["id"] = *ic.id;
    j["body"] = ic.body ? Json(*ic.body) : Json(nullptr);
    j["user"] = user_json(ic.author);
    if (ic.id) j["html_url"] = html_url(repo, n, *ic.id);
    return j;
  }

  void list_issue_comments(const HostRequest& req, const Captures& c, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const auto& all = issue_comments_[key(c) + "#" + c[2]];
    size_t per_page = page_size_ ? page_size_ : num(req, "per_page", 30);
    size_t page = num(req, "page", 1);
    Json out = Json::array();
    for (size_t i = (page - 1) * per_page; i < all.size() && i < page * per_page; ++i) {
      if (!all[i].hidden) out.push_back(issue_comment_json(key(c), std::stoull(c[2]), all[i]));
    }
    link_pages(req, res, all.size(), per_page, page);
    res.set_content(out.dump(), "application/json");
  }

  void post_issue_comment(const HostRequest& req, const Captures& c, httplib::Response& res) {
    std::lock_guard lock(mu_);
    Json b = parse_body(req);
    if (!b.is_object() || !b.contains("body")) return unprocessable(res, "body is missing");
    if (too_long(str(b, "body"))) {
      return body_too_long(res, "IssueComment", "issues/comments#create-an-issue-comment");
    }
    IssueComment ic{next_id_++, str(b, "body"), self()};
    issue_comments_[key(c) + "#" + c[2]].push_back(ic);
    res.status = 201;
    res.set_content(issue_comment_json(key(c), std::stoull(c[2]), ic).dump(), "application/json");
  }

  void update_issue_comment(const HostRequest& req, const Captures& c, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const uint64_t id = std::stoull(c[2]);
    const std::string prefix = key(c) + "#";
    Json b = parse_body(req);
    if (too_long(str(b, "body"))) {
      return body_too_long(res, "IssueComment", "issues/comments#update-an-issue-comment");
    }
    for (auto& [pr, list] : issue_comments_) {
      if (pr.rfind(prefix, 0) != 0) continue;
      for (auto& ic : list) {
        if (ic.id != id) continue;
        ic.body = str(b, "body");
        res.set_content(
            issue_comment_json(key(c), std::stoull(pr.substr(prefix.size())), ic).dump(),
            "application/json");
        return;
      }
    }
    not_found(res);
  }

  // ---- GraphQL ----
  static Json graphql_error(const std::string& message, const std::string& type) {
    return Json{{"errors", Json::array({Json{{"type", type}, {"message", message}}})}};
  }

  // The "query" of a GraphQL request, read without the rest when the body opens with
  // it, as the client writes it: a request that carries a page's cursor back may be
  // an answer's size, and a fault aimed at its operation needs none of that.
  static std::string query_of(const std::string& body) {
    constexpr std::string_view kOpen = R"({"query":")";
    if (body.starts_with(kOpen)) {
      for (size_t i = kOpen.size(); i < body.size(); ++i) {
        if (body[i] == '\\') {
          ++i;
        } else if (body[i] == '"') {
          const Json q =
              Json::parse(body.substr(kOpen.size() - 1, i - kOpen.size() + 2), nullptr, false);
          return q.is_string() ? q.get<std::string>() : "";
        }
      }
    }
    return str(Json::parse(body, nullptr, false), "query");
  }

  void graphql(const HostRequest& req, const Captures&, httplib::Response& res) {
    const std::string query = query_of(req.body);
    // "unresolveReviewThread" holds "resolveReviewThread": it is looked for first.
    std::string op =
        query.find("unresolveReviewThread") != std::string::npos ? "unresolveReviewThread"
        : query.find("resolveReviewThread") != std::string::npos ? "resolveReviewThread"
        : query.find("addPullRequestReviewThreadReply") != std::string::npos
            ? "addPullRequestReviewThreadReply"
        : query.find("node(") != std::string::npos         ? "node"
        : query.find("reviewThreads") != std::string::npos ? "reviewThreads"
        : query.find("viewer") != std::string::npos        ? "viewer"
                                                           : "";
    if (aimed_fault("graphql:" + op, res)) return;
    Json b = parse_body(req);
    const Json vars = b.is_object() && b.contains("variables") ? b["variables"] : Json::object();
    std::lock_guard lock(mu_);
    Json reply;
    if (graphql_reply_) {
      reply = *graphql_reply_;
    } else if (op == "viewer") {
      // `viewer` is a User, an App's bot included, whose login then ends in "[bot]".
      Json viewer{{"login", self()}};
      if (query.find("__typename") != std::string::npos) viewer["__typename"] = "User";
      reply = {{"data", {{"viewer", viewer}}}};
    } else if (op == "reviewThreads") {
      reply = thread_page(query, vars);
    } else if (op == "node") {
      reply = thread_comments_page(query, vars);
    } else if (op == "resolveReviewThread" || op == "unresolveReviewThread" ||
               op == "addPullRequestReviewThreadReply") {
      Thread* t = thread_by_id(str(vars, "tid"));
      if (!t) {
        reply = graphql_error(
            "Could not resolve to a node with the global id of '" + str(vars, "tid") + "'",
            "NOT_FOUND");
      } else if (op == "resolveReviewThread") {
        t->resolved = true;
        t->resolved_by = app_ ? std::nullopt : std::optional<std::string>(self());
        reply = {{"data", {{"resolveReviewThread", {{"thread", {{"id", t->id}}}}}}}};
      } else if (op == "addPullRequestReviewThreadReply" && too_long(str(vars, "body"))) {
        reply = graphql_error(too_long_message("Body"), "UNPROCESSABLE");
      } else if (op == "unresolveReviewThread") {
        t->resolved = false;
        t->resolved_by.reset();
        reply = {{"data", {{"unresolveReviewThread", {{"thread", {{"id", t->id}}}}}}}};
      } else {
        uint64_t id = next_id_++;
        t->comments.push_back({id, str(vars, "body"), self(), ""});
        reply = {{"data",
                  {{"addPullRequestReviewThreadReply",
                    {{"comment", {{"id", "PRRC_" + std::to_string(id)}}}}}}}};
      }
    } else {
      reply = graphql_error("unsupported by the fake", "UNSUPPORTED");
    }
    res.set_content(reply.dump(), "application/json");
  }

  Thread* thread_by_id(const std::string& id) {
    for (auto& [pr, list] : threads_) {
      for (auto& t : list) {
        if (t.id == id) return &t;
      }
    }
    return nullptr;
  }

  // The numeric part of a thread id ("PRRT_12"), its place in the order threads
  // are opened; 0 for an id of another form.
  static uint64_t thread_key(const std::string& id) {
    const size_t at = id.rfind('_');
    if (at == std::string::npos || at + 1 == id.size()) return 0;
    for (size_t i = at + 1; i < id.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(id[i]))) return 0;
    }
    return std::stoull(id.substr(at + 1));
  }

  // One page of reviewThreads: page size from the query's "first:", cursors
  // opaque to the client. A cursor stands after its page's last thread, as
  // GitHub's do: a thread deleted before it moves nothing past it.
  Json thread_page(const std::string& query, const Json& vars) {
    std::smatch m;
    size_t first = 100;
    if (std::regex_search(query, m, std::regex(R"(reviewThreads\(first:\s*(\d+))"))) {
      first = std::stoul(m[1]);
    }
    if (page_size_) first = page_size_;
    const auto& all = threads_[str(vars, "owner") + "/" + str(vars, "name") + "#" +
                               std::to_string(u64(vars, "pr").value_or(0))];
    size_t start = 0;
    std::string given;
    if (vars.contains("cursor") && vars["cursor"].is_string()) {
      given = vars["cursor"];
      if (given.rfind("Y3Vy:", 0) != 0) {
        return graphql_error("`" + given + "` does not appear to be a valid cursor.",
                             "INVALID_CURSOR");
      }
      auto after = cursor_after_.find(given);
      if (after == cursor_after_.end()) {
        start = std::stoul(given.substr(5));
      } else {
        while (start < all.size() && thread_key(all[start].id) <= after->second) ++start;
      }
    }
    const bool with_author = query.find("author") != std::string::npos;
    const bool typed = query.find("__typename") != std::string::npos;
    const bool with_resolver = query.find("resolvedBy") != std::string::npos;
    const bool with_last = query.find("lastComment: comments(last:1)") != std::string::npos;
    Json nodes = Json::array();
    size_t i = start;
    for (; i < all.size() && i < start + first; ++i) {
      const Thread& t = all[i];
      if (t.hidden) continue;
      Json first_comments = Json::array();
      if (!t.comments.empty()) {
        const auto& c = t.comments.front();
        Json node{{"databaseId", c.id},
                  {"body", c.body},
                  {"originalCommit", c.commit.empty() ? Json(nullptr) : Json{{"oid", c.commit}}}};
        if (with_author) node["author"] = actor_json(c.author, typed);
        first_comments.push_back(node);
      }
      Json node{{"id", t.id},
                {"isResolved", t.resolved},
                {"path", t.path},
                {"line", t.line ? Json(*t.line) : Json(nullptr)},
                {"comments", {{"nodes", first_comments}}}};
      if (with_last) {
        Json last = Json::array();
        if (!t.comments.empty()) {
          const auto& c = t.comments.back();
          last.push_back({{"body", c.body}, {"author", actor_json(c.author, typed)}});
        }
        node["lastComment"] = {{"nodes", last}};
      }
      if (with_resolver) {
        // resolvedBy is a User: an App's bot has none to show.
        node["resolvedBy"] = t.resolved_by && !is_bot(*t.resolved_by)
                                 ? actor_json(*t.resolved_by, typed)
                                 : Json(nullptr);
      }
      nodes.push_back(std::move(node));
    }
    bool more = i < all.size();
    Json end = Json(nullptr);
    if (i > start) {
      const std::string cursor = "Y3Vy:" + std::to_string(i);
      cursor_after_[cursor] = thread_key(all[i - 1].id);
      end = cursor;
    }
    ++thread_pages_;
    if (repeat_from_ && thread_pages_ >= repeat_from_ && !given.empty()) {
      more = true;
      end = given;
    }
    Json page{{"hasNextPage", more}, {"endCursor", end}};
    return {{"data",
             {{"repository",
               {{"pullRequest", {{"reviewThreads", {{"pageInfo", page}, {"nodes", nodes}}}}}}}}}};
  }

  // A thread's comments by its node id, a page of the `last:` newest before the
  // cursor (oldest first within the page), as GitHub pages backwards.
  Json thread_comments_page(const std::string& query, const Json& vars) {
    const std::string id = str(vars, "tid");
    const Thread* t = thread_by_id(id);
    if (!t) {
      return graphql_error("Could not resolve to a node with the global id of '" + id + "'",
                           "NOT_FOUND");
    }
    std::smatch m;
    size_t last = 100;
    if (std::regex_search(query, m, std::regex(R"(comments\(last:\s*(\d+))"))) {
      last = std::stoul(m[1]);
    }
    size_t end = t->comments.size();
    if (vars.contains("cursor") && vars["cursor"].is_string()) {
      std::string cur = vars["cursor"];
      if (cur.rfind("Y29t:", 0) != 0) {
        return graphql_error("`" + cur + "` does not appear to be a valid cursor.",
                             "INVALID_CURSOR");
      }
      end = std::min<size_t>(std::stoul(cur.substr(5)), end);
    }
    const size_t start = end > last ? end - last : 0;
    const bool typed = query.find("__typename") != std::string::npos;
    Json nodes = Json::array();
    for (size_t i = start; i < end; ++i) {
      const auto& c = t->comments[i];
      nodes.push_back({{"body", c.body}, {"author", actor_json(c.author, typed)}});
    }
    Json page{
        {"hasPreviousPage", start > 0},
        {"startCursor", nodes.empty() ? Json(nullptr) : Json("Y29t:" + std::to_string(start))}};
    return {{"data", {{"node", {{"comments", {{"pageInfo", page}, {"nodes", nodes}}}}}}}};
  }

  const std::string rest_prefix_;
  const std::string graphql_path_;
  mutable std::mutex mu_;
  std::map<std::string, Pull> pulls_;
  std::map<std::string, std::string> permissions_;
  std::map<std::string, Checks> checks_;
  std::map<std::string, File> files_;
  std::optional<Json> graphql_reply_;
  std::string login_ = "zentrivo-bot";
  bool app_ = false;
  uint64_t next_id_ = 1000;
  std::map<std::string, std::vector<Thread>> threads_;
  std::map<std::string, std::vector<Review>> reviews_;
  std::map<std::string, std::vector<IssueComment>> issue_comments_;
  std::set<std::string> refused_lines_;
  std::map<std::string, size_t> seen_;
  std::map<std::string, std::map<size_t, Fault>> aimed_;
  std::map<std::string, Fault> every_;
  size_t page_size_ = 0;
  size_t repeat_from_ = 0;
  size_t thread_pages_ = 0;
  std::map<std::string, uint64_t> cursor_after_;  // a cursor given, and the key it stands after
};

}  // namespace zentrivo::fakes
