// One fake of each code host and the settings that point at them, for review tests
// that run a pull request on every host.
#pragma once

#include "config/config.hpp"
#include "fakes/bitbucket_server.hpp"
#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "support/fake_limits.hpp"

namespace zentrivo::review::testing {

// One fake of each host and the settings that point at them, with the steps that
// would ask elsewhere (CI states, OSV, the second pass) off.
struct ThreeHosts {
  fakes::GitHubServer gh;
  fakes::GitLabServer gl;
  fakes::BitbucketServer bb;
  Config config = [this] {
    Config c = test::config_for_fakes();
    c.github_api_base = gh.base_url();
    c.github_token = "ghp_unit";
    c.gitlab_api_base = gl.api_base();
    c.gitlab_token = "glpat-unit";
    c.bitbucket_api_base = bb.api_base();
    c.bitbucket_email = "bot@example.com";
    c.bitbucket_token = "bb-unit";
    c.ci_status = false;
    c.cve_scan = false;
    c.self_critique = false;
    return c;
  }();
};

}  // namespace zentrivo::review::testing
