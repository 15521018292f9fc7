// The settings the code-host clients read, and nothing else of `Config`: the API
// bases, the credentials, the user agent, the bot's signature, whether CI states
// are fetched, and the bounds on every exchange. Built once per operation from
// `Config` by the pull-request road's callers (review, get-rules, the finding
// lifecycle) and by the agentic clone.
#pragma once

#include <string>

#include "config/config.hpp"

namespace zentrivo::providers {

struct HostSettings {
  std::string github_api_base;
  std::string github_token;
  std::string gitlab_api_base;
  std::string gitlab_token;
  std::string bitbucket_api_base;
  std::string bitbucket_email;
  std::string bitbucket_token;
  std::string user_agent;
  std::string comment_marker;  // COMMENT_MARKER: the signature of every text the bot writes
  // CI_STATUS. `.vexil.toml` may override it, but the metadata that reads it is
  // fetched before that file is: the environment's value is the one in force.
  bool ci_status = false;
  // `Config::host_limits`, the text cap raised to what the diff budget can use.
  config::HostLimits limits;
};

// The host settings of `config`. None of them but CI_STATUS can be overridden by a
// repository's `.vexil.toml`, so the environment's `Config` is the one to pass.
HostSettings host_settings(const Config& config);

}  // namespace zentrivo::providers
