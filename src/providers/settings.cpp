#include "providers/settings.hpp"

namespace zentrivo::providers {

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
          .ci_status = config.ci_status};
}

}  // namespace zentrivo::providers
