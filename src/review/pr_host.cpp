#include "review/pr_host.hpp"

#include "providers/mod.hpp"

namespace zentrivo::review {

LoadedRepoConfig load_pr_repo_config(ProviderKind kind, const http::Client& client,
                                     const Config& base, const PrMeta& meta) {
  return repo_config::load_repo_config_at_ref(
      base, meta.repo, meta.base_branch, [&](const std::string& ref) {
        return providers::get_file_contents(kind, client, base, meta.repo, ref,
                                            repo_config::FILE_NAME);
      });
}

Config load_pr_review_config(ProviderKind kind, const http::Client& client, const Config& base,
                             const PrMeta& meta) {
  return load_pr_repo_config(kind, client, base, meta).config;
}

PrMeta ProviderHost::get_meta(ProviderKind kind, const Config& config, std::string_view repo,
                              uint64_t pr) {
  return providers::get_meta(kind, client_, config, repo, pr);
}

std::optional<std::string> ProviderHost::get_file_contents(ProviderKind kind, const Config& config,
                                                           std::string_view repo,
                                                           const std::string& ref,
                                                           std::string_view path) {
  return providers::get_file_contents(kind, client_, config, repo, ref, path);
}

}  // namespace zentrivo::review
