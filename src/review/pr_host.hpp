// The code host of a pull-request operation: its host session, opened from the
// provider's name, and the repository configuration read through it from the pull
// request's base branch. Used by the pull-request review, get-rules, the whole-file
// review at a pull request's head, the finding listing, the command line and the
// MCP server.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "config/config.hpp"
#include "config/repo_config.hpp"
#include "http/client.hpp"
#include "providers/mod.hpp"
#include "providers/types.hpp"

namespace zentrivo::review {

// The session on pull request `pr` of `repo` over `client` (which must outlive it),
// with the host settings of `config`. The provider name is parsed, and the
// repository checked for its host, before any request.
std::unique_ptr<providers::Session> open_pull_request(std::string_view provider,
                                                      const http::Client& client,
                                                      const Config& config, std::string_view repo,
                                                      uint64_t pr);

// `.vexil.toml` at the base branch of `meta`, applied to a copy of `base`. Never
// fails: a missing, unfetchable or invalid file keeps the base settings.
config::LoadedRepoConfig load_pr_repo_config(const providers::Session& host, const Config& base,
                                             const PrMeta& meta);

// The same, keeping the settings alone.
Config load_pr_review_config(const providers::Session& host, const Config& base,
                             const PrMeta& meta);

}  // namespace zentrivo::review
