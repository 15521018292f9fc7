// The code host of a pull-request operation: one HTTP client for the operation,
// the provider calls get-rules needs (`ProviderHost`), and the repository
// configuration read from the pull request's base branch. Used by get-rules and
// the whole-file review at a pull request's head.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/repo_config.hpp"
#include "http/client.hpp"
#include "providers/types.hpp"
#include "review/rules.hpp"

namespace zentrivo::review {

// `.vexil.toml` at the base branch of `meta`, applied to a copy of `base`. Never
// fails: a missing, unfetchable or invalid file keeps the base settings.
LoadedRepoConfig load_pr_repo_config(ProviderKind kind, const http::Client& client,
                                     const Config& base, const PrMeta& meta);

// The same, keeping the settings alone.
Config load_pr_review_config(ProviderKind kind, const http::Client& client, const Config& base,
                             const PrMeta& meta);

// get-rules' view of the host, over the provider operations and one client.
class ProviderHost : public rules::RulesHost {
 public:
  PrMeta get_meta(ProviderKind kind, const Config& config, std::string_view repo,
                  uint64_t pr) override;
  std::optional<std::string> get_file_contents(ProviderKind kind, const Config& config,
                                               std::string_view repo, const std::string& ref,
                                               std::string_view path) override;

 private:
  http::Client client_;
};

}  // namespace zentrivo::review
