#include "providers/mod.hpp"

#include "core/text.hpp"
#include "providers/bitbucket.hpp"
#include "providers/bitbucket_post.hpp"
#include "providers/common.hpp"
#include "providers/github.hpp"
#include "providers/github_post.hpp"
#include "providers/gitlab.hpp"
#include "providers/gitlab_post.hpp"

namespace zentrivo::providers {

PrMeta get_meta(ProviderKind kind, const http::Client& client, const Config& config,
                std::string_view repo, uint64_t pr) {
  check_repo(kind, repo);
  switch (kind) {
    case ProviderKind::GitHub:
      return github::get_meta(client, config, repo, pr);
    case ProviderKind::Bitbucket:
      return bitbucket::get_meta(client, config, repo, pr);
    case ProviderKind::GitLab:
      return gitlab::get_meta(client, config, repo, pr);
  }
  throw Error("unknown provider kind");
}

std::string get_diff(ProviderKind kind, const http::Client& client, const Config& config,
                     std::string_view repo, uint64_t pr) {
  check_repo(kind, repo);
  switch (kind) {
    case ProviderKind::GitHub:
      return github::get_diff(client, config, repo, pr);
    case ProviderKind::Bitbucket:
      return bitbucket::get_diff(client, config, repo, pr);
    case ProviderKind::GitLab:
      return gitlab::get_diff(client, config, repo, pr);
  }
  throw Error("unknown provider kind");
}

std::optional<std::string> get_file_contents(ProviderKind kind, const http::Client& client,
                                             const Config& config, std::string_view repo,
                                             std::string_view ref, std::string_view path) {
  check_repo(kind, repo);
  check_file_path(path);
  switch (kind) {
    case ProviderKind::GitHub:
      return github::get_file_contents(client, config, repo, ref, path);
    case ProviderKind::Bitbucket:
      return bitbucket::get_file_contents(client, config, repo, ref, path);
    case ProviderKind::GitLab:
      return gitlab::get_file_contents(client, config, repo, ref, path);
  }
  throw Error("unknown provider kind");
}

std::optional<std::string> post_review(ProviderKind kind, const http::Client& client,
                                       const Config& config, const PrMeta& meta,
                                       const ReviewPost& post) {
  if (text::trim(config.comment_marker).empty())
    throw Error(
        "COMMENT_MARKER is empty: refusing to post, since every comment on the pull request "
        "would count as the bot's own");
  check_repo(kind, meta.repo);
  switch (kind) {
    case ProviderKind::GitHub:
      return github::post_review(client, config, meta, post);
    case ProviderKind::Bitbucket:
      return bitbucket::post_review(client, config, meta, post);
    case ProviderKind::GitLab:
      return gitlab::post_review(client, config, meta, post);
  }
  throw Error("unknown provider kind");
}

}  // namespace zentrivo::providers
