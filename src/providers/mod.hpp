// The provider operations: one free function per operation, taking the provider
// kind first and branching to that host's code. The only place that branches on
// ProviderKind. Called by get-rules and the whole-file review at a pull request's
// head (and by the pull-request review and the finding operations).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "http/client.hpp"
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

}  // namespace zentrivo::providers
