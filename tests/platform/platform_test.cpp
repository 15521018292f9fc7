// The POSIX side; platform_win_test.cpp covers the Windows one.
#ifndef _WIN32
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "support/errors.hpp"
#include "support/running.hpp"

namespace zentrivo::platform {
namespace {

TEST(Platform, RunProcessCapturesBothStreamsAndStatus) {
  auto r = run_process({"sh", "-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.exit_code, 3);
}

TEST(Platform, RunProcessFeedsLargeStdinWithoutDeadlock) {
  std::string big(4 << 20, 'x');
  auto r = run_process({"cat"}, {.stdin_data = big});
  EXPECT_EQ(r.out.size(), big.size());
  EXPECT_TRUE(r.success());
}

TEST(Platform, RunProcessClosedStdinAndTimeout) {
  auto r = run_process({"cat"});
  EXPECT_TRUE(r.success());
  auto slow = run_process({"sleep", "5"}, {.timeout = std::chrono::milliseconds(100)});
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.success());
}

// The child's environment: a set name replaces the parent's, and a name set twice
// keeps its last value (one entry, or the child's C library picks the first).
TEST(Platform, RunProcessEnvironmentTakesTheLastValueSet) {
  ::setenv("ZENTRIVO_INHERITED", "parent", 1);
  auto r = run_process({"env"}, {.env_set = {{"ZENTRIVO_TWICE", "first"},
                                             {"ZENTRIVO_INHERITED", "child"},
                                             {"ZENTRIVO_TWICE", "last"}}});
  ::unsetenv("ZENTRIVO_INHERITED");
  ASSERT_TRUE(r.success()) << r.err;
  auto count = [&](std::string_view entry) {
    size_t n = 0;
    for (size_t at = r.out.find(entry); at != std::string::npos; at = r.out.find(entry, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("ZENTRIVO_TWICE="), 1u) << r.out;
  EXPECT_EQ(count("ZENTRIVO_TWICE=last\n"), 1u) << r.out;
  EXPECT_EQ(count("ZENTRIVO_INHERITED="), 1u) << r.out;
  EXPECT_EQ(count("ZENTRIVO_INHERITED=child\n"), 1u) << r.out;
}

// Standard input replaced by `fd` while alive.
struct StdinFrom {
  int saved;
  explicit StdinFrom(int fd) : saved(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
  ~StdinFrom() {
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
  }
};

constexpr uint64_t kUnbounded = UINT64_MAX;

// A redirected file is read from its current offset; a pipe across several
// read pieces; an empty file gives nothing.
TEST(Platform, ReadStdinAllFromFileAndPipe) {
  std::string data;
  for (size_t i = 0; data.size() < (9u << 20); ++i) data += "line " + std::to_string(i) + "\n";
  TempDir dir;
  const auto path = dir.path() / "in";
  std::ofstream(path, std::ios::binary) << data;
  {
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 5, SEEK_SET);
    StdinFrom in(fd);
    EXPECT_TRUE(read_stdin_all(kUnbounded) == data.substr(5));
    ::close(fd);
  }
  {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      std::string_view rest = data;
      while (!rest.empty()) {
        ssize_t put = ::write(fds[1], rest.data(), std::min<size_t>(rest.size(), 100000));
        if (put <= 0) break;
        rest.remove_prefix(static_cast<size_t>(put));
      }
      ::close(fds[1]);
    });
    StdinFrom in(fds[0]);
    std::string got = read_stdin_all(kUnbounded);
    writer.join();
    ::close(fds[0]);
    EXPECT_TRUE(got == data);
  }
  {
    std::ofstream(dir.path() / "empty");
    int fd = ::open((dir.path() / "empty").c_str(), O_RDONLY);
    StdinFrom in(fd);
    EXPECT_EQ(read_stdin_all(kUnbounded), "");
    ::close(fd);
  }
}

// Whatever standard input is, a byte past the bound ends the read with an error
// naming it; a regular file says its size, so it is refused before any read.
TEST(Platform, ReadStdinAllStopsPastItsBound) {
  TempDir dir;
  const auto path = dir.path() / "in";
  std::ofstream(path, std::ios::binary) << std::string(3000, 'x');
  auto read_from = [](int fd, uint64_t bound) {
    StdinFrom in(fd);
    return test::error_of([&] { EXPECT_EQ(read_stdin_all(bound).size(), bound); });
  };
  int file = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  EXPECT_EQ(read_from(file, 3000), "<no error>");
  ::lseek(file, 0, SEEK_SET);
  EXPECT_EQ(read_from(file, 2999), "standard input is larger than the 2999 bytes limit");
  ::close(file);

  const size_t bound = size_t{1} << 20;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    // One byte past the bound, in pieces: all of it is read before the refusal.
    std::string rest(bound + 1, 'y');
    for (std::string_view left = rest; !left.empty();) {
      ssize_t put = ::write(fds[1], left.data(), std::min<size_t>(left.size(), 100000));
      if (put <= 0) break;
      left.remove_prefix(static_cast<size_t>(put));
    }
    ::close(fds[1]);
  });
  EXPECT_EQ(read_from(fds[0], bound), "standard input is larger than the 1 MiB limit");
  writer.join();
  ::close(fds[0]);

