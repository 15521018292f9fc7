/*
 * Routes every pull request operation to the code of its host through a constant table of function
 * pointers. `open` picks the row, runs its repository and API base checks, and only then builds a
 * HostSession, which passes its stored client, settings, repository and number to the row's
 * functions. Checks that hold for all hosts, on file paths and on the signature before posting,
 * sit in front of those calls. The free functions look up the same rows without a session.
 */
#include "providers/mod.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "providers/bitbucket.hpp"
#include "providers/bitbucket_post.hpp"
#include "providers/common.hpp"
#include "providers/fingerprint.hpp"
#include "providers/github.hpp"
#include "providers/github_post.hpp"
#include "providers/github_threads.hpp"
#include "providers/gitlab.hpp"
#include "providers/gitlab_post.hpp"

namespace zentrivo::providers {

namespace {

// A named constant at namespace scope, since no_review_threads takes its reason by reference as a
// template argument and a string literal cannot be one.
constexpr std::string_view kGitLabNoLifecycle =
    "GitLab inline discussions are deleted and reposted on every review, so they carry no "
    "lifecycle to report. Read the merge request's discussions directly, or re-run the review.";
constexpr std::string_view kBitbucketNoLifecycle =
    "Bitbucket renders HTML comments literally, so findings are posted without the hidden "
    "fingerprint marker that identifies them. There is nothing to reconcile against.";

// What each host does its own way, one row per host; `host_of` picks the row
// once, so the kind is branched on in one place.
struct Host {
  // Read without a session too, by `capabilities`, so it must not depend on settings or on a
  // particular pull request.
  HostCapabilities capabilities;
  // Refuses a repository name that could change which endpoint a URL names.
  void (*check_repo)(std::string_view repo);
  // Checks the host's API base before anything is derived from it.
  void (*check_api_base)(const HostSettings& settings);
  PrMeta (*meta)(const http::Client& client, const HostSettings& settings, std::string_view repo,
                 uint64_t pr);
  PrDiff (*diff)(const http::Client& client, const HostSettings& settings, std::string_view repo,
                 uint64_t pr);
  std::optional<std::string> (*file_at)(const http::Client& client, const HostSettings& settings,
                                        std::string_view repo, std::string_view ref,
                                        std::string_view path);
  // The ref the base branch's files are read at.
  std::optional<std::string> (*base_ref)(const PrMeta& meta);
  ThreadListing (*review_threads)(const http::Client& client, const HostSettings& settings,
                                  std::string_view repo, uint64_t pr);
  std::optional<std::string> (*post_review)(const http::Client& client,
                                            const HostSettings& settings, const PrMeta& target,
                                            const ReviewPost& post);
  CloneTarget (*clone_target)(const HostSettings& settings, std::string_view repo);
};

// Adapts GitHub's listing to the signature the table expects. The blank signature is refused here
// because this path does not pass through post_review, which has its own test. `unsupported` stays
// empty on success, so an empty list means that no thread was found, not that the host keeps none.
ThreadListing github_review_threads(const http::Client& client, const HostSettings& settings,
                                    std::string_view repo, uint64_t pr) {
  // A blank signature would make every thread someone else's, and an empty list
  // reads as "no open findings" to the agent acting on it.
  if (text::trim(settings.comment_marker).empty())
    throw Error(
        "COMMENT_MARKER is empty: the bot's review threads cannot be told from anyone else's");
  const auto [owner, name] = split_owner_name(repo);
  github::Viewer viewer(client, settings, repo, pr);
  return ThreadListing{github::list_own_review_threads(client, settings, owner, name, pr, viewer),
                       std::nullopt};
}

// Hosts that take a branch name as a ref, whatever it holds.
std::optional<std::string> branch_name_ref(const PrMeta& meta) {
  return meta.base_branch;
}

// Both sizes are unsigned, so a plain subtraction would wrap to a huge room once the additions
// outgrow the limit: a limit of 100 with 130 used gives 0 here.
size_t room_after(size_t limit, size_t used) {
  return limit > used ? limit - used : 0;
}

// A host that keeps no lifecycle to list answers with the reason, without a request.
template <const std::string_view& Reason>
ThreadListing no_review_threads(const http::Client&, const HostSettings&, std::string_view,
                                uint64_t) {
  // The reason is a template parameter so that each instance has the plain function type of the
  // table's `review_threads` entry; a function pointer could not carry the text along.
  return ThreadListing{{}, std::string(Reason)};
}

// The rows are static, so the reference returned stays valid for the whole program; HostSession
// and the callers of `capabilities` rely on that. A new host needs a row here and a case in the
// switch below.
const Host& host_of(ProviderKind kind) {
  static constexpr Host kGitHub{
      .capabilities = {.suggestion_fence = "suggestion",
                       .mermaid = true,
                       .max_body_chars = github::kMaxBodyChars},
      .check_repo = [](std::string_view repo) { check_owner_name("GitHub", repo); },
      .check_api_base =
          [](const HostSettings& settings) {
            http::check_base_url(settings.github_api_base, "GH_API_BASE");
          },
      .meta = &github::get_meta,
      .diff = &github::get_diff,
      .file_at = &github::get_file_contents,
      .base_ref = &branch_name_ref,
      .review_threads = &github_review_threads,
      .post_review = &github::post_review,
      .clone_target = &github::clone_target,
  };
  // Bitbucket shows a Mermaid block as code. Its API base is no setting, so there
  // is nothing to check.
  static constexpr Host kBitbucket{
      .capabilities = {.suggestion_fence = "suggestion",
                       .mermaid = false,
                       .max_body_chars = bitbucket::kMaxCommentChars},
      .check_repo = [](std::string_view repo) { check_owner_name("Bitbucket", repo); },
      .check_api_base = [](const HostSettings&) {},
      .meta = &bitbucket::get_meta,
      .diff = &bitbucket::get_diff,
      .file_at = &bitbucket::get_file_contents,
      .base_ref = &bitbucket::base_ref,
      .review_threads = &no_review_threads<kBitbucketNoLifecycle>,
      .post_review = &bitbucket::post_review,
      .clone_target = &bitbucket::clone_target,
  };
  // GitLab needs "suggestion:-0+0" to replace exactly the commented line.
  static constexpr Host kGitLab{
      .capabilities = {.suggestion_fence = "suggestion:-0+0",
                       .mermaid = true,
                       .max_body_chars = gitlab::kMaxNoteChars},
      .check_repo = &check_project_path,
      .check_api_base =
          [](const HostSettings& settings) {
            http::check_base_url(settings.gitlab_api_base, "GITLAB_API_BASE");
          },
      .meta = &gitlab::get_meta,
      .diff = &gitlab::get_diff,
      .file_at = &gitlab::get_file_contents,
      .base_ref = &branch_name_ref,
      .review_threads = &no_review_threads<kGitLabNoLifecycle>,
      .post_review = &gitlab::post_review,
      .clone_target = &gitlab::clone_target,
  };
  // There is no default case, which lets a compiler warn about an enumerator left out. A value
  // outside the enumerators, such as one made by a cast, reaches the throw.
  switch (kind) {
    case ProviderKind::GitHub:
      return kGitHub;
    case ProviderKind::Bitbucket:
      return kBitbucket;
    case ProviderKind::GitLab:
      return kGitLab;
  }
  throw Error("unknown provider kind");
}

// A pull request on the host of `host`, every operation going to that host's code.
class HostSession final : public Session {
 public:
  // Keeps references to the row and the client but takes over its own settings, so the caller's
  // copy may go away while the client may not.
  HostSession(ProviderKind kind, const Host& host, const http::Client& client,
              HostSettings settings, std::string_view repo, uint64_t pr)
      : Session(kind, repo, pr), host_(host), client_(client), settings_(std::move(settings)) {}

