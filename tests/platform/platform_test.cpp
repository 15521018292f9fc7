#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <fstream>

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
  EXPECT_THROW(append_file_nofollow(link, "x"), Error);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
  append_file_nofollow(p, "+more");
  std::ifstream in(p);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "one+more");
}

}  // namespace
}  // namespace zentrivo::platform