  int zero = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(zero, 0);
  EXPECT_EQ(read_from(zero, uint64_t{8} << 20), "standard input is larger than the 8 MiB limit");
  ::close(zero);
}

TEST(Platform, MissingProgramIsAnError) {
  EXPECT_THROW(run_process({"zentrivo-no-such-program"}), Error);
}

TEST(Platform, ExclusiveCreateRefusesExistingAndLinks) {
  TempDir dir;
  auto p = dir.path() / "f";
  write_new_file_exclusive(p, "one");
  EXPECT_THROW(write_new_file_exclusive(p, "two"), Error);
  auto link = dir.path() / "link";
  std::filesystem::create_symlink(dir.path() / "target", link);
  EXPECT_THROW(write_new_file_exclusive(link, "x"), Error);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
  append_file(p, "+more");
  std::ifstream in(p);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "one+more");
}

// Appending is what `>>` does: through a link, even one to nothing yet, and into a
// stream in place.
TEST(Platform, AppendFileFollowsLinksAsTheShellDoes) {
  TempDir dir;
  const std::filesystem::path d = dir.path();
  std::filesystem::create_symlink("target", d / "link");
  append_file(d / "link", "one");
  append_file(d / "link", "+two");
  EXPECT_TRUE(std::filesystem::is_symlink(d / "link"));
  std::ifstream in(d / "target");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "one+two");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  append_file("/dev/fd/" + std::to_string(fds[1]), "piped");
  ::close(fds[1]);
  char buf[16];
  EXPECT_EQ(std::string(buf, static_cast<size_t>(::read(fds[0], buf, sizeof buf))), "piped");
  ::close(fds[0]);
}

TEST(Platform, PendingFileIsRemovedUnlessRenamed) {
  namespace fs = std::filesystem;
  TempDir dir;
  const auto target = dir.path() / "out.json";
  {
    PendingFile f(dir.path() / "a.tmp");
    f.write("{}");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "a.tmp"));
  {
    PendingFile f(dir.path() / "b.tmp");
    f.write("{\"x\":1}");
    f.set_mode(0600);
    f.rename_onto(target);
  }
  std::ifstream in(target);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "{\"x\":1}");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THROW(PendingFile(dir.path() / "out.json"), Error);  // exists: never reused
  EXPECT_TRUE(fs::exists(target));
}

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

using test::running;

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
    EXPECT_FALSE(running(shell));
    EXPECT_FALSE(running(helper));
  }
}

TEST(Platform, WriteIntoExistingNeverCreates) {
  TempDir dir;
  EXPECT_THROW(write_into_existing(dir.path() / "absent", "x"), Error);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
  write_into_existing("/dev/null", "x");
  EXPECT_EQ(inspect_path("/dev/null").kind, PathInfo::Other);
  EXPECT_EQ(inspect_path(dir.path() / "absent").kind, PathInfo::Missing);
}

// Both readers share the checks; the buffer one must also keep nothing of a longer
// file read before.
TEST(Platform, ReadRegularFileRefusesWhatIsNotARegularFileWithinTheCap) {
  TempDir dir;
  const std::filesystem::path d = dir.path();
  std::ofstream(d / "long") << std::string(5000, 'x');
  std::ofstream(d / "short") << "abc";
  std::ofstream(d / "empty");
  std::ofstream(d / "cap") << std::string(100, 'y');
  std::filesystem::create_directory(d / "dir");
  std::filesystem::create_symlink("short", d / "link");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    uint64_t max;
    FileRead::Status status;
    std::string data;
  } cases[] = {
      {"long", 5000, FileRead::Ok, std::string(5000, 'x')},
      {"short", 5000, FileRead::Ok, "abc"},
      {"empty", 5000, FileRead::Ok, ""},
      {"cap", 100, FileRead::Ok, std::string(100, 'y')},
      {"cap", 99, FileRead::TooLarge, ""},
      {"dir", 5000, FileRead::NotRegular, ""},
      {"fifo", 5000, FileRead::NotRegular, ""},  // refused without blocking
      {"link", 5000, FileRead::Failed, ""},      // never followed
      {"absent", 5000, FileRead::Failed, ""},
  };
  ReadBuffer buffer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_regular_file(d, c.name, buffer, c.max).status, c.status);
    EXPECT_EQ(buffer.view(), c.data);
    std::string whole = "stale";
    EXPECT_EQ(read_regular_file(d / c.name, whole, c.max).status, c.status);
    EXPECT_EQ(whole, c.data);
  }
}