  PrMeta meta() const override { return host_.meta(client_, settings_, repo(), pr()); }

  PrDiff diff() const override { return host_.diff(client_, settings_, repo(), pr()); }

  std::optional<std::string> file_at(std::string_view ref, std::string_view path) const override {
    // Runs before the host's function, so a refused path costs no request.
    check_file_path(path);
    return host_.file_at(client_, settings_, repo(), ref, path);
  }

  ThreadListing review_threads() const override {
    return host_.review_threads(client_, settings_, repo(), pr());
  }

  // Both refusals come before the host's function is called, so a signature that cannot work
  // leaves the pull request untouched.
  std::optional<std::string> post_review(const ReviewPost& post,
                                         const std::optional<std::string>& head) const override {
    if (text::trim(settings_.comment_marker).empty())
      throw Error(
          "COMMENT_MARKER is empty: refusing to post, since every comment on the pull request "
          "would count as the bot's own");
    // The room is dereferenced only when a limit exists, which is exactly when summary_body_room
    // gives a value. With a limit of 1000 and 550 characters taken by the signature and the
    // lifecycle sections, the room is 450, below 500, and the post is refused; a room of exactly
    // 500 passes.
    const auto limit = host_.capabilities.max_body_chars;
    if (limit && *summary_body_room(host_.capabilities, settings_.comment_marker) < *limit / 2)
      throw Error(fmt::format(
          "COMMENT_MARKER is {} characters long: refusing to post, since the host takes at most "
          "{} characters in one comment and the signature would leave too little of them",
          text::char_count(settings_.comment_marker), *limit));
    // The target carries only the repository, the number and the head commit. Its other fields
    // keep their defaults, so a host's post_review cannot count on what `meta` would have
    // reported.
    return host_.post_review(client_, settings_, {.repo = repo(), .pr = pr(), .head_sha = head},
                             post);
  }

