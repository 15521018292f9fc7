// The pull-request road into the code hosts: `open` checks a repository name for
// its host once and gives a session on one pull request, whose operations go to
// that host's code; `capabilities` says what the host's comments show. The only
// place that branches on ProviderKind. Called by the pull-request review, get-rules
// and the whole-file review at a pull request's head, the finding listing, the
// review's rendering, and (for the clone address) the agentic clone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "providers/settings.hpp"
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

// The bot's own review threads on a pull request, or why the host keeps none.
struct ThreadListing {
  std::vector<ReviewThread> threads;       // the host's order
  std::optional<std::string> unsupported;  // the reason; `threads` is then empty
};

// One pull request (a GitLab merge request counts as one) on its host, with a
// repository name already checked for that host. What a pull-request operation
// asks of a host, so a test can plug in a scripted one. Every operation may throw
// Error.
class Session {
 public:
  virtual ~Session() = default;

  ProviderKind kind() const { return kind_; }
  const std::string& repo() const { return repo_; }  // exactly as the caller passed it
  uint64_t pr() const { return pr_; }

  // What the host reports about the pull request.
  virtual PrMeta meta() const = 0;

  // The pull request's unified diff, and whether the host listed every change.
  virtual PrDiff diff() const = 0;

  // The file's text at `ref`, or nullopt when the host says it is not there. A
  // path that could name something other than a file of the repository (see
  // check_file_path) is refused before any request.
  virtual std::optional<std::string> file_at(std::string_view ref, std::string_view path) const = 0;

  // GitHub: the threads whose first comment carries COMMENT_MARKER and was written
  // by the token's own account, every page; a blank COMMENT_MARKER is refused,
  // since it would tell no thread apart, and an account GitHub does not name fails
  // the listing (IdentityUnknown), since another user's signed thread must not be
  // handed on as the bot's finding. GitLab and Bitbucket keep no lifecycle to
  // list: no request, the reason instead.
  virtual ThreadListing review_threads() const = 0;

  // Posts the review: the inline comments on commit `head` (none without one),
  // reconciled with the bot's earlier ones, and the single summary comment,
  // created or updated. Gives the summary comment's web address when the host
  // reports one. Refuses a blank COMMENT_MARKER before any request: every comment
  // would count as the bot's own; and one that would leave a summary less than
  // half of the characters the host takes in one comment. When the bot's earlier
  // items must be told apart and the host does not name the token's account,
  // fails with IdentityUnknown having changed nothing that exists. A listing of the
  // bot's earlier items that could not be read to its end writes nothing it was
  // looking for: no summary (the post fails, saying so), no inline comment (the
  // summary says they were not posted, and why). A post that fails after the host
  // took some of its writes throws PostPartlyWritten.
  virtual std::optional<std::string> post_review(const ReviewPost& post,
                                                 const std::optional<std::string>& head) const = 0;

 protected:
  Session(ProviderKind kind, std::string_view repo, uint64_t pr)
      : kind_(kind), repo_(repo), pr_(pr) {}

 private:
  ProviderKind kind_;
  std::string repo_;
  uint64_t pr_;
};

// A session on pull request `pr` of `repo` over `client`, which must outlive it.
// Throws check_repo's error before any request.
std::unique_ptr<Session> open(ProviderKind kind, const http::Client& client, HostSettings settings,
                              std::string_view repo, uint64_t pr);

// The ref at which the files of the pull request's base branch are read, from what
// its host reported (`meta`): the branch's name, or a commit of it where the host
// takes no such name as a ref (Bitbucket Cloud, a name holding "/"). None when the
// branch is unknown or cannot be read.
std::optional<std::string> base_ref(ProviderKind kind, const PrMeta& meta);

// What the host's comments show, read by the review's rendering.
const HostCapabilities& capabilities(ProviderKind kind);

// The characters left for what the review renders into one comment on `host` once
// the host code has added its own, signed with `signature`: the signature line
// and GitHub's fingerprint marker on an inline comment; the signature line and
// the lifecycle sections on the summary. None when `host` has no limit.
std::optional<size_t> inline_body_room(const HostCapabilities& host, std::string_view signature);
std::optional<size_t> summary_body_room(const HostCapabilities& host, std::string_view signature);

// Where the agentic clone fetches `repo` from on its host, with the host's token as
// the credential. Throws "Missing required env var: {}" naming the first missing
// setting (BB_EMAIL before BB_API_TOKEN).
CloneTarget clone_target(ProviderKind kind, const HostSettings& settings, std::string_view repo);

}  // namespace zentrivo::providers
