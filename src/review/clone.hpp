// The checkout an agentic review sample investigates: one clone of the pull
// request's head per review, made on the first agentic sample that needs it and
// shared by every later one through the agentic clone cell. The pull-request
// review owns the cell; the model backend fills it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "providers/types.hpp"
#include "repo/clone.hpp"

namespace zentrivo::review {

// Shared by every sample of one review; the checkout goes when the last one drops.
using CloneHandle = std::shared_ptr<const repo::CloneDir>;

// A once-only cell around the shared clone. Empty until the first agentic
// sample initialises it; one caller at a time may initialise (the single
// permit), and a failed initialisation leaves it empty so the next sample tries
// again. Not copyable or movable: requests hold a pointer to it.
class AgenticCloneCell {
 public:
  AgenticCloneCell() = default;
  AgenticCloneCell(const AgenticCloneCell&) = delete;
  AgenticCloneCell& operator=(const AgenticCloneCell&) = delete;

  // The stored handle; otherwise runs `init` while holding the permit and stores
  // its result. `init`'s error reaches this caller and nothing is stored. A null
  // result counts as a failure.
  CloneHandle get_or_init(const std::function<CloneHandle()>& init);
  // The stored handle, or null while empty.
  CloneHandle get() const;

 private:
  mutable std::mutex state_;  // guards `handle_`
  std::mutex permit_;         // held by the one caller that initialises
  CloneHandle handle_;
};

// The two steps of the agentic clone: the host's clone address of a repository with
// its credential, and a blocking clone of it at an optional revision.
using CloneUrlFn =
    std::function<CloneTarget(ProviderKind kind, const Config& config, std::string_view repo)>;
using CloneFn = std::function<CloneHandle(const CloneTarget& target,
                                          const std::optional<std::string>& revision)>;

// Clones `repo` at the pull request's head commit (the default branch's tip when
// the host reported none, as on Bitbucket). Errors of either step come back
// unchanged; anything else that escapes the clone becomes an Error.
CloneHandle clone_for_agentic_review(std::string_view repo, ProviderKind kind, const Config& config,
                                     const PrMeta& meta, const CloneUrlFn& clone_url,
                                     const CloneFn& clone);
// The same with the real steps: providers::clone_target and repo::clone.
CloneHandle clone_for_agentic_review(std::string_view repo, ProviderKind kind, const Config& config,
                                     const PrMeta& meta);

}  // namespace zentrivo::review
