// The bot's own GitHub review threads, read over GraphQL, and the one GraphQL
// request that the thread listing and the posting mutations share. Called by the
// GitHub review posting and by the finding-lifecycle operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/json.hpp"
#include "http/client.hpp"

namespace zentrivo::providers::github {

// One page of 100 review threads with the first comment of each.
extern const std::string_view REVIEW_THREADS_QUERY;

// A review thread whose first comment carries the bot's signature.
struct ReviewThread {
  std::string thread_id;  // GraphQL node id, what the mutations take
  bool is_resolved = false;
  std::string path;
  std::optional<uint64_t> line;  // new-side line; GitHub sends none for outdated threads
  uint64_t comment_id = 0;       // REST id of the first comment; 0 when GitHub sent none
  std::string body;              // the first comment
  std::optional<std::string> fingerprint;
  std::optional<std::string> original_commit;  // the commit the first comment was written on
  std::optional<std::string> author;  // login of the first comment's author, when GitHub sent it
};

// POST {GH_API_BASE}/graphql with {"query", "variables"}: the whole reply. A
// status outside 2xx, or a reply with an "errors" member, fails with
// "GitHub GraphQL {status}: {reply, compact, first 300 characters}".
json::Sorted graphql(const http::Client& client, const Config& config, std::string_view query,
                     const json::Sorted& variables);

// The bot's threads (first comment signed) on pull request `pr` of owner/name, in
// GitHub's order, pages of 100 in order. Stops when GitHub promises a next page
// without a new cursor, rather than asking for the same page forever.
std::vector<ReviewThread> list_review_threads(const http::Client& client, const Config& config,
                                              std::string_view owner, std::string_view name,
                                              uint64_t pr);

}  // namespace zentrivo::providers::github
