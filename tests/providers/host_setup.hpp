// Shared set-up of the host-client tests: settings pointing at the fakes with
// recognisable secrets, and the check that no secret reached an error or a log line.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "fakes/host_server.hpp"
#include "platform/log.hpp"
#include "providers/types.hpp"
#include "support/fake_limits.hpp"

namespace zentrivo::providers::testing {

inline constexpr const char* kGhToken = "ghp_SECRET_github_token";
inline constexpr const char* kGlToken = "glpat-SECRET_gitlab_token";
inline constexpr const char* kBbEmail = "bot@example.com";
inline constexpr const char* kBbToken = "ATBB_SECRET_bitbucket_token";

inline Config host_config() {
  Config c = test::config_for_fakes();
  c.github_token = kGhToken;
  c.gitlab_token = kGlToken;
  c.bitbucket_email = kBbEmail;
  c.bitbucket_token = kBbToken;
  c.user_agent = "zentrivo-test";
  c.ci_status = true;
  return c;
}

// The host limits shrunk to seconds and a megabyte, for the hostile-host cases.
// libcurl looks for a stall about once a second, so a silent host is caught between
// five and six seconds: the whole-exchange limit stays above that, and a trickle
// meets it instead. A byte every quarter second keeps seconds clear of the stall
// limit even on a loaded machine, where a one-second limit saw a stall.
inline config::HostLimits shrunk_host_limits() {
  using namespace std::chrono_literals;
  return {.connect = 1s,
          .stall = 5s,
          .answer_exchange = 8s,
          .text_exchange = 8s,
          .answer_bytes = uint64_t{1} << 20,
          .text_bytes = uint64_t{1} << 20,
          .pages = 3};
}

// The fake of `kind`'s host among the three.
inline fakes::HostServer& fake_of(ProviderKind kind, fakes::HostServer& github,
                                  fakes::HostServer& gitlab, fakes::HostServer& bitbucket) {
  switch (kind) {
    case ProviderKind::GitHub:
      return github;
    case ProviderKind::GitLab:
      return gitlab;
    case ProviderKind::Bitbucket:
      return bitbucket;
  }
  throw Error("unknown provider kind");
}

// Fails the test when any text holds a secret (or its Basic form's payload).
inline void expect_no_secret(const std::vector<std::string>& texts) {
  for (const auto& t : texts) {
    for (const char* secret : {kGhToken, kGlToken, kBbToken}) {
      EXPECT_EQ(t.find(secret), std::string::npos) << "secret in: " << t;
    }
    EXPECT_EQ(t.find("Ym90QGV4YW1wbGUuY29t"), std::string::npos) << "credential in: " << t;
  }
}

// Runs `f`; returns its error chain ("<no error>" when none) and checks that
// neither it nor any log line of the call shows a secret.
template <class F>
std::string guarded_error(F&& f) {
  platform::log::Capture logs;
  std::string err = "<no error>";
  try {
    f();
  } catch (const Error& e) {
    err = e.full();
  }
  auto lines = logs.lines();
  lines.push_back(err);
  expect_no_secret(lines);
  return err;
}

}  // namespace zentrivo::providers::testing
