// Stopping an agentic pull-request review: the real binary, signalled while git
// clones the head (a stand-in git that stalls) and while the model is thinking (a
// fake model that answers late). Either way it ends by that signal with no child
// left running and nothing left in its temporary directory.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "fakes/chat_server.hpp"
#include "fakes/github_server.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "support/git_host.hpp"
#include "support/git_repo.hpp"
#include "support/run_binary.hpp"
#include "support/running.hpp"

namespace zentrivo {
namespace {

namespace fs = std::filesystem;
using fakes::ChatReply;

using test::ends;

pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

class StopE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    src_.write("src/lib.rs", "pub fn mul(a: u32, b: u32) -> u32 {\n    a + b\n}\n");
    src_.commit_all("first");
    src_.write("src/lib.rs", "pub fn mul(a: u32, b: u32) -> u32 {\n    a * b\n}\n");
    src_.commit_all("second");
    const std::string head = src_.git({"rev-parse", "HEAD"}).substr(0, 40);
    // The clone address follows the API base: https://127.0.0.1:PORT/o/r.git.
    host_.publish(src_, gh_.base_url().substr(std::string("http://").size()), "o/r");
    gh_.put_pull("o/r", 7, "Multiply", "main", head, "alice");
    gh_.put_permission("o/r", "alice", "write");
    gh_.put_diff("o/r", 7, src_.git({"diff", "HEAD~1", "HEAD"}));
    fs::create_directories(scratch_.path() / "bin");
    fs::create_directories(tmp_);
  }

  // A `git` first on PATH that notes the program's process id, runs `on_clone` for
  // a clone, and hands everything else to the real git.
  void wrap_git(const std::string& on_clone) {
    std::string real = platform::run_process({"sh", "-c", "command -v git"}).out;
    real.erase(real.find_last_not_of("\n") + 1);
    const fs::path script = scratch_.path() / "bin" / "git";
    std::ofstream(script)
        << "#!/bin/sh\necho $PPID > '" << (scratch_.path() / "zentrivo.pid").string()
        << "'\nsubcommand() { while [ \"$1\" = -c ]; do shift 2; done; echo \"$1\"; }"
        << "\nif [ \"$(subcommand \"$@\")\" = clone ]; then\n"
        << on_clone << "\nfi\nexec '" << real << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  test::BinaryOptions opts() {
    test::BinaryOptions o;
    o.env = {
        {"PATH", (scratch_.path() / "bin").string() + ":" + platform::get_env("PATH").value_or("")},
        {"TMPDIR", tmp_.string()},
        {"GIT_CONFIG_GLOBAL", (host_.path() / "gitconfig").string()},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"AGENTIC", "true"},
        {"GH_TOKEN", "ghp_STOP_E2E_0123456789"},
        {"GH_API_BASE", gh_.base_url()},
        {"OPENROUTER_API_KEY", "sk-test"},
        {"LLM_BASE_URL", chat_.base_url()},
        {"SELF_CRITIQUE", "false"},
        {"CI_STATUS", "false"},
        {"CVE_SCAN", "false"},
        {"NO_COLOR", "1"}};
    return o;
  }

  test::GitHost host_;
  test::GitRepo src_;
  fakes::GitHubServer gh_;
  fakes::FakeChatServer chat_;
  platform::TempDir scratch_{"zentrivo-stop-e2e"};
  fs::path tmp_ = scratch_.path() / "tmp";
};

TEST_F(StopE2E, ASignalLeavesNoChildAndNoDirectory) {
  const fs::path git_pid = scratch_.path() / "git.pid";
  const struct {
    const char* name;
    // What the stand-in git does for a clone; empty: clones for real.
    std::string on_clone;
    // Signals the run from outside; null: the stand-in git signals it.
    std::function<void()> signal;
  } cases[] = {
      {"during the clone", "echo $$ > '" + git_pid.string() + "'\nkill -TERM $PPID\nexec sleep 60",
       nullptr},
      {"during the model call", "",
       [&] {
         ASSERT_TRUE(test::eventually([&] { return chat_.request_count() > 0; }));
         ::kill(read_pid(scratch_.path() / "zentrivo.pid"), SIGTERM);
       }},
  };
  // The explore model's first turn; only a run that gets past the clone asks.
  chat_.push(ChatReply::content("late").after(std::chrono::seconds(60)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wrap_git(c.on_clone);
    test::BinaryRun run;
    std::thread review([&] {
      run = test::run_zentrivo({"review-pr", "--provider", "github", "--repo", "o/r", "--pr", "7"},
                               opts());
    });
    if (c.signal) c.signal();
    review.join();
    EXPECT_EQ(run.signal, SIGTERM) << run.err;
    if (fs::exists(git_pid)) {
      EXPECT_TRUE(ends(read_pid(git_pid)));
    }
    EXPECT_TRUE(fs::is_empty(tmp_)) << fs::directory_iterator(tmp_)->path();
  }
}

}  // namespace
}  // namespace zentrivo
#endif
