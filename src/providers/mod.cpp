#include "providers/mod.hpp"

#include <fmt/format.h>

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

namespace {

constexpr std::string_view kGitLabNoLifecycle =
    "GitLab inline discussions are deleted and reposted on every review, so they carry no "
    "lifecycle to report. Read the merge request's discussions directly, or re-run the review.";
constexpr std::string_view kBitbucketNoLifecycle =
    "Bitbucket renders HTML comments literally, so findings are posted without the hidden "
    "fingerprint marker that identifies them. There is nothing to reconcile against.";

class HostSession final : public Session {
 public:
  HostSession(ProviderKind kind, const http::Client& client, HostSettings settings,
              std::string_view repo, uint64_t pr)
      : Session(kind, repo, pr), client_(client), settings_(std::move(settings)) {}

  PrMeta meta() const override {
    switch (kind()) {
      case ProviderKind::GitHub:
        return github::get_meta(client_, settings_, repo(), pr());
      case ProviderKind::Bitbucket:
        return bitbucket::get_meta(client_, settings_, repo(), pr());
      case ProviderKind::GitLab:
        return gitlab::get_meta(client_, settings_, repo(), pr());
    }
    throw Error("unknown provider kind");
  }

  std::string diff() const override {
    switch (kind()) {
      case ProviderKind::GitHub:
        return github::get_diff(client_, settings_, repo(), pr());
      case ProviderKind::Bitbucket:
        return bitbucket::get_diff(client_, settings_, repo(), pr());
      case ProviderKind::GitLab:
        return gitlab::get_diff(client_, settings_, repo(), pr());
    }
    throw Error("unknown provider kind");
  }

  std::optional<std::string> file_at(std::string_view ref, std::string_view path) const override {
    check_file_path(path);
    switch (kind()) {
      case ProviderKind::GitHub:
        return github::get_file_contents(client_, settings_, repo(), ref, path);
      case ProviderKind::Bitbucket:
        return bitbucket::get_file_contents(client_, settings_, repo(), ref, path);
      case ProviderKind::GitLab:
        return gitlab::get_file_contents(client_, settings_, repo(), ref, path);
    }
    throw Error("unknown provider kind");
  }

  ThreadListing review_threads() const override {
    switch (kind()) {
      case ProviderKind::GitHub: {
        // A blank signature would make every thread someone else's, and an empty
        // list reads as "no open findings" to the agent acting on it.
        if (text::trim(settings_.comment_marker).empty())
          throw Error(
              "COMMENT_MARKER is empty: the bot's review threads cannot be told from anyone "
              "else's");
        const auto [owner, name] = split_owner_name(repo());
        github::Viewer viewer(client_, settings_, repo(), pr());
        return ThreadListing{
            github::list_own_review_threads(client_, settings_, owner, name, pr(), viewer),
            std::nullopt};
      }
      case ProviderKind::Bitbucket:
        return ThreadListing{{}, std::string(kBitbucketNoLifecycle)};
      case ProviderKind::GitLab:
        return ThreadListing{{}, std::string(kGitLabNoLifecycle)};
    }
    throw Error("unknown provider kind");
  }

  std::optional<std::string> post_review(const ReviewPost& post,
                                         const std::optional<std::string>& head) const override {
    if (text::trim(settings_.comment_marker).empty())
      throw Error(
          "COMMENT_MARKER is empty: refusing to post, since every comment on the pull request "
          "would count as the bot's own");
    const PrMeta target{.repo = repo(), .pr = pr(), .head_sha = head};
    switch (kind()) {
      case ProviderKind::GitHub:
        return github::post_review(client_, settings_, target, post);
      case ProviderKind::Bitbucket:
        return bitbucket::post_review(client_, settings_, target, post);
      case ProviderKind::GitLab:
        return gitlab::post_review(client_, settings_, target, post);
    }
    throw Error("unknown provider kind");
  }

 private:
  const http::Client& client_;
  HostSettings settings_;
};

}  // namespace

void check_repo(ProviderKind kind, std::string_view repo) {
  switch (kind) {
    case ProviderKind::GitHub:
      return check_owner_name("GitHub", repo);
    case ProviderKind::Bitbucket:
      return check_owner_name("Bitbucket", repo);
    case ProviderKind::GitLab:
      return check_project_path(repo);
  }
  throw Error("unknown provider kind");
}

void check_file_path(std::string_view path) {
  auto refuse = [&](std::string_view why) {
    throw Error(fmt::format("refusing file path \"{}\": {}", text::lossy_utf8(path), why));
  };
  if (path.empty()) refuse("it is empty");
  if (path.find('\0') != std::string_view::npos) refuse("it contains a NUL byte");
  if (path.find('\\') != std::string_view::npos) refuse("it contains a backslash");
  if (path.front() == '/') refuse("it must be relative to the repository root");
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view seg = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") {
      refuse("it has an empty, \".\" or \"..\" segment");
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

namespace {

// The API base of the host in use, checked before anything is derived from it. The
// Bitbucket base is no setting, so there is nothing to name.
void check_api_base(ProviderKind kind, const HostSettings& settings) {
  switch (kind) {
    case ProviderKind::GitHub:
      return http::check_base_url(settings.github_api_base, "GH_API_BASE");
    case ProviderKind::GitLab:
      return http::check_base_url(settings.gitlab_api_base, "GITLAB_API_BASE");
    case ProviderKind::Bitbucket:
      return;
  }
}

}  // namespace

std::unique_ptr<Session> open(ProviderKind kind, const http::Client& client, HostSettings settings,
                              std::string_view repo, uint64_t pr) {
  check_repo(kind, repo);
  check_api_base(kind, settings);
  return std::make_unique<HostSession>(kind, client, std::move(settings), repo, pr);
}

CloneTarget clone_target(ProviderKind kind, const HostSettings& settings, std::string_view repo) {
  check_api_base(kind, settings);
  switch (kind) {
    case ProviderKind::GitHub:
      return github::clone_target(settings, repo);
    case ProviderKind::Bitbucket:
      return bitbucket::clone_target(settings, repo);
    case ProviderKind::GitLab:
      return gitlab::clone_target(settings, repo);
  }
  throw Error("unknown provider kind");
}

}  // namespace zentrivo::providers
