// A stop on POSIX: a signal removes the pending files and the directories the run
// made and ends its children.
#ifndef _WIN32
#include "platform/interrupt.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "support/running.hpp"

namespace zentrivo::platform {
namespace {

// The stop's watcher thread allocates; a child forked from this many-threaded test
// process may inherit an allocator lock (the sanitizer's) that another thread held
// at the fork, and hang there. The death tests therefore start their child afresh
// (it runs the test again from the top) and share a directory with it through the
// environment.
class DeathTestDir {
 public:
  DeathTestDir() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* shared = std::getenv(kVariable)) {
      path_ = shared;
      return;
    }
    own_.emplace();
    path_ = own_->path();
    ::setenv(kVariable, path_.c_str(), 1);
  }
  ~DeathTestDir() {
    if (own_) ::unsetenv(kVariable);
  }
  const std::filesystem::path& path() const { return path_; }
  // The child also passes the checks after each death test of the run before its
  // own; those are the parent's to make.
  bool in_child() const { return !own_; }

 private:
  static constexpr const char* kVariable = "ZENTRIVO_DEATH_TEST_DIR";
  std::optional<TempDir> own_;
  std::filesystem::path path_;
};

TEST(PlatformDeathTest, PendingFileIsRemovedWhenASignalEndsTheProcess) {
  DeathTestDir dir;
  const auto path = dir.path() / "report.json.1.2.tmp";
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          // Started in the background (`&` in a script), the suite has SIGINT ignored,
          // which a stop leaves so and the signal would not end this child.
          std::signal(sig, SIG_DFL);
          PendingFile f(path);
          f.write("partial");
          std::raise(sig);
          // The stop runs on a thread of its own; this one waits to be ended.
          for (;;) ::pause();
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

using test::ends;

TEST(PlatformDeathTest, AStopEndsTheChildrenAndRemovesTheDirectoriesTheRunMade) {
  namespace fs = std::filesystem;
  DeathTestDir outside;
  const fs::path pids = outside.path() / "pids";
  const fs::path made = outside.path() / "made";
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove(pids);
    EXPECT_EXIT(
        {
          std::signal(sig, SIG_DFL);  // as above
          TempDir scratch("zentrivo-clone");
          std::ofstream(scratch.path() / "checked-out") << "x";
          std::ofstream(made) << scratch.path().string();
          // A child and a helper it started, in a group of their own, as git runs.
          std::thread([&] {
            run_process({"sh", "-c",
                         "sleep 60 & echo $$ $! > '" + pids.string() + ".new'; mv '" +
                             pids.string() + ".new' '" + pids.string() + "'; wait"},
                        {.own_process_group = true});
          }).detach();
          while (!fs::exists(pids)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          std::raise(sig);
          for (;;) ::pause();
        },
        ::testing::KilledBySignal(sig), "");
    if (outside.in_child()) continue;
    std::ifstream made_in(made);
    const std::string scratch((std::istreambuf_iterator<char>(made_in)), {});
    ASSERT_FALSE(scratch.empty());
    EXPECT_FALSE(fs::exists(scratch));
    std::ifstream pids_in(pids);
    pid_t shell = 0, helper = 0;
    pids_in >> shell >> helper;
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(ends(shell));
    EXPECT_TRUE(ends(helper));
  }
}

}  // namespace
}  // namespace zentrivo::platform

#endif
