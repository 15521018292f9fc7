// Test helper: a throwaway git repository in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

namespace zentrivo::test {

// Sets the branch name, identity and signing per repository, so commits do not depend on the
// machine's own git settings.
class GitRepo {
 public:
  GitRepo() : dir_("zentrivo-git-test") {
    git({"init", "-q", "-b", "main"});
    git({"config", "user.email", "t@example.invalid"});
    git({"config", "user.name", "t"});
    git({"config", "commit.gpgsign", "false"});
  }
  const std::filesystem::path& path() const { return dir_.path(); }

  // A non-zero exit fails the test without stopping it, and the output is still returned.
  std::string git(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::run_process(argv, {.cwd = dir_.path()});
    EXPECT_EQ(r.exit_code, 0) << "git failed: " << r.err;
    return r.out;
  }
  // Binary mode keeps line feeds as given on Windows; an existing file is overwritten.
  void write(const std::string& rel, const std::string& content) {
    auto p = dir_.path() / platform::path_from_utf8(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // Stages deletions too. With nothing changed, git commit exits non-zero and the test fails.
  void commit_all(const std::string& message) {
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }

 private:
  platform::TempDir dir_;
};

}  // namespace zentrivo::test
