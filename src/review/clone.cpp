#include "review/clone.hpp"

#include "core/error.hpp"

namespace zentrivo::review {

CloneHandle AgenticCloneCell::get() const {
  std::lock_guard lock(state_);
  return handle_;
}

CloneHandle AgenticCloneCell::get_or_init(const std::function<CloneHandle()>& init) {
  if (CloneHandle h = get()) return h;
  std::lock_guard permit(permit_);
  // Whoever held the permit before may have stored a clone meanwhile.
  if (CloneHandle h = get()) return h;
  CloneHandle fresh = init();
  if (!fresh) throw Error("the clone produced no checkout");
  std::lock_guard lock(state_);
  handle_ = fresh;
  return fresh;
}

CloneHandle clone_for_agentic_review(std::string_view repo, ProviderKind kind, const Config& config,
                                     const PrMeta& meta, const CloneUrlFn& clone_url,
                                     const CloneFn& clone) {
  const repo::CloneTarget target = clone_url(kind, config, repo);
  const std::optional<std::string> head = meta.head_sha;
  try {
    return clone(target, head);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("the clone task ended without a result: ") + e.what());
  } catch (...) {
    throw Error("the clone task ended without a result");
  }
}

repo::CloneHostSettings clone_host_settings(const Config& config) {
  return {config.github_token,    config.github_api_base, config.bitbucket_email,
          config.bitbucket_token, config.gitlab_token,    config.gitlab_api_base};
}

CloneHandle clone_for_agentic_review(std::string_view repo, ProviderKind kind, const Config& config,
                                     const PrMeta& meta) {
  return clone_for_agentic_review(
      repo, kind, config, meta,
      [](ProviderKind k, const Config& c, std::string_view r) {
        return repo::clone_url(k, clone_host_settings(c), r);
      },
      [](const repo::CloneTarget& target, const std::optional<std::string>& revision) {
        return CloneHandle(repo::clone(target, revision));
      });
}

}  // namespace zentrivo::review