// What the user names is read as `<` reads it: a FIFO waits for its writer, a pipe
// and a device are read, only a directory is refused, and no read goes past its limit.
TEST(Platform, ReadStreamReadsWhatTheShellWouldUpToTheLimit) {
  TempDir dir;
  const std::filesystem::path d = dir.path();
  std::ofstream(d / "short") << "abc";
  std::filesystem::create_symlink("short", d / "link");
  std::filesystem::create_directory(d / "dir");
  const struct {
    std::string path;
    uint64_t max;
    FileRead::Status status;
    std::string data;
  } cases[] = {
      {"short", 3, FileRead::Ok, "abc"},
      {"short", 2, FileRead::TooLarge, "ab"},
      {"link", 100, FileRead::Ok, "abc"},
      {"dir", 100, FileRead::NotRegular, ""},
      {"absent", 100, FileRead::Failed, ""},
      {"/dev/null", 100, FileRead::Ok, ""},
      {"/dev/zero", 100000, FileRead::TooLarge, std::string(100000, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string out = "stale";
    EXPECT_EQ(read_stream(d / c.path, out, c.max).status, c.status);
    EXPECT_EQ(out, c.data);
  }

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "piped", 5), 5);
  ::close(fds[1]);
  std::string out;
  EXPECT_EQ(read_stream("/dev/fd/" + std::to_string(fds[0]), out, 100).status, FileRead::Ok);
  EXPECT_EQ(out, "piped");
  ::close(fds[0]);

  // The writer's open waits for a reader; should the read refuse the FIFO, a reader
  // opened here afterwards lets the writer finish.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(d / "fifo") << "from a FIFO"; });
  EXPECT_EQ(read_stream(d / "fifo", out, 100).status, FileRead::Ok);
  EXPECT_EQ(out, "from a FIFO");
  const int unblock = ::open((d / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  ::close(unblock);
}

// A limit that falls inside a character clips before it; invalid text is refused.
TEST(Platform, NamedTextRefusesOrClipsPastItsLimit) {
  TempDir dir;
  const std::filesystem::path d = dir.path();
  std::ofstream(d / "euro") << "ab\xE2\x82\xAC";
  std::ofstream(d / "bad") << "ab\xFF";
  const struct {
    std::string path;
    uint64_t max;
    OverLimit over;
    FileRead::Status status;
    std::string data, error;
  } cases[] = {
      {"euro", 5, OverLimit::Refuse, FileRead::Ok, "ab\xE2\x82\xAC", ""},
      {"euro", 4, OverLimit::Refuse, FileRead::TooLarge, "", "larger than the 4 bytes limit"},
      {"euro", 4, OverLimit::Clip, FileRead::Ok, "ab", ""},
      {"bad", 10, OverLimit::Clip, FileRead::Failed, "", "stream did not contain valid UTF-8"},
      {"/dev/zero", 1000, OverLimit::Clip, FileRead::Ok, std::string(1000, '\0'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.max));
    std::string out = "stale";
    const FileRead res = read_named_text(d / c.path, out, c.max, c.over);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(out, c.data);
    EXPECT_EQ(res.error, c.error);
  }
}

TEST(Platform, ListDirectoryGivesEveryEntryWithItsKind) {
  TempDir dir;
  const std::filesystem::path d = dir.path();
  std::ofstream(d / "file");
  std::filesystem::create_directory(d / "sub");
  std::filesystem::create_symlink("sub", d / "to_dir");
  std::filesystem::create_symlink("absent", d / "dangling");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  std::map<std::string, DirEntry::Kind> got;
  for (DirEntry& e : list_directory(d)) got.emplace(std::move(e.name), e.kind);
  EXPECT_EQ(got, (std::map<std::string, DirEntry::Kind>{{"file", DirEntry::File},
                                                        {"sub", DirEntry::Directory},
                                                        {"to_dir", DirEntry::Symlink},
                                                        {"dangling", DirEntry::Symlink},
                                                        {"fifo", DirEntry::File}}));
  EXPECT_TRUE(list_directory(d / "absent").empty());
  EXPECT_TRUE(list_directory(d / "file").empty());
  // Thousands of entries take several listing calls.
  for (int i = 0; i < 3000; ++i)
    std::ofstream(d / "sub" / ("entry_with_a_long_name_" + std::to_string(i)));
  EXPECT_EQ(list_directory(d / "sub").size(), 3000u);
}

}  // namespace
}  // namespace zentrivo::platform
#endif
