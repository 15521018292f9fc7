#include "providers/github_threads.hpp"

#include <fmt/format.h>

#include <set>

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
    "        nodes{ id isResolved resolvedBy{ login } path line comments(first:1){ nodes{ "
    "databaseId body originalCommit{ oid } author{ login } } } "
    "lastComment: comments(last:1){ nodes{ body author{ login } } } }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}";

namespace {

using json::Sorted;

// The member `key` of `v` when `v` is an object that has it; else null.
const Sorted& member(const Sorted& v, const char* key) {
  static const Sorted none;
  if (!v.is_object()) return none;
  auto it = v.find(key);
  return it == v.end() ? none : *it;
}

std::string text_or_empty(const Sorted& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> optional_text(const Sorted& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Only a non-negative whole number counts; GitHub's ids and lines are never else.
std::optional<uint64_t> optional_u64(const Sorted& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<uint64_t>();
}

ReviewThread thread_from(const Sorted& node, const Sorted& first) {
  ReviewThread t;
  t.thread_id = text_or_empty(member(node, "id"));
  t.is_resolved = member(node, "isResolved") == true;
  t.path = text_or_empty(member(node, "path"));
  t.line = optional_u64(member(node, "line"));
  t.comment_id = optional_u64(member(first, "databaseId")).value_or(0);
  t.body = text_or_empty(member(first, "body"));
  t.fingerprint = parse_fingerprint_marker(t.body);
  t.original_commit = optional_text(member(member(first, "originalCommit"), "oid"));
  t.author = optional_text(member(member(first, "author"), "login"));
  t.resolved_by = optional_text(member(member(node, "resolvedBy"), "login"));
  const Sorted& last = member(member(node, "lastComment"), "nodes");
  if (last.is_array() && !last.empty()) {
    t.last_author = optional_text(member(member(last.back(), "author"), "login"));
    t.last_body = text_or_empty(member(last.back(), "body"));
  }
  return t;
}

constexpr std::string_view kViewerQuery = "query{ viewer{ login } }";

// GitHub's REST API names an app's account "name[bot]" where GraphQL says "name".
std::string_view account_of(std::string_view login) {
  constexpr std::string_view kBot = "[bot]";
  if (login.ends_with(kBot)) login.remove_suffix(kBot.size());
  return login;
}

}  // namespace

std::string graphql_url(const HostSettings& settings) {
  constexpr std::string_view kEnterpriseRest = "/api/v3";
  const std::string_view base = strip_suffixes(settings.github_api_base, "/");
  if (base.ends_with(kEnterpriseRest)) {
    return fmt::format("{}/api/graphql", base.substr(0, base.size() - kEnterpriseRest.size()));
  }
  return settings.github_api_base + "/graphql";
}

Sorted graphql(const http::Client& client, const HostSettings& settings, std::string_view query,
               const Sorted& variables) {
  auto req = http::Request::post(graphql_url(settings));
  api_headers(req, settings);
  req.json_body(json::compact(Sorted{{"query", query}, {"variables", variables}}));
  auto resp = host_send(client, settings, std::move(req), "GitHub GraphQL");
  // The JSON library builds, writes and frees values recursively: an answer nested
  // too deep is refused before it becomes one.
  if (json::too_deep_at(resp.body, json::kMaxReadDepth)) {
    throw Error(fmt::format("GitHub GraphQL {}: answer nested deeper than {} levels",
                            http::status_text(resp.status), json::kMaxReadDepth));
  }
  Sorted reply = Sorted::parse(resp.body, nullptr, false);
  if (reply.is_discarded()) reply = nullptr;
  if (!resp.success() || (reply.is_object() && reply.contains("errors"))) {
    std::string shown = json::compact(reply);
    throw Error(fmt::format("GitHub GraphQL {}: {}", http::status_text(resp.status),
                            text::take_chars(shown, text::kQuoteChars)));
  }
  return reply;
}

std::vector<ReviewThread> list_review_threads(const http::Client& client,
                                              const HostSettings& settings, std::string_view owner,
                                              std::string_view name, uint64_t pr) {
  config::require_env(settings.github_token, "GH_TOKEN");
  std::vector<ReviewThread> out;
  Sorted cursor = nullptr;
  std::set<std::string> cursors_used;
  for (uint64_t pages = 1;; ++pages) {
    check_page_cap(settings, pages, "GitHub listReviewThreads");
    Sorted reply =
        graphql(client, settings, REVIEW_THREADS_QUERY,
                Sorted{{"cursor", cursor}, {"name", name}, {"owner", owner}, {"pr", pr}});
    const Sorted& threads =
        member(member(member(member(reply, "data"), "repository"), "pullRequest"), "reviewThreads");
    const Sorted& nodes = member(threads, "nodes");
    if (nodes.is_array()) {
      for (const auto& node : nodes) {
        const Sorted& comments = member(member(node, "comments"), "nodes");
        if (!comments.is_array() || comments.empty()) continue;
        const Sorted& first = comments.front();
        if (!is_own_comment(settings.comment_marker, text_or_empty(member(first, "body"))))
          continue;
        out.push_back(thread_from(node, first));
      }
    }
    const Sorted& page = member(threads, "pageInfo");
    if (member(page, "hasNextPage") != true) break;
    // A next page promised without a fresh cursor would be the same page again.
    const Sorted& next = member(page, "endCursor");
    if (!next.is_string() || !cursors_used.insert(next.get<std::string>()).second) break;
    cursor = next;
  }
  return out;
}

Viewer::Viewer(const http::Client& client, const HostSettings& settings, std::string_view repo,
               uint64_t pr)
    : client_(client), settings_(settings), repo_(repo), pr_(pr) {}

bool Viewer::is(const std::optional<std::string>& login) {
  if (!login_ && !failure_) {
    try {
      const Sorted reply = graphql(client_, settings_, kViewerQuery, Sorted::object());
      std::string named = text_or_empty(member(member(member(reply, "data"), "viewer"), "login"));
      // An empty login would match every author GitHub leaves unnamed.
      if (named.empty()) throw Error("GitHub named no viewer login");
      login_ = std::move(named);
    } catch (const Error& e) {
      failure_.emplace(
          fmt::format("could not learn which GitHub user the token acts as for {}#{}", repo_, pr_),
          e);
    }
  }
  if (failure_) throw *failure_;
  return login && account_of(*login) == account_of(*login_);
}

std::vector<ReviewThread> list_own_review_threads(const http::Client& client,
                                                  const HostSettings& settings,
                                                  std::string_view owner, std::string_view name,
                                                  uint64_t pr, Viewer& viewer) {
  auto threads = list_review_threads(client, settings, owner, name, pr);
  // A thread someone else started is not the bot's, signature or not: it neither
  // stands in for a finding, nor gets resolved, nor is listed as one.
  std::erase_if(threads, [&](const ReviewThread& t) { return !viewer.is(t.author); });
  return threads;
}

}  // namespace zentrivo::providers::github
