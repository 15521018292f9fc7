// The provider operations: one free function per operation, taking the provider
// kind first and branching to that host's code. The only place that branches on
// ProviderKind. Called by get-rules and the whole-file review at a pull request's
// head, the pull-request review and the finding listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "http/client.hpp"
#include "providers/github_threads.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers {

// Refuses a repository identifier that could change which endpoint a URL names:
// GitHub and Bitbucket take exactly owner/name of [A-Za-z0-9_.-] (neither part
// "." or ".."); GitLab a project path of non-empty segments without "..", "?",
// "#" or "%". Throws Error naming the host and the rejected text.
void check_repo(ProviderKind kind, std::string_view repo);
// Refuses a file path with an empty, "." or ".." segment, a leading "/", a "\"
// or a NUL byte: the path goes out as built, so such a path must not reach a host.
void check_file_path(std::string_view path);

// What the host reports about the pull request. The repository name is checked
// for the host before any request.
PrMeta get_meta(ProviderKind kind, const http::Client& client, const Config& config,
                std::string_view repo, uint64_t pr);

// The pull request's unified diff.
std::string get_diff(ProviderKind kind, const http::Client& client, const Config& config,
                     std::string_view repo, uint64_t pr);

// The file's text at `ref`, or nullopt when the host says it is not there. A
// path that could name something other than a file of the repository (see
// check_file_path) is refused before any request.
std::optional<std::string> get_file_contents(ProviderKind kind, const http::Client& client,
                                             const Config& config, std::string_view repo,
                                             std::string_view ref, std::string_view path);

// Posts the review on the pull request: the inline comments (reconciled with the
// bot's earlier ones) and the single summary comment, created or updated. Gives
// the summary comment's web address when the host reports one. Refuses a blank
// COMMENT_MARKER before any request: every comment would count as the bot's own.
std::optional<std::string> post_review(ProviderKind kind, const http::Client& client,
                                       const Config& config, const PrMeta& meta,
                                       const ReviewPost& post);

// ---- the bot's review threads (the finding lifecycle) ------------------------------

using ReviewThread = github::ReviewThread;

// The bot's own review threads on a pull request, or why the host keeps none.
struct ThreadListing {
  std::vector<ReviewThread> threads;       // the host's order
  std::optional<std::string> unsupported;  // the reason; `threads` is then empty
};

// GitHub: the threads whose first comment carries COMMENT_MARKER, every page.
// A repository without "/" fails with "GitHub repo must be owner/name"; a blank
// COMMENT_MARKER is refused, since it would tell no thread apart. GitLab and
// Bitbucket keep no lifecycle to list: no request, the reason instead.
ThreadListing list_review_threads(ProviderKind kind, const http::Client& client,
                                  const Config& config, std::string_view repo, uint64_t pr);

}  // namespace zentrivo::providers
