#include "providers/settings.hpp"

#include <algorithm>

namespace zentrivo::providers {

namespace {

// The most text read from a host whatever the budget: no host serves a pull
// request's diff anywhere near it, and an endless one stops here.
constexpr uint64_t kMaxTextBytes = uint64_t{1} << 30;

config::HostLimits limits_for(const Config& config) {
  config::HostLimits limits = config.host_limits;
  // A character of the budget takes at most four bytes.
  const uint64_t budget =
      config.max_diff_chars > kMaxTextBytes / 4 ? kMaxTextBytes : config.max_diff_chars * 4;
  limits.text_bytes = std::max(limits.text_bytes, budget);
  return limits;
}

}  // namespace

HostSettings host_settings(const Config& config) {
  return {.github_api_base = config.github_api_base,
          .github_token = config.github_token,
          .gitlab_api_base = config.gitlab_api_base,
          .gitlab_token = config.gitlab_token,
          .bitbucket_api_base = config.bitbucket_api_base,
          .bitbucket_email = config.bitbucket_email,
          .bitbucket_token = config.bitbucket_token,
          .user_agent = config.user_agent,
          .comment_marker = config.comment_marker,
          .ci_status = config.ci_status,
          .limits = limits_for(config)};
}

}  // namespace zentrivo::providers
