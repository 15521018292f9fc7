// Child processes on POSIX: streams, status, time limit and environment;
// process_win_test.cpp covers Windows.
#ifndef _WIN32
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "core/error.hpp"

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

TEST(Platform, MissingProgramIsAnError) {
  EXPECT_THROW(run_process({"zentrivo-no-such-program"}), Error);
}

}  // namespace
}  // namespace zentrivo::platform

#endif
