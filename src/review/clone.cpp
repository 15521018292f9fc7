/*
 * Makes the checkout for agentic review and shares it through a cell that runs its initialiser
 * until one succeeds. Cloning has two steps, finding the target and fetching it, passed in as
 * functions; the shorter overload supplies the real ones.
 */
#include "review/clone.hpp"

#include "core/error.hpp"
#include "providers/mod.hpp"

namespace zentrivo::review {

CloneHandle AgenticCloneCell::get() const {
  std::lock_guard lock(state_);
  return handle_;
}

// The permit is held for the whole of `init`, so other callers that found the cell empty wait for
// it. `state_` is not held then, so `get` never waits for a clone.
CloneHandle AgenticCloneCell::get_or_init(const std::function<CloneHandle()>& init) {
  if (CloneHandle h = get()) return h;
  std::lock_guard permit(permit_);
  // Whoever held the permit before may have stored a clone meanwhile.
  if (CloneHandle h = get()) return h;
  // A throw here or on the next line releases the permit with `handle_` still empty.
  CloneHandle fresh = init();
  if (!fresh) throw Error("the clone produced no checkout");
  std::lock_guard lock(state_);
  handle_ = fresh;
  return fresh;
}

CloneHandle clone_for_agentic_review(std::string_view repo, ProviderKind kind, const Config& config,
                                     const PrMeta& meta, const CloneUrlFn& clone_url,
                                     const CloneFn& clone) {
  // Outside the try block, so whatever this step throws passes through unchanged.
  const CloneTarget target = clone_url(kind, config, repo);
  const std::optional<std::string> head = meta.head_sha;
  try {
    return clone(target, head);
  } catch (const Error&) {
    // Listed first so that an Error leaves as it is instead of being wrapped by a broader handler
    // below.
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("the clone task ended without a result: ") + e.what());
  } catch (...) {
    throw Error("the clone task ended without a result");
  }
}

CloneHandle clone_for_agentic_review(std::string_view repo, ProviderKind kind, const Config& config,
                                     const PrMeta& meta) {
  return clone_for_agentic_review(
      repo, kind, config, meta,
      [](ProviderKind k, const Config& c, std::string_view r) {
        return providers::clone_target(k, providers::host_settings(c), r);
      },
      [](const CloneTarget& target, const std::optional<std::string>& revision) {
        return CloneHandle(repo::clone(target, revision));
      });
}

}  // namespace zentrivo::review
