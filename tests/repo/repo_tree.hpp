// Small helpers for tests that build real checkouts on disk: files, links, git runs
// with the user's configuration kept out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

namespace zentrivo::testing_repo {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A temporary directory with `root()` below it, so links can point outside the root.
class TempTree {
 public:
  TempTree() : dir_("zentrivo-repo-test") { fs::create_directories(root()); }
  fs::path base() const { return dir_.path(); }
  fs::path root() const { return dir_.path() / "repo"; }
  void write(std::string_view rel, std::string_view data) const {
    write_file(root() / fs::path(std::string(rel)), data);
  }
  void link(std::string_view target, std::string_view rel) const {
    const fs::path at = root() / fs::path(std::string(rel));
    fs::create_directories(at.parent_path());
    fs::create_symlink(fs::path(std::string(target)), at);
  }
  // Runs git in `dir` (default: the root) with no global or system configuration.
  std::string git(std::vector<std::string> args, const fs::path& dir = {}) const {
    std::vector<std::string> argv{"git", "-C", (dir.empty() ? root() : dir).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions opts;
    opts.env_set = {{"HOME", base().string()},
                    {"XDG_CONFIG_HOME", (base() / "xdg").string()},
                    {"GIT_CONFIG_NOSYSTEM", "1"},
                    {"GIT_AUTHOR_NAME", "t"},
                    {"GIT_AUTHOR_EMAIL", "t@example.com"},
                    {"GIT_COMMITTER_NAME", "t"},
                    {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    auto r = platform::run_process(argv, opts);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  // git's own answer: tracked and untracked files that its ignore rules keep,
  // relative to `dir`.
  std::set<std::string> git_listed(const fs::path& dir = {}) const {
    std::set<std::string> out;
    const std::string raw =
        git({"ls-files", "-z", "--cached", "--others", "--exclude-standard"}, dir);
    size_t pos = 0;
    while (pos < raw.size()) {
      size_t end = raw.find('\0', pos);
      if (end == std::string::npos) end = raw.size();
      out.insert(raw.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }

 private:
  platform::TempDir dir_;
};

}  // namespace zentrivo::testing_repo
