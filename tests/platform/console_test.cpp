// Standard input on POSIX: files, pipes and devices, read up to a bound.
#ifndef _WIN32
#include "platform/console.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/temp_dir.hpp"
#include "support/errors.hpp"
#include "support/hang_guard.hpp"

namespace zentrivo::platform {
namespace {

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

// A line is refused as soon as more of it than the bound is there, without waiting
// for its end; the next read passes over its rest and gives the line after it. A
// line of exactly the bound is whole, and so is a last line without its line break.
TEST(Platform, ReadStdinLineRefusesALineLongerThanItsBound) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  StdinFrom in(fds[0]);
  auto put = [&](std::string_view text) {
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  std::string line;
  put("12345\r\n1234\n123456");
  // The rest comes once the over-long line was refused, or after the hang bound, so
  // that a read waiting for the line's end fails the test instead of hanging it.
  std::atomic<bool> refused = false, rest_sent = false;
  std::thread rest([&] {
    test::eventually([&] { return refused.load(); });
    rest_sent = true;
    put(std::string(100000, 'y'));
    put("y\nnext\n12345\n123456\nlast");
    ::close(fds[1]);
  });
  EXPECT_TRUE(read_stdin_line(line, 6));
  EXPECT_EQ(line, "12345\r");
  EXPECT_TRUE(read_stdin_line(line, 6));
  EXPECT_EQ(line, "1234");
  EXPECT_EQ(test::error_of([&] { read_stdin_line(line, 5); }),
            "a line of standard input is longer than the 5 bytes limit");
  EXPECT_FALSE(rest_sent);
  refused = true;
  EXPECT_EQ(line, "");
  EXPECT_TRUE(read_stdin_line(line, 5));
  EXPECT_EQ(line, "next");
  EXPECT_TRUE(read_stdin_line(line, 5));
  EXPECT_EQ(line, "12345");
  EXPECT_EQ(test::error_of([&] { read_stdin_line(line, 5); }),
            "a line of standard input is longer than the 5 bytes limit");
  EXPECT_TRUE(read_stdin_line(line, 5));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(read_stdin_line(line, 5));
  rest.join();
  ::close(fds[0]);
}

}  // namespace
}  // namespace zentrivo::platform

#endif
