// Fake GitLab REST v4: merge requests, their diffs list (paged with X-Next-Page)
// and raw repository files, and the stateful side of posting: the token's user
// (GET /user), notes and discussions (with positions and authors), draft notes of
// any author and their bulk publish. Routes match the raw path, so the project
// must come percent-encoded as one segment ("g%2Fp"), as GitLab requires. State
// persists between calls and between runs of the code under test; faults come
// from HostServer, plus a fault on the Nth request of a route, an action run when
// the Nth request arrives, refused line ranges or lines, and a bulk publish that
// fails after publishing. A note, discussion or draft longer than GitLab takes
// (1,000,000 characters) is refused as GitLab refuses it.
//
// Like GitLab as the posting code must assume it, bulk_publish publishes every
// pending draft whoever wrote it, and any user may delete or edit any note: the
// fake leaves it to the client not to touch what is not its own.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fakes/host_server.hpp"
#include "platform/digest.hpp"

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
    const std::string mr = project + "/merge_requests/(\\d+)";
    const std::string mr_t = "/projects/{id}/merge_requests/{merge_request_iid}";
    add_route({"user", "GET", "/api/v4/user", "/user",
               [this](const HostRequest& req, const Captures&, httplib::Response& res) {
                 std::lock_guard lock(mu_);
                 auto u = caller(req, res);
                 if (!u) return;
                 res.set_content(user_json(*u).dump(), "application/json");
               }});
    add_route({"discussions", "GET", mr + "/discussions", mr_t + "/discussions",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 with_mr(req, c, res, [&](Mr& m, uint64_t) {
                   Json all = Json::array();
                   for (const auto& d : m.discussions) all.push_back(discussion_json(d));
                   page_of(req, all, res);
                 });
               }});
    add_route({"discussion_create", "POST", mr + "/discussions", mr_t + "/discussions",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 with_mr(req, c, res, [&](Mr& m, uint64_t me) {
                   Json in = Json::parse(req.body);
                   if (refuse_long(in.at("body"), "Note", res)) return;
                   if (refuse_position(in.value("position", Json()), res)) return;
                   Discussion d{next_discussion_id(), {}};
                   d.notes.push_back(new_note(me, in.at("body"), in.value("position", Json())));
                   m.discussions.push_back(d);
                   res.status = 201;
                   res.set_content(discussion_json(d).dump(), "application/json");
                 });
               }});
    add_route({"discussion_note_delete", "DELETE", mr + "/discussions/([^/]+)/notes/(\\d+)",
               mr_t + "/discussions/{discussion_id}/notes/{note_id}",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 with_mr(req, c, res, [&](Mr& m, uint64_t) {
                   for (auto d = m.discussions.begin(); d != m.discussions.end(); ++d) {
                     if (d->id != c[2]) continue;
                     auto n = std::find_if(d->notes.begin(), d->notes.end(), [&](const Note& x) {
                       return std::to_string(x.id) == c[3];
                     });
                     if (n == d->notes.end()) break;
                     d->notes.erase(n);
                     if (d->notes.empty()) m.discussions.erase(d);
                     res.status = 204;
                     return;
                   }
                   not_found(res);
                 });
               }});
    add_route({"notes", "GET", mr + "/notes", mr_t + "/notes",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 with_mr(req, c, res, [&](Mr& m, uint64_t) {
                   Json all = Json::array();
                   for (const auto& n : all_notes(m)) all.push_back(note_json(n));
                   page_of(req, all, res);
                 });
               }});
    add_route({"note_create", "POST", mr + "/notes", mr_t + "/notes",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 with_mr(req, c, res, [&](Mr& m, uint64_t me) {
                   const Json body = Json::parse(req.body).at("body");
                   if (refuse_long(body, "Note", res)) return;
                   Discussion d{next_discussion_id(), {}};
                   d.notes.push_back(new_note(me, body, Json()));
                   m.discussions.push_back(d);
                   res.status = 201;
                   res.set_content(note_json(d.notes[0], c[0], c[1]).dump(), "application/json");
                 });
               }});
    add_route({"note_update", "PUT", mr + "/notes/(\\d+)", mr_t + "/notes/{note_id}",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 with_mr(req, c, res, [&](Mr& m, uint64_t) {
                   for (auto& d : m.discussions) {
                     for (auto& n : d.notes) {
                       if (std::to_string(n.id) != c[2]) continue;
                       const Json body = Json::parse(req.body).at("body");
                       if (refuse_long(body, "Failed to save note", res)) return;
                       n.body = body.get<std::string>();
                       res.set_content(note_json(n, c[0], c[1]).dump(), "application/json");
                       return;
                     }
                   }
                   not_found(res);
                 });
               }});
    add_route({"drafts", "GET", mr + "/draft_notes", mr_t + "/draft_notes",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 with_mr(req, c, res, [&](Mr& m, uint64_t) {
                   Json all = Json::array();
                   for (const auto& d : m.drafts) all.push_back(d);
                   page_of(req, all, res);
                 });
               }});
    add_route({"draft_create", "POST", mr + "/draft_notes", mr_t + "/draft_notes",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 with_mr(req, c, res, [&](Mr& m, uint64_t me) {
                   Json in = Json::parse(req.body);
                   if (refuse_long(in.at("note"), "Note", res)) return;
                   if (refuse_position(in.value("position", Json()), res)) return;
                   Json d = {{"id", next_id_++},
                             {"author_id", me},
                             {"note", in.at("note")},
                             {"position", in.value("position", Json())}};
                   m.drafts.push_back(d);
                   res.status = 201;
                   res.set_content(d.dump(), "application/json");
                 });
               }});
    add_route({"bulk_publish", "POST", mr + "/draft_notes/bulk_publish",
               mr_t + "/draft_notes/bulk_publish",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 with_mr(req, c, res, [&](Mr& m, uint64_t) {
                   for (const auto& d : m.drafts) {
                     Json author = d.value("author_id", Json(0));
                     Json note = d.value("note", Json(""));
                     Discussion disc{next_discussion_id(), {}};
                     disc.notes.push_back(new_note(
                         author.is_number_unsigned() ? author.get<uint64_t>() : 0,
                         note.is_string() ? note : Json(note.dump()), d.value("position", Json())));
                     m.discussions.push_back(disc);
                   }
                   m.drafts.clear();
                   res.status = publish_then_fail_ ? publish_then_fail_ : 204;
                   publish_then_fail_ = 0;
                 });
               }});
    add_route({"draft_delete", "DELETE", mr + "/draft_notes/(\\d+)",
               mr_t + "/draft_notes/{draft_note_id}",
               [this](const HostRequest& req, const Captures& c, httplib::Response& res) {
                 with_mr(req, c, res, [&](Mr& m, uint64_t) {
                   auto it = std::find_if(m.drafts.begin(), m.drafts.end(), [&](const Json& d) {
                     return d.value("id", Json()).dump() == c[2];
                   });
                   if (it == m.drafts.end()) return not_found(res);
                   m.drafts.erase(it);
                   res.status = 204;
                 });
               }});
  }

  // The handlers use this object's state: no request may run once it is gone.
  ~GitLabServer() override { stop(); }

  std::string api_base() const { return base_url() + "/api/v4"; }

  // GitLab refuses a note (a discussion's first, a draft) longer than this many
  // characters.
  static constexpr size_t kMaxNoteChars = 1000000;

  // `project` as given ("g/p"); the fake only answers its encoded form.
  void put_mr(const std::string& project, uint64_t iid, Json mr) {
    std::lock_guard lock(mu_);
    mrs_[encode(project) + "!" + std::to_string(iid)].json = std::move(mr);
  }
  void put_diffs(const std::string& project, uint64_t iid, std::vector<Json> entries) {
    std::lock_guard lock(mu_);
    mrs_[encode(project) + "!" + std::to_string(iid)].diffs = std::move(entries);
  }
  // From page `page` on, X-Next-Page names the current page again (a stuck cursor),
  // on the diffs and on every other listing.
  void repeat_cursor_from(size_t page) {
    std::lock_guard lock(mu_);
    stuck_from_ = page;
  }
  // Notes, discussions and drafts are paged `n` a page, whatever a request asks for
  // (0: as asked).
  void set_page_size(size_t n) {
    std::lock_guard lock(mu_);
    page_size_ = n;
  }
  void put_file(const std::string& project, const std::string& ref, const std::string& path,
                std::string bytes) {
    std::lock_guard lock(mu_);
    files_[encode(project) + "@" + ref + ":" + encode(path)] = std::move(bytes);
  }

  // --- users, notes, discussions and drafts ----------------------------------

  // Until a user is added, every token acts as user kDefaultUser.
  static constexpr uint64_t kDefaultUser = 1;
  // Requests carrying `token` as PRIVATE-TOKEN act as this user; once a user is
  // added, any other token is answered 401 on the posting routes.
  void add_user(const std::string& token, uint64_t id, const std::string& username) {
    std::lock_guard lock(mu_);
    users_[token] = {id, username};
  }

  struct Note {
    uint64_t id = 0;
    std::string body;
    uint64_t author = 0;
    Json position;  // null when not attached to the diff
    // Counted where a page is cut, then left out of it, as GitLab drops what the
    // token's user may not read (a mention from a confidential issue): a page holds
    // fewer than it asked for and still names a next one.
    bool hidden = false;
  };
  struct Discussion {
    std::string id;
    std::vector<Note> notes;
  };

  // Adds a note in a discussion of its own (`position` null: a plain comment);
  // gives its id.
  uint64_t seed_note(const std::string& project, uint64_t iid, uint64_t author,
                     const std::string& body, Json position = Json()) {
    std::lock_guard lock(mu_);
    Discussion d{next_discussion_id(), {new_note(author, body, std::move(position))}};
    mrs_[key(project, iid)].discussions.push_back(d);
    return d.notes[0].id;
  }
  // Adds a pending draft as given (any members, any types); its "id" is set when
  // missing.
  void seed_draft(const std::string& project, uint64_t iid, Json draft) {
    std::lock_guard lock(mu_);
    if (!draft.contains("id")) draft["id"] = next_id_++;
    mrs_[key(project, iid)].drafts.push_back(std::move(draft));
  }

  // Note `id` becomes one the token's user may not read.
  void hide_note(const std::string& project, uint64_t iid, uint64_t id) {
    std::lock_guard lock(mu_);
    for (auto& d : mrs_[key(project, iid)].discussions) {
      for (auto& n : d.notes) {
        if (n.id == id) n.hidden = true;
      }
    }
  }
  // Its author deletes note `id`; a discussion left without notes goes with it, and
  // what was listed after them moves up.
  void remove_note(const std::string& project, uint64_t iid, uint64_t id) {
    std::lock_guard lock(mu_);
    auto& ds = mrs_[key(project, iid)].discussions;
    for (auto& d : ds) std::erase_if(d.notes, [&](const Note& n) { return n.id == id; });
    std::erase_if(ds, [](const Discussion& d) { return d.notes.empty(); });
  }
  // Draft `id` (its "id" member) becomes one the listing leaves out of its page.
  void hide_draft(const std::string& project, uint64_t iid, uint64_t id) {
    std::lock_guard lock(mu_);
    for (auto& d : mrs_[key(project, iid)].drafts) {
      if (d.value("id", Json()) == Json(id)) d[kHidden] = true;
    }
  }
  // Draft `id` (its "id" member) is deleted by its author.
  void remove_draft(const std::string& project, uint64_t iid, uint64_t id) {
    std::lock_guard lock(mu_);
    std::erase_if(mrs_[key(project, iid)].drafts,
                  [&](const Json& d) { return d.value("id", Json()) == Json(id); });
  }
  std::vector<Discussion> discussions(const std::string& project, uint64_t iid) {
    std::lock_guard lock(mu_);
    return mrs_[key(project, iid)].discussions;
  }
  std::vector<Note> notes(const std::string& project, uint64_t iid) {
    std::lock_guard lock(mu_);
    return all_notes(mrs_[key(project, iid)]);
  }
  std::vector<Json> drafts(const std::string& project, uint64_t iid) {
    std::lock_guard lock(mu_);
    return mrs_[key(project, iid)].drafts;
  }

  // A position with a "line_range" is answered 400, as GitLab does when it cannot
  // place a range.
  void refuse_ranges(bool on = true) {
    std::lock_guard lock(mu_);
    refuse_ranges_ = on;
  }
  // A note or draft placed on `path`:`line` (its "new_line") is answered `status`.
  void refuse_line(const std::string& path, uint64_t line, int status) {
    std::lock_guard lock(mu_);
    refused_lines_[{path, line}] = status;
  }
  // The next bulk publish publishes every draft, then answers `status`.
  void publish_then_fail(int status) {
    std::lock_guard lock(mu_);
    publish_then_fail_ = status;
  }
  // The `n`th request to `route` from now on (1 = the next) gets `fault`.
  void fail_nth(const std::string& route, size_t n, Fault fault) {
    if (n == 1) return fail(route, std::move(fault));
    std::lock_guard lock(mu_);
    nth_.push_back({route, count_of(route) + n, std::move(fault), {}});
  }
  // `action` runs when the `n`th request to `route` from now on arrives, before it
  // is answered (another user writing while the code under test works).
  void on_nth(const std::string& route, size_t n, std::function<void(GitLabServer&)> action) {
    std::lock_guard lock(mu_);
    nth_.push_back({route, count_of(route) + n, std::nullopt, std::move(action)});
  }

 protected:
  void on_record(const HostRequest& r) override {
    std::vector<std::function<void(GitLabServer&)>> actions;
    std::vector<Fault> faults;
    {
      std::lock_guard lock(mu_);
      size_t seen = ++seen_[r.route];
      for (auto it = nth_.begin(); it != nth_.end();) {
        // A fault must be queued while its request's predecessor is recorded, before
        // HostServer picks the fault of the request itself.
        if (it->route != r.route) {
          ++it;
        } else if (it->fault && it->at == seen + 1) {
          faults.push_back(*it->fault);
          it = nth_.erase(it);
        } else if (it->action && it->at == seen) {
          actions.push_back(it->action);
          it = nth_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& f : faults) fail(r.route, f);
    for (auto& a : actions) a(*this);
  }

 private:
  struct User {
    uint64_t id = 0;
    std::string username;
  };
  struct Mr {
    Json json;
    std::vector<Json> diffs;
    std::vector<Discussion> discussions;
    std::vector<Json> drafts;
  };
  struct Nth {
    std::string route;
    size_t at = 0;
    std::optional<Fault> fault;
    std::function<void(GitLabServer&)> action;
  };

  static std::string key(const std::string& project, uint64_t iid) {
    return encode(project) + "!" + std::to_string(iid);
  }
  size_t count_of(const std::string& route) { return seen_[route]; }
  // 40 hex digits, like GitLab's discussion ids.
  std::string next_discussion_id() { return sha1_hex("discussion " + std::to_string(next_id_++)); }
  Note new_note(uint64_t author, const Json& body, Json position) {
    return {next_id_++, body.get<std::string>(), author, std::move(position)};
  }
  static std::vector<Note> all_notes(const Mr& m) {
    std::vector<Note> out;
    for (const auto& d : m.discussions) out.insert(out.end(), d.notes.begin(), d.notes.end());
    std::sort(out.begin(), out.end(), [](const Note& a, const Note& b) { return a.id < b.id; });
    return out;
  }
  Json user_json(const User& u) const { return {{"id", u.id}, {"username", u.username}}; }
  Json note_json(const Note& n, const std::string& project = "", const std::string& iid = "") {
    std::string name = "user" + std::to_string(n.author);
    for (const auto& [t, u] : users_) {
      if (u.id == n.author) name = u.username;
    }
    Json j = {{"id", n.id},
              {"type", n.position.is_null() ? Json() : Json("DiffNote")},
              {"body", n.body},
              {"author", {{"id", n.author}, {"username", name}}},
              {"system", false}};
    if (n.hidden) j[kHidden] = true;
    if (!n.position.is_null()) j["position"] = n.position;
    if (!project.empty()) {
      j["web_url"] = base_url() + "/" + percent_decode(project) + "/-/merge_requests/" + iid +
                     "#note_" + std::to_string(n.id);
    }
    return j;
  }
  Json discussion_json(const Discussion& d) {
    Json notes = Json::array();
    for (const auto& n : d.notes) {
      if (!n.hidden) notes.push_back(note_json(n));
    }
    Json j = {{"id", d.id},
              {"individual_note", d.notes.size() == 1 && d.notes[0].position.is_null()},
              {"notes", notes}};
    if (notes.empty() && !d.notes.empty()) j[kHidden] = true;
    return j;
  }

  // Runs `fn(mr, caller id)` under the lock for an authenticated caller on a known
  // merge request.
  template <class F>
  void with_mr(const HostRequest& req, const Captures& c, httplib::Response& res, F&& fn) {
    std::lock_guard lock(mu_);
    auto u = caller(req, res);
    if (!u) return;
    auto it = mrs_.find(c[0] + "!" + c[1]);
    if (it == mrs_.end()) return not_found(res);
    fn(it->second, u->id);
  }
  std::optional<User> caller(const HostRequest& req, httplib::Response& res) {
    auto it = users_.find(req.header("PRIVATE-TOKEN"));
    if (it != users_.end()) return it->second;
    if (users_.empty()) return User{kDefaultUser, "zentrivo-bot"};
    res.status = 401;
    res.set_content(R"({"message":"401 Unauthorized"})", "application/json");
    return std::nullopt;
  }
  // The member marking an entry the page is cut with but leaves out.
  static constexpr const char* kHidden = "_hidden";
  // One page of `all`, cut first and then left without its hidden entries, with
  // GitLab's X-Page and X-Next-Page (empty on the last page).
  void page_of(const HostRequest& req, const Json& all, httplib::Response& res) const {
    size_t per_page = req.param("per_page").empty() ? 20 : std::stoul(req.param("per_page"));
    if (page_size_) per_page = page_size_;
    size_t page = req.param("page").empty() ? 1 : std::stoul(req.param("page"));
    Json out = Json::array();
    for (size_t i = (page - 1) * per_page; i < all.size() && i < page * per_page; ++i) {
      if (!all[i].is_object() || !all[i].value(kHidden, false)) out.push_back(all[i]);
    }
    res.set_header("X-Page", std::to_string(page));
    std::string next = page * per_page < all.size() ? std::to_string(page + 1) : "";
    if (stuck_from_ && page >= stuck_from_) next = std::to_string(page);
    res.set_header("X-Next-Page", next);
    res.set_content(out.dump(), "application/json");
  }
  static std::string sha1_hex(const std::string& text) {
    const auto md = platform::sha1(text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : md) out += {kHex[b >> 4], kHex[b & 15]};
    return out;
  }
  // GitLab's check on a note's length: 400 with the model's errors, as its API
  // answers a note it could not save.
  static bool refuse_long(const Json& text, const std::string& what, httplib::Response& res) {
    if (!text.is_string() || body_chars(text.get<std::string>()) <= kMaxNoteChars) return false;
    res.status = 400;
    res.set_content(
        Json{{"message", "400 Bad request - " + what + " {:note=>[\"is too long (maximum is " +
                             std::to_string(kMaxNoteChars) + " characters)\"]}"}}
            .dump(),
        "application/json");
    return true;
  }
  // GitLab's checks on a position: a text position on a new-side line, and range
  // ends whose line codes name the file and the end's own new line.
  bool refuse_position(const Json& pos, httplib::Response& res) {
    auto refuse = [&](int status, const std::string& why) {
      res.status = status;
      res.set_content(Json{{"message", std::to_string(status) + " " + why}}.dump(),
                      "application/json");
      return true;
    };
    if (!pos.is_object() || pos.value("position_type", "") != "text" ||
        !pos.value("new_path", Json()).is_string() ||
        !pos.value("new_line", Json()).is_number_unsigned()) {
      return refuse(400, "Bad request - Note {:position=>[\"is invalid\"]}");
    }
    const std::string path = pos["new_path"];
    auto refused = refused_lines_.find({path, pos["new_line"].get<uint64_t>()});
    if (refused != refused_lines_.end()) {
      return refuse(refused->second, "Note {:line_code=>[\"can't be blank\"]}");
    }
    if (!pos.contains("line_range")) return false;
    if (refuse_ranges_) return refuse(400, "Bad request - Note {:line_code=>[\"is invalid\"]}");
    for (const char* end : {"start", "end"}) {
      const Json& e = pos["line_range"].value(end, Json());
      std::string code = e.value("line_code", "");
      std::string want = sha1_hex(path) + "_";
      if (!e.is_object() || code.rfind(want, 0) != 0 ||
          !code.ends_with("_" + std::to_string(e.value("new_line", 0)))) {
        return refuse(400, "Bad request - Note {:line_code=>[\"must be a valid line code\"]}");
      }
    }
    return false;
  }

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
  size_t page_size_ = 0;
  std::map<std::string, User> users_;
  uint64_t next_id_ = 1000;
  bool refuse_ranges_ = false;
  std::map<std::pair<std::string, uint64_t>, int> refused_lines_;
  int publish_then_fail_ = 0;
  std::map<std::string, size_t> seen_;
  std::vector<Nth> nth_;
};

}  // namespace zentrivo::fakes
