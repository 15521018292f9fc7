// The bot's own GitHub review threads, read over GraphQL, the account the token
// acts as, and the one GraphQL request that the thread listing and the posting
// mutations share. Called by the GitHub review posting and (through providers/mod)
// by the finding-lifecycle operations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "http/client.hpp"
#include "providers/common.hpp"
#include "providers/settings.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::github {

// One page of 100 review threads with the first comment of each.
extern const std::string_view REVIEW_THREADS_QUERY;

// Where GraphQL is served: "{GH_API_BASE}/graphql", except on GitHub Enterprise
// Server, whose REST root ends in "/api/v3" while GraphQL sits beside it at
// "/api/graphql" (a trailing "/" of the base does not count).
std::string graphql_url(const HostSettings& settings);

// POST graphql_url() with {"query", "variables"}. A status outside 2xx, or a
// reply with an "errors" member, fails with "GitHub GraphQL {status}: {reply as
// compact JSON, first text::kQuoteChars characters}" ("null" for a reply that is
// not JSON). Otherwise `read_data`, when given, reads the value of the reply's
// "data" member, once for each (the last one read stands, as in a parsed
// document); nothing else of the reply is built, so an answer of a million tiny
// values costs what its caller keeps. A 2xx reply that is not a JSON object has
// no data, and one that is not JSON at all counts as null: neither is read.
void graphql(const http::Client& client, const HostSettings& settings, std::string_view query,
             const json::Sorted& variables,
             const std::function<void(json::JsonReader&)>& read_data = {});

// The threads whose first comment is signed on pull request `pr` of owner/name, in
// GitHub's order, pages of 100 in order (fewer where a page of 100 was over the
// answer cap). Stops when GitHub promises a next page without a new cursor, rather
// than asking for the same page forever.
std::vector<ReviewThread> list_review_threads(const http::Client& client,
                                              const HostSettings& settings, std::string_view owner,
                                              std::string_view name, uint64_t pr);

// One page of at most 100 of a thread's comments, the newest before a cursor.
extern const std::string_view THREAD_COMMENTS_QUERY;

// A comment of a review thread: its author, when GitHub names one, and its text.
struct ThreadComment {
  std::optional<Actor> author;
  std::string body;
};

// Hands the comments of review thread `thread_id` to `visit`, newest first, until
// `visit` returns false or the thread's first comment was handed. Throws when
// GitHub sends no comments for the thread, past the page cap, and when it promises
// earlier comments without a new cursor: the walk never ends short in silence. A
// page holding more than the 100 asked for hands on its first 100, as every
// listing keeps them (Pager), and the walk goes on.
void walk_thread_back(const http::Client& client, const HostSettings& settings,
                      std::string_view thread_id,
                      const std::function<bool(const ThreadComment&)>& visit);

// The account GitHub names by `login`, with the kind it states for it (GraphQL
// `__typename`, REST `type`; none when it stated none). A login in the "[bot]" form
// is an App's bot, also where GitHub calls it a User: REST writes every bot's login
// so, and so does GraphQL's `viewer`, which is always a User. Otherwise the stated
// kind decides, and an account of no stated kind is Actor::Kind::Other, never the
// token's own.
Actor actor(std::string login, const std::optional<std::string>& kind);

// Which GitHub account the token acts as (GraphQL `viewer`), asked on first need
// and kept. The client and the settings are borrowed and must outlive it.
class Viewer {
 public:
  // `repo` ("owner/name") and `pr` only name the pull request in the error.
  Viewer(const http::Client& client, const HostSettings& settings, std::string_view repo,
         uint64_t pr);
  // True when `who` is the token's own account: the same login and the same kind,
  // so an App's bot is never the person of its name, nor the other way round.
  // Throws IdentityUnknown when GitHub does not name the account (an error, a
  // login null or empty, no kind), then and on every later call.
  bool is(const std::optional<Actor>& who);

 private:
  const http::Client& client_;
  const HostSettings& settings_;
  std::string repo_;
  uint64_t pr_;
  std::optional<Actor> self_;
  std::optional<IdentityUnknown> failure_;
};

// The bot's own threads: the signed ones (list_review_threads) whose first comment
// the token's account wrote, told apart as each is read, so a signed thread of
// someone else's is not kept past its own reading. The viewer is asked when the
// first signed thread is met; its IdentityUnknown ends the listing. With `whole`
// (a post, which must not open a thread where an earlier one went unread), a
// listing that cannot tell it read every thread throws ListingUnfinished: a page
// that passed threads over, a next page promised without a new cursor.
std::vector<ReviewThread> list_own_review_threads(const http::Client& client,
                                                  const HostSettings& settings,
                                                  std::string_view owner, std::string_view name,
                                                  uint64_t pr, Viewer& viewer, bool whole = false);

}  // namespace zentrivo::providers::github
