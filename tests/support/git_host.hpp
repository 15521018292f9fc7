// Test helper: a stand-in code host for clones. Bare repositories live under a
// temporary directory, and a git configuration file, named by GIT_CONFIG_GLOBAL for
// the life of the helper, redirects every "https://" clone address there with git's
// own url.<base>.insteadOf, so https://github.com/o/r.git is read from
// <dir>/hosts/github.com/o/r.git. Partial clones are allowed, as on the real hosts.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/env_guard.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "support/git_repo.hpp"

namespace zentrivo::test {

// `path` as the git the tests run reads it inside a URL: under wine, where that is
// the Linux git behind the tests' git.exe, its Unix path; with Git for Windows "/"
// and the generic form ("file:///C:/..."); elsewhere as it is.
inline std::string git_side_path(const std::filesystem::path& path) {
#ifdef _WIN32
  using UnixName = char*(CDECL*)(LPCWSTR);
  if (auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")))) {
    char* name = unix_name(path.c_str());
    std::string out = name ? name : "";
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
  }
  return "/" + platform::generic_path_to_utf8(path);
#else
  return path.string();
#endif
}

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
    std::ofstream(config) << "[url \"file://" << git_side_path(dir / "hosts")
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
