// Test helper: a stand-in code host for clones. Bare repositories live under a
// temporary directory, and a git configuration file, named by GIT_CONFIG_GLOBAL for
// the life of the helper, redirects every "https://" clone address there with git's
// own url.<base>.insteadOf, so https://github.com/o/r.git is read from
// <dir>/hosts/github.com/o/r.git. Partial clones are allowed, as on the real hosts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/env_guard.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "support/git_repo.hpp"

namespace zentrivo::test {

class GitHost {
 public:
  GitHost() : dir_("zentrivo-git-host"), env_(make_env(dir_.path())) {}
  const std::filesystem::path& path() const { return dir_.path(); }

  // Publishes `repo` (all its branches) as https://{host}/{name}.git.
  void publish(const GitRepo& repo, const std::string& host, const std::string& name) {
    auto bare = dir_.path() / "hosts" / host / (name + ".git");
    std::filesystem::create_directories(bare.parent_path());
    auto r = platform::run_process(
        {"git", "clone", "--bare", "--quiet", repo.path().string(), bare.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

 private:
  static std::vector<std::pair<std::string, std::string>> make_env(
      const std::filesystem::path& dir) {
    auto config = dir / "gitconfig";
    std::ofstream(config) << "[url \"file://" << (dir / "hosts").string()
                          << "/\"]\n\tinsteadOf = https://\n"
                          << "[uploadpack]\n\tallowFilter = true\n\tallowAnySHA1InWant = true\n"
                          << "[protocol \"file\"]\n\tallow = always\n"
                          << "[user]\n\temail = t@example.invalid\n\tname = t\n";
    return {{"GIT_CONFIG_GLOBAL", config.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  }

  platform::TempDir dir_;
  EnvOverride env_;
};

}  // namespace zentrivo::test
