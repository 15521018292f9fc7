// The local diff as both front ends take it: the command line (`review-local`, flat
// `--local`) and the MCP tool `review_local`, each run as the real binary with a
// `git` on PATH that records its arguments, so the two can be held to the same
// command lines and the same words when git fails.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/chat_server.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "support/git_repo.hpp"
#include "support/local_review.hpp"
#include "support/run_binary.hpp"

namespace zentrivo {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using fakes::ChatReply;
using fakes::FakeChatServer;
using test::run_zentrivo;

using Argv = std::vector<std::string>;

// A directory holding a `git` script that appends its arguments to a log (one
// invocation a line, each argument ended by \x1f) and then runs `then`.
class GitOnPath {
 public:
  explicit GitOnPath(const std::string& then) : dir_("zentrivo-git-stub") {
    const fs::path script = dir_.path() / "git";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> '"
                          << log().string() << "'\n"
                          << "printf '\\n' >> '" << log().string() << "'\n"
                          << then << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // The child's PATH: this directory first.
  std::pair<std::string, std::string> path_env() const {
    return {"PATH", dir_.path().string() + ":" + platform::get_env("PATH").value_or("")};
  }
  // Every recorded invocation that ran `diff`.
  std::vector<Argv> diff_calls() const {
    std::vector<Argv> calls;
    std::istringstream lines(fs::exists(log()) ? platform::read_utf8(log()) : "");
    for (std::string line; std::getline(lines, line);) {
      Argv argv;
      std::istringstream fields(line);
      for (std::string arg; std::getline(fields, arg, '\x1f');) argv.push_back(arg);
      if (std::find(argv.begin(), argv.end(), "diff") != argv.end()) calls.push_back(argv);
    }
    return calls;
  }
  void clear() const { fs::remove(log()); }

 private:
  fs::path log() const { return dir_.path() / "calls.log"; }
  platform::TempDir dir_;
};

std::string real_git() {
  auto found = platform::run_process({"sh", "-c", "command -v git"});
  return std::string(found.out.substr(0, found.out.find('\n')));
}

// One `tools/call` of `review_local` through `zentrivo mcp`: the result object.
nlohmann::json mcp_review_local(const nlohmann::json& arguments, const test::BinaryOptions& o) {
  nlohmann::json call = {{"id", 1},
                         {"method", "tools/call"},
                         {"params", {{"name", "review_local"}, {"arguments", arguments}}}};
  test::BinaryOptions with_input = o;
  with_input.stdin_data = call.dump() + "\n";
  auto run = run_zentrivo({"mcp"}, with_input);
  EXPECT_EQ(run.status, 0) << run.err;
  return nlohmann::json::parse(run.out)["result"];
}

class LocalDiffFrontEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    // A staged change and an unstaged one, so that every selector has a diff.
    repo_.write("src/lib.rs", "pub fn mul(a: u32, b: u32) -> u32 {\n    a + b\n}\n");
    repo_.write("notes.md", "one\n");
    repo_.commit_all("base");
    repo_.write("src/lib.rs", "pub fn mul(a: u32, b: u32) -> u32 {\n    a * b\n}\n");
    repo_.git({"add", "-A"});
    repo_.write("notes.md", "two\n");
  }
  test::BinaryOptions opts(const GitOnPath& git) {
    return test::local_review_options(repo_.path(), chat_.base_url(), {git.path_env()});
  }
  test::GitRepo repo_;
  FakeChatServer chat_;
};