 private:
  const Host& host_;
  const http::Client& client_;
  HostSettings settings_;
};

}  // namespace

void check_repo(ProviderKind kind, std::string_view repo) {
  host_of(kind).check_repo(repo);
}

void check_file_path(std::string_view path) {
  // Throws, so each test below may assume that the earlier ones passed. The path is made valid
  // UTF-8 first, since it may hold arbitrary bytes and ends up in a message.
  auto refuse = [&](std::string_view why) {
    throw Error(fmt::format("refusing file path \"{}\": {}", text::lossy_utf8(path), why));
  };
  if (path.empty()) refuse("it is empty");
  if (path.find('\0') != std::string_view::npos) refuse("it contains a NUL byte");
  if (path.find('\\') != std::string_view::npos) refuse("it contains a backslash");
  // Reading the first character needs a non-empty path, so the test for emptiness has to stay
  // ahead of this one.
  if (path.front() == '/') refuse("it must be relative to the repository root");
  // Walks the segments between slashes, comparing each as a whole: "a/..b" passes, while "a/../b"
  // is refused. An empty segment catches both "a//b" and the trailing slash of "src/", whose last
  // segment starts at the end of the path.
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

std::unique_ptr<Session> open(ProviderKind kind, const http::Client& client, HostSettings settings,
                              std::string_view repo, uint64_t pr) {
  const Host& host = host_of(kind);
  // Both checks must precede the move of `settings` into the session, and they make sure no
  // session exists for a refused name or base.
  host.check_repo(repo);
  host.check_api_base(settings);
  return std::make_unique<HostSession>(kind, host, client, std::move(settings), repo, pr);
}

std::optional<std::string> base_ref(ProviderKind kind, const PrMeta& meta) {
  return host_of(kind).base_ref(meta);
}

const HostCapabilities& capabilities(ProviderKind kind) {
  return host_of(kind).capabilities;
}

// Measures the additions by building them around an empty comment instead of keeping a separate
// count. The same measure serves hosts that add no marker, where it leaves slightly less room than
// they would allow.
std::optional<size_t> inline_body_room(const HostCapabilities& host, std::string_view signature) {
  if (!host.max_body_chars) return std::nullopt;
  // The most any host adds to a body: GitHub's signature line and marker.
  const std::string marked =
      append_fingerprint_marker(signature, InlineComment{}, fingerprint("", ""));
  return room_after(*host.max_body_chars, text::char_count(marked));
}

std::optional<size_t> summary_body_room(const HostCapabilities& host, std::string_view signature) {
  if (!host.max_body_chars) return std::nullopt;
  // Signing an empty text gives the length of the signature part alone; the sections are reserved
  // at a fixed size, whether or not a given summary will have them.
  return room_after(*host.max_body_chars,
                    text::char_count(signed_text("", signature)) + kLifecycleSectionsChars);
}

// Needs no session, so it makes the API base check itself before the address is derived from that
// setting.
CloneTarget clone_target(ProviderKind kind, const HostSettings& settings, std::string_view repo) {
  const Host& host = host_of(kind);
  host.check_api_base(settings);
  return host.clone_target(settings, repo);
}

}  // namespace zentrivo::providers
