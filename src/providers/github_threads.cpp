#include "providers/github_threads.hpp"

#include <fmt/format.h>

#include <iterator>
#include <span>

#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "providers/common.hpp"
#include "providers/fingerprint.hpp"
#include "providers/github.hpp"

namespace zentrivo::providers::github {

// The first comment's author is asked for so that a signed comment someone else
// wrote is never taken for the bot's; who resolved a thread, and its last comment
// (an App's resolution has no User to name), so that only a thread the bot itself
// resolved is reopened.
const std::string_view REVIEW_THREADS_QUERY =
    "\nquery($owner:String!,$name:String!,$pr:Int!,$cursor:String){\n"
    "  repository(owner:$owner,name:$name){\n"
    "    pullRequest(number:$pr){\n"
    "      reviewThreads(first:100, after:$cursor){\n"
    "        pageInfo{ hasNextPage endCursor }\n"
    "        nodes{ id isResolved resolvedBy{ __typename login } path line comments(first:1){ "
    "nodes{ databaseId body originalCommit{ oid } author{ __typename login } } } "
    "lastComment: comments(last:1){ nodes{ body author{ __typename login } } } }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}";

// Read from the newest comment back: the bot's last word in a thread is near its end.
const std::string_view THREAD_COMMENTS_QUERY =
    "query($tid:ID!,$cursor:String){ node(id:$tid){ ... on PullRequestReviewThread{ "
    "comments(last:100, before:$cursor){ pageInfo{ hasPreviousPage startCursor } "
    "nodes{ body author{ __typename login } } } } } }";

namespace {

using json::JsonReader;
using json::Sorted;

// GitHub's answers are read leniently, as a parsed document would be looked into:
// a member missing or of another kind takes its default, and a member given twice
// keeps its last value. Nothing is built of what is not kept.

// `read(key)` for each member of an object, which must read or skip that member's
// value; a value of another kind is skipped whole.
template <class F>
void each_member(JsonReader& r, F&& read) {
  if (r.peek() != '{') {
    r.skip_value();
    return;
  }
  r.begin_object("a map");
  std::string key;
  while (r.next_key(key)) read(key);
}

// `read()` for each element of a list, which must read or skip it; a value of
// another kind is skipped whole.
template <class F>
void each_element(JsonReader& r, F&& read) {
  if (r.peek() != '[') {
    r.skip_value();
    return;
  }
  r.begin_array("a sequence");
  while (r.next_element()) read();
}

std::optional<std::string> optional_text(JsonReader& r) {
  auto v = r.read_scalar();
  if (!v.is_string()) return std::nullopt;
  // Moved out, not copied: a page cursor may be as long as the answer.
  return std::move(v.get_ref<std::string&>());
}

std::string text_or_empty(JsonReader& r) {
  return optional_text(r).value_or(std::string());
}

// Only a non-negative whole number counts; GitHub's ids and lines are never else.
std::optional<uint64_t> optional_u64(JsonReader& r) {
  const auto v = r.read_scalar();
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<uint64_t>();
}

// The string member `key` of an object ({ oid }).
std::optional<std::string> text_member(JsonReader& r, std::string_view key) {
  std::optional<std::string> out;
  each_member(r, [&](const std::string& k) {
    if (k == key) {
      out = optional_text(r);
    } else {
      r.skip_value();
    }
  });
  return out;
}

// An account ({ __typename login }); none when GitHub names no login.
std::optional<Actor> read_actor(JsonReader& r) {
  std::optional<std::string> login, kind;
  each_member(r, [&](const std::string& key) {
    if (key == "login") {
      login = optional_text(r);
    } else if (key == "__typename") {
      kind = optional_text(r);
    } else {
      r.skip_value();
    }
  });
  if (!login) return std::nullopt;
  return actor(std::move(*login), kind);
}

// A comment as the thread query asks for it.
struct Comment {
  std::optional<uint64_t> database_id;
  std::string body;
  std::optional<std::string> original_commit;
  std::optional<Actor> author;
};

Comment read_comment(JsonReader& r) {
  Comment c;
  each_member(r, [&](const std::string& key) {
    if (key == "databaseId") {
      c.database_id = optional_u64(r);
    } else if (key == "body") {
      c.body = text_or_empty(r);
    } else if (key == "originalCommit") {
      c.original_commit = text_member(r, "oid");
    } else if (key == "author") {
      c.author = read_actor(r);
    } else {
      r.skip_value();
    }
  });
  return c;
}

// Of a { nodes } connection only one comment is kept: the first, or the last.
enum class Keep { First, Last };

std::optional<Comment> read_comment_nodes(JsonReader& r, Keep keep) {
  std::optional<Comment> kept;
  each_member(r, [&](const std::string& key) {
    if (key != "nodes") {
      r.skip_value();
      return;
    }
    kept.reset();
    each_element(r, [&] {
      if (keep == Keep::First && kept) {
        r.skip_value();
      } else {
        kept = read_comment(r);
      }
    });
  });
  return kept;
}

// Which signed threads a listing keeps, decided as each is read.
using KeepThread = std::function<bool(const ReviewThread&)>;

// One element of reviewThreads.nodes; none when its first comment is not signed.
std::optional<ReviewThread> read_thread(JsonReader& r, std::string_view marker) {
  ReviewThread t;
  std::optional<Comment> first, last;
  each_member(r, [&](const std::string& key) {
    if (key == "id") {
      t.thread_id = text_or_empty(r);
    } else if (key == "isResolved") {
      t.is_resolved = r.read_scalar() == true;
    } else if (key == "path") {
      t.path = text_or_empty(r);
    } else if (key == "line") {
      t.line = optional_u64(r);
    } else if (key == "resolvedBy") {
      t.resolved_by = read_actor(r);
    } else if (key == "comments") {
      first = read_comment_nodes(r, Keep::First);
    } else if (key == "lastComment") {
      last = read_comment_nodes(r, Keep::Last);
    } else {
      r.skip_value();
    }
  });
  if (!first || !is_own_comment(marker, first->body)) return std::nullopt;
  t.comment_id = first->database_id.value_or(0);
  t.body = std::move(first->body);
  t.fingerprint = parse_fingerprint_marker(t.body);
  t.original_commit = std::move(first->original_commit);
  t.author = std::move(first->author);
  if (last) {
    t.last_author = std::move(last->author);
    t.last_body = std::move(last->body);
  }
  return t;
}

// The query asks for this many threads a page.
constexpr size_t kThreadsPerPage = 100;

// One page of reviewThreads: the threads kept among its first 100 nodes, how many
// nodes it held, and the next page's cursor when GitHub promises one.
struct Page {
  std::vector<ReviewThread> threads;
  uint64_t held = 0;
  bool has_next = false;
  std::optional<std::string> end_cursor;
};

// A `pageInfo` object read in one direction: whether a page follows that way
// (`flag`, "hasNextPage" or "hasPreviousPage") and the cursor to it (`cursor`).
void read_page_info(JsonReader& r, std::string_view flag, std::string_view cursor, bool& more,
                    std::optional<std::string>& at) {
  more = false;
  at.reset();
  each_member(r, [&](const std::string& key) {
    if (key == flag) {
      more = r.read_scalar() == true;
    } else if (key == cursor) {
      at = optional_text(r);
    } else {
      r.skip_value();
    }
  });
}

// A `nodes` list read leniently, as a parsed document would be looked into: a value
// of another kind is no list. Its first `most` elements go to `keep` as each is read.
template <class Read, class Keep>
uint64_t read_nodes(JsonReader& r, size_t most, Read&& read, Keep&& keep) {
  if (r.peek() != '[') {
    r.skip_value();
    return 0;
  }
  return json::read_list_each(r, most, read, keep);
}

Page read_review_threads(JsonReader& r, std::string_view marker, size_t most,
                         const KeepThread& keep) {
  Page page;
  each_member(r, [&](const std::string& key) {
    if (key == "nodes") {
      // A list given again replaces the one before, as in a parsed document.
      page.threads.clear();
      // Whose thread it is is decided as it is read: one the listing does not keep
      // is gone before the next is read.
      page.held = read_nodes(
          r, most, [&](JsonReader& r) { return read_thread(r, marker); },
          [&](std::optional<ReviewThread>&& t) {
            if (t && keep(*t)) page.threads.push_back(std::move(*t));
          });
    } else if (key == "pageInfo") {
      read_page_info(r, "hasNextPage", "endCursor", page.has_next, page.end_cursor);
    } else {
      r.skip_value();
    }
  });
  return page;
}

// The value at `path` below the reader's next value, read with `read`; every
// other member is skipped. As in a parsed document a member given twice keeps its
// last value, so `reset` drops what was read each time a step of the path occurs
// again, and when the path then ends short nothing stands.
template <class Reset, class Read>
void at_path(JsonReader& r, std::span<const std::string_view> path, Reset&& reset, Read&& read) {
  if (path.empty()) {
    read();
    return;
  }
  each_member(r, [&](const std::string& key) {
    if (key != path.front()) {
      r.skip_value();
      return;
    }
    reset();
    at_path(r, path.subspan(1), reset, read);
  });
}

// One page of a thread's comments, oldest first, how many it held, and where the
// page before it starts when GitHub promises one.
struct CommentsPage {
  bool found = false;  // GitHub sent a list of the thread's comments
  std::vector<ThreadComment> comments;
  uint64_t held = 0;
  bool has_previous = false;
  std::optional<std::string> start_cursor;
};

// The page asked for holds at most this many comments.
constexpr size_t kCommentsPerPage = 100;

CommentsPage read_comments_page(JsonReader& r, size_t most) {
  CommentsPage page;
  each_member(r, [&](const std::string& key) {
    if (key == "nodes") {
      page.found = r.peek() == '[';
      page.comments.clear();
      page.held = read_nodes(r, most, read_comment, [&](Comment&& c) {
        page.comments.push_back({std::move(c.author), std::move(c.body)});
      });
    } else if (key == "pageInfo") {
      read_page_info(r, "hasPreviousPage", "startCursor", page.has_previous, page.start_cursor);
    } else {
      r.skip_value();
    }
  });
  return page;
}

constexpr std::string_view kDataPath[] = {"data"};
constexpr std::string_view kThreadCommentsPath[] = {"node", "comments"};
constexpr std::string_view kThreadsPath[] = {"repository", "pullRequest", "reviewThreads"};
constexpr std::string_view kViewerPath[] = {"viewer"};

constexpr std::string_view kViewerQuery = "query{ viewer{ __typename login } }";

}  // namespace

Actor actor(std::string login, const std::optional<std::string>& kind) {
  constexpr std::string_view kBotForm = "[bot]";
  if (login.ends_with(kBotForm)) {
    login.resize(login.size() - kBotForm.size());
    return {std::move(login), Actor::Kind::Bot};
  }
  const Actor::Kind k = kind == "Bot"    ? Actor::Kind::Bot
                        : kind == "User" ? Actor::Kind::User
                                         : Actor::Kind::Other;
  return {std::move(login), k};
}

std::string graphql_url(const HostSettings& settings) {
  constexpr std::string_view kEnterpriseRest = "/api/v3";
  const std::string_view base = strip_suffixes(settings.github_api_base, "/");
  if (base.ends_with(kEnterpriseRest)) {
    return fmt::format("{}/api/graphql", base.substr(0, base.size() - kEnterpriseRest.size()));
  }
  return settings.github_api_base + "/graphql";
}

void graphql(const http::Client& client, const HostSettings& settings, std::string_view query,
             const Sorted& variables, const std::function<void(JsonReader&)>& read_data) {
  auto req = http::Request::post(graphql_url(settings));
  api_headers(req, settings);
  // Written member by member: the variables may carry a page's cursor back, as
  // long as the answer that gave it, and are not copied once more to be written.
  const std::string query_text = json::compact(Sorted(query));
  const std::string variables_text = json::compact(variables);
  std::string sent;
  sent.reserve(query_text.size() + variables_text.size() + 32);
  sent.append(R"({"query":)").append(query_text).append(R"(,"variables":)");
  req.json_body(std::move(sent.append(variables_text).append("}")));
  auto resp = host_send(client, settings, std::move(req), "GitHub GraphQL");
  const std::string_view body = resp.body;
  // Nesting is refused before any reading recurses into it.
  if (json::too_deep_at(body, json::kMaxReadDepth)) {
    throw Error(fmt::format("GitHub GraphQL {}: answer nested deeper than {} levels",
                            http::status_text(resp.status), json::kMaxReadDepth));
  }
  // A first pass keeps nothing: it tells whether the reply is JSON and whether it
  // carries "errors" before anything of it is read.
  bool is_json = text::is_valid_utf8(body);
  bool errors = false;
  if (is_json) {
    try {
      JsonReader r(body);
      each_member(r, [&](const std::string& key) {
        errors |= key == "errors";
        r.skip_value();
      });
      r.finish();
    } catch (const json::JsonError&) {
      is_json = false;
      errors = false;
    }
  }
  if (!resp.success() || errors) {
    throw Error(fmt::format("GitHub GraphQL {}: {}", http::status_text(resp.status),
                            is_json ? json::compact_head(body, text::kQuoteChars) : "null"));
  }
  if (!is_json || !read_data) return;
  JsonReader r(body);
  at_path(
      r, kDataPath, [] {}, [&] { read_data(r); });
}

namespace {

// `query` asking for `size` items a page where it asks for `asked` in `form`
// ("reviewThreads(first:{}," or "comments(last:{},"): a page asked again smaller.
std::string query_of_size(std::string_view query, std::string_view form, size_t asked,
                          size_t size) {
  std::string out(query);
  if (size == asked) return out;
  const std::string from = fmt::format(fmt::runtime(form), asked);
  const size_t at = out.find(from);
  if (at != std::string::npos) out.replace(at, from.size(), fmt::format(fmt::runtime(form), size));
  return out;
}

// The signed threads of pull request `pr` that `keep` takes, pages in order. With
// `whole`, a listing that cannot tell it read every thread (a page passed threads
// over, a next page promised without a new cursor) throws ListingUnfinished instead
// of ending where it stands.
std::vector<ReviewThread> list_signed_threads(const http::Client& client,
                                              const HostSettings& settings, std::string_view owner,
                                              std::string_view name, uint64_t pr,
                                              const KeepThread& keep, bool whole) {
  config::require_env(settings.github_token, "GH_TOKEN");
  std::vector<ReviewThread> out;
  Sorted cursor = nullptr;
  Pager pager(settings, "GitHub listReviewThreads", kThreadsPerPage);
  for (;;) {
    pager.next_page();
    Page page;
    // Built once: a page asked again smaller carries the same cursor, which is not
    // copied for it.
    const Sorted variables{
        {"cursor", std::move(cursor)}, {"name", name}, {"owner", owner}, {"pr", pr}};
    pager.read([&] {
      graphql(client, settings,
              query_of_size(REVIEW_THREADS_QUERY, "reviewThreads(first:{},", kThreadsPerPage,
                            pager.size()),
              variables, [&](JsonReader& r) {
                page = {};
                at_path(
                    r, kThreadsPath, [&] { page = {}; },
                    [&] {
                      page = read_review_threads(r, settings.comment_marker, pager.size(), keep);
                    });
              });
    });
    pager.full(page.held);
    out.insert(out.end(), std::make_move_iterator(page.threads.begin()),
               std::make_move_iterator(page.threads.end()));
    if (!page.has_next) break;
    // A next page promised without a fresh cursor would be the same page again.
    if (!page.end_cursor || !pager.fresh(*page.end_cursor)) {
      if (whole) pager.repeated();
      break;
    }
    cursor = std::move(*page.end_cursor);
  }
  if (whole) pager.require_whole();
  return out;
}

}  // namespace

std::vector<ReviewThread> list_review_threads(const http::Client& client,
                                              const HostSettings& settings, std::string_view owner,
                                              std::string_view name, uint64_t pr) {
  return list_signed_threads(
      client, settings, owner, name, pr, [](const ReviewThread&) { return true; }, false);
}

void walk_thread_back(const http::Client& client, const HostSettings& settings,
                      std::string_view thread_id,
                      const std::function<bool(const ThreadComment&)>& visit) {
  Sorted cursor = nullptr;
  Pager pager(settings, "GitHub listThreadComments", kCommentsPerPage);
  for (;;) {
    pager.next_page();
    CommentsPage page;
    const Sorted variables{{"cursor", std::move(cursor)}, {"tid", thread_id}};
    pager.read([&] {
      graphql(
          client, settings,
          query_of_size(THREAD_COMMENTS_QUERY, "comments(last:{},", kCommentsPerPage, pager.size()),
          variables, [&](JsonReader& r) {
            page = {};
            at_path(
                r, kThreadCommentsPath, [&] { page = {}; },
                [&] { page = read_comments_page(r, pager.size()); });
          });
    });
    if (!page.found) {
      throw Error(
          fmt::format("GitHub sent no comments of review thread {}", text::one_line(thread_id)));
    }
    pager.full(page.held);
    for (auto it = page.comments.rbegin(); it != page.comments.rend(); ++it) {
      if (!visit(*it)) return;
    }
    if (!page.has_previous) return;
    if (!page.start_cursor || !pager.fresh(*page.start_cursor)) {
      throw Error(
          fmt::format("GitHub promised earlier comments of review thread {} without a new cursor",
                      text::one_line(thread_id)));
    }
    cursor = std::move(*page.start_cursor);
  }
}

Viewer::Viewer(const http::Client& client, const HostSettings& settings, std::string_view repo,
               uint64_t pr)
    : client_(client), settings_(settings), repo_(repo), pr_(pr) {}

bool Viewer::is(const std::optional<Actor>& who) {
  if (!self_ && !failure_) {
    try {
      std::optional<Actor> named;
      graphql(client_, settings_, kViewerQuery, Sorted::object(), [&](JsonReader& r) {
        named.reset();
        at_path(
            r, kViewerPath, [&] { named.reset(); }, [&] { named = read_actor(r); });
      });
      // An empty login would match every author GitHub leaves unnamed.
      if (!named || named->login.empty()) throw Error("GitHub named no viewer login");
      // A person and an App's bot may share the login: without the kind either
      // one's comments could be taken for the other's.
      if (named->kind == Actor::Kind::Other) {
        throw Error(fmt::format("GitHub did not say whether the viewer {} is a user or a bot",
                                text::one_line(named->login)));
      }
      self_ = std::move(*named);
    } catch (const Error& e) {
      failure_.emplace(
          fmt::format("could not learn which GitHub user the token acts as for {}#{}", repo_, pr_),
          e);
    }
  }
  if (failure_) throw *failure_;
  return who == self_;
}

std::vector<ReviewThread> list_own_review_threads(const http::Client& client,
                                                  const HostSettings& settings,
                                                  std::string_view owner, std::string_view name,
                                                  uint64_t pr, Viewer& viewer, bool whole) {
  // A thread someone else started is not the bot's, signature or not: it neither
  // stands in for a finding, nor gets resolved, nor is listed as one.
  return list_signed_threads(
      client, settings, owner, name, pr, [&](const ReviewThread& t) { return viewer.is(t.author); },
      whole);
}

}  // namespace zentrivo::providers::github