TEST_F(LocalDiffFrontEnds, BothRunTheSameGitCommand) {
  chat_.repeat(ChatReply::content(R"({"summary":"ok","recommendation":"APPROVE","findings":[]})"));
  const GitOnPath git("exec '" + real_git() + "' \"$@\"");
  const Argv guards{"-c",
                    "core.quotePath=false",
                    "-c",
                    "core.fsmonitor=false",
                    "-c",
                    "diff.suppressBlankEmpty=false",
                    "diff",
                    "--no-color",
                    "--no-ext-diff",
                    "--no-textconv",
                    "--src-prefix=a/",
                    "--dst-prefix=b/"};
  struct Case {
    Argv cli;
    nlohmann::json mcp;
    Argv selector;
  } cases[] = {
      {{"review-local", "--base", "main"}, {{"base", "main"}}, {"main", "--"}},
      {{"--local", "--json", "--base", "main"}, {{"base", "main"}}, {"main", "--"}},
      {{"review-local", "--staged"}, {{"staged", true}}, {"--cached", "--"}},
      {{"review-local", "--working-tree"}, {{"workingTree", true}}, {"--"}},
      {{"review-local", "--base", "HEAD"}, nlohmann::json::object(), {"HEAD", "--"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mcp.dump());
    Argv want = guards;
    want.insert(want.end(), c.selector.begin(), c.selector.end());

    git.clear();
    auto cli = run_zentrivo(c.cli, opts(git));
    EXPECT_EQ(cli.status, 0) << cli.err;
    ASSERT_EQ(git.diff_calls(), std::vector<Argv>{want}) << cli.err;

    git.clear();
    auto mcp = mcp_review_local(c.mcp, opts(git));
    EXPECT_FALSE(mcp.contains("isError")) << mcp.dump();
    EXPECT_EQ(git.diff_calls(), std::vector<Argv>{want}) << mcp.dump();
  }
}

// A failure reads the same through both front ends: the command line's "Error: "
// line and the tool's error text carry one message.
void expect_same_failure(const test::BinaryOptions& o, const std::string& want) {
  auto cli = run_zentrivo({"review-local", "--staged"}, o);
  EXPECT_EQ(cli.status, 1);
  EXPECT_EQ(cli.err, "Error: " + want + "\n");
  auto mcp = mcp_review_local({{"staged", true}}, o);
  EXPECT_EQ(mcp["isError"], true);
  EXPECT_EQ(mcp["content"][0]["text"], want);
}

TEST_F(LocalDiffFrontEnds, OutsideACheckoutBothSayWhatGitSays) {
  platform::TempDir not_git("zentrivo-not-a-repo");
  const GitOnPath git("exec '" + real_git() + "' \"$@\"");
  auto o = opts(git);
  o.cwd = not_git.path();
  expect_same_failure(
      o,
      "git diff --cached -- failed: fatal: not a git repository (or any of the parent "
      "directories): .git");
  EXPECT_EQ(chat_.request_count(), 0u);
}

TEST_F(LocalDiffFrontEnds, ACheckoutGitRefusesKeepsGitsHintLines) {
  // What git says in a checkout owned by another user, on every command.
  const std::string refusal =
      "fatal: detected dubious ownership in repository at '/srv/shared'\n"
      "To add an exception for this directory, call:\n\n"
      "\tgit config --global --add safe.directory /srv/shared";
  const GitOnPath git("printf '%s\\n' \"" + refusal + "\" >&2; exit 128");
  expect_same_failure(opts(git), "git diff --cached -- failed: " + refusal);
  EXPECT_EQ(chat_.request_count(), 0u);
}

// A bare repository has no work tree: "--cached" would read an index never filled
// and review every file as deleted, the other selectors fail in git's words. Each
// is refused as bare before the model is asked.
TEST_F(LocalDiffFrontEnds, ABareRepositoryIsRefusedBeforeAnyModelCall) {
  chat_.repeat(ChatReply::content(R"({"summary":"ok","recommendation":"APPROVE","findings":[]})"));
  repo_.commit_all("head");
  platform::TempDir holder("zentrivo-bare");
  const fs::path bare = holder.path() / "bare.git";
  ASSERT_EQ(
      platform::run_process({"git", "clone", "-q", "--bare", repo_.path().string(), bare.string()})
          .exit_code,
      0);
  const GitOnPath git("exec '" + real_git() + "' \"$@\"");
  auto o = opts(git);
  o.cwd = bare / "refs";  // anywhere inside it
  const std::string want =
      fs::canonical(bare).string() + " is a bare repository: a local review needs a work tree";
  expect_same_failure(o, want);
  for (const Argv& argv :
       {Argv{"review-local", "--working-tree"}, Argv{"review-local", "--base", "main"},
        Argv{"--local", "--base", "main"}}) {
    SCOPED_TRACE(argv.back());
    auto run = run_zentrivo(argv, o);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("\nError: " + want + "\n") || run.err == "Error: " + want + "\n")
        << run.err;
  }
  EXPECT_EQ(chat_.request_count(), 0u);
  EXPECT_TRUE(git.diff_calls().empty());
}

#endif  // _WIN32

}  // namespace
}  // namespace zentrivo
