/*
 * Opens a host session from a provider's name and reads the review settings through such a
 * session, so every caller reaches the host and the base branch's configuration the same way.
 */
#include "review/pr_host.hpp"

namespace zentrivo::review {

std::unique_ptr<providers::Session> open_pull_request(std::string_view provider,
                                                      const http::Client& client,
                                                      const Config& config, std::string_view repo,
                                                      uint64_t pr) {
  return providers::open(providers::parse_kind(provider), client, providers::host_settings(config),
                         repo, pr);
}

config::LoadedRepoConfig load_pr_repo_config(const providers::Session& host, const Config& base,
                                             const PrMeta& meta) {
  // The loader gets a callback instead of file contents, so it chooses which ref to read. Because
  // that is the base side, an edit to the file inside the pull request does not change its own
  // settings.
  return config::load_repo_config_at_ref(
      base, host.repo(), meta.base_branch, providers::base_ref(host.kind(), meta),
      [&](const std::string& ref) { return host.file_at(ref, config::FILE_NAME); });
}

Config load_pr_review_config(const providers::Session& host, const Config& base,
                             const PrMeta& meta) {
  return load_pr_repo_config(host, base, meta).config;
}

}  // namespace zentrivo::review
