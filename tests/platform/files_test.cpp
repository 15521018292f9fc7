// Files on POSIX: exclusive creation, appends, pending files, bounded reads of
// regular files and streams, directory listings; files_win_test.cpp covers Windows.
#ifndef _WIN32
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "platform/temp_dir.hpp"
#include "support/stalled_fifo.hpp"

namespace zentrivo::platform {
namespace {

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

// A FIFO is written only while someone reads it: without a reader the append is
// refused at once, and a reader that stops taking bytes ends it at the time limit;
// one that reads gets everything, also far more than a pipe holds. No clock is read:
// an append that waited for a reader would hold the test for its hour-long limit,
// and one that waited past its limit on a full pipe would not end at all.
TEST(Platform, AppendFileNeverWaitsOnAReaderForEver) {
  TempDir dir;
  const std::filesystem::path fifo = dir.path() / "runs.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    append_file(fifo, "line\n", std::chrono::hours(1));
    FAIL() << "a FIFO without a reader was written";
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "opening " + fifo.string() + ": no one is reading it") << e.full();
  }

  // A reader that never reads, the pipe already full.
  auto stalled = std::make_unique<test::StalledFifo>(fifo);
  ASSERT_TRUE(stalled->ok());
  const int reader = ::dup(stalled->reader());
  ASSERT_GE(reader, 0);
  try {
    append_file(fifo, "line\n", std::chrono::milliseconds(300));
    FAIL() << "a full FIFO took the line";
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "writing " + fifo.string() + ": not taken within 300 ms") << e.full();
  }
  stalled.reset();  // the filler gone, the reader kept: it starts reading now

  // A reader that reads: 1 MiB, sixteen pipes' worth, arrives whole.
  std::string drained;
  std::thread drain([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(reader, buf, sizeof buf);
      if (n > 0) drained.append(buf, static_cast<size_t>(n));
      if (n == 0 && drained.size() >= (size_t{1} << 20)) return;
      if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const std::string big(size_t{1} << 20, 'y');
  EXPECT_NO_THROW(append_file(fifo, big, std::chrono::hours(1)));
  drain.join();
  ::close(reader);
  EXPECT_EQ(drained.size() - drained.find('y'), big.size());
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
