#include "providers/mod.hpp"

#include "core/text.hpp"
#include "providers/bitbucket.hpp"
#include "providers/bitbucket_post.hpp"
#include "providers/common.hpp"
#include "providers/github.hpp"
#include "providers/github_post.hpp"
#include "providers/github_threads.hpp"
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

// ---- the bot's review threads ------------------------------------------------------

namespace {

constexpr std::string_view kGitLabNoLifecycle =
    "GitLab inline discussions are deleted and reposted on every review, so they carry no "
    "lifecycle to report. Read the merge request's discussions directly, or re-run the review.";
constexpr std::string_view kBitbucketNoLifecycle =
    "Bitbucket renders HTML comments literally, so findings are posted without the hidden "
    "fingerprint marker that identifies them. There is nothing to reconcile against.";

}  // namespace

ThreadListing list_review_threads(ProviderKind kind, const http::Client& client,
                                  const Config& config, std::string_view repo, uint64_t pr) {
  switch (kind) {
    case ProviderKind::GitHub: {
      const size_t slash = repo.find('/');
      if (slash == std::string_view::npos) throw Error("GitHub repo must be owner/name");
      check_repo(kind, repo);
      // A blank signature would make every thread someone else's, and an empty
      // list reads as "no open findings" to the agent acting on it.
      if (text::trim(config.comment_marker).empty())
        throw Error(
            "COMMENT_MARKER is empty: the bot's review threads cannot be told from anyone "
            "else's");
      return ThreadListing{github::list_review_threads(client, config, repo.substr(0, slash),
                                                       repo.substr(slash + 1), pr),
                           std::nullopt};
    }
    case ProviderKind::Bitbucket:
      return ThreadListing{{}, std::string(kBitbucketNoLifecycle)};
    case ProviderKind::GitLab:
      return ThreadListing{{}, std::string(kGitLabNoLifecycle)};
  }
  throw Error("unknown provider kind");
}

}  // namespace zentrivo::providers
