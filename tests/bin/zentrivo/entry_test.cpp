/*
 * Checks how a run of the command line tool ends: which exceptions count as a quiet empty review,
 * what happens to an old JSON result, which exit status and text an outcome gives, and which
 * settings the arguments lead to. Outcomes travel as exception pointers, null meaning success, so
 * the tests build them with one helper and compare what comes back. A second helper captures
 * standard error around a call, since the message is part of each outcome. The removal tests work
 * on real files in temporary directories, with separate Windows and POSIX setups.
 */
#include "bin/zentrivo/entry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "bin/zentrivo/gate.hpp"
#include "bin/zentrivo/output.hpp"
#include "core/error.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/temp_dir.hpp"
#include "review/nothing_to_review.hpp"

namespace zentrivo::cli {
namespace {

namespace fs = std::filesystem;
using review::NothingToReview;

template <class E>
std::exception_ptr ptr(E e) {
  // The exception is stored under the static type E, so callers pass the concrete type, such as
  // GateTripped, for the code under test to tell it from a plain Error.
  return std::make_exception_ptr(std::move(e));
}

// Runs `f` and returns what it wrote to standard error.
template <class F>
std::string stderr_of(F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  // This call also ends the capture. GoogleTest allows one capture of standard error at a time, so
  // calls of this helper must not be nested.
  return ::testing::internal::GetCapturedStderr();
}

TEST(CliFinish, NothingToReviewEndsQuietlyOnlyWhenAllowed) {
  EXPECT_EQ(finish_nothing_to_review(nullptr, true, std::nullopt), nullptr);

  auto empty = ptr(NothingToReview(true));
  // Pointers compare equal only when they refer to the same exception object, so this shows the
  // error is handed back itself and not rebuilt.
  EXPECT_EQ(finish_nothing_to_review(empty, false, std::nullopt), empty);
  auto other = ptr(Error("boom"));
  EXPECT_EQ(finish_nothing_to_review(other, true, std::nullopt), other);

  // Starts as a non-null error, so the null check below can pass only if the call really returned
  // null.
  std::exception_ptr left = other;
  auto err = stderr_of([&] { left = finish_nothing_to_review(empty, true, std::nullopt); });
  EXPECT_EQ(left, nullptr);
  EXPECT_EQ(err,
            "Diff is empty (all files excluded by globs, or no changes) — nothing to review.\n");
  EXPECT_STREQ(
      NothingToReview(false).what(),
      "PR diff is empty (all files excluded by globs, or no changes) — nothing to review.");
}

TEST(CliFinish, StaleJsonOutIsRemoved) {
  platform::TempDir dir;
  fs::path stale = dir.path() / "review.json";
  // The unnamed stream is destroyed at the end of this statement, which closes the file before
  // anything tries to remove it.
  std::ofstream(stale) << "{}";
  std::exception_ptr left;
  stderr_of([&] { left = finish_nothing_to_review(ptr(NothingToReview(false)), true, stale); });
  EXPECT_EQ(left, nullptr);
  EXPECT_FALSE(fs::exists(stale));

  // Nothing there is fine too.
  stderr_of([&] { left = finish_nothing_to_review(ptr(NothingToReview(false)), true, stale); });
  EXPECT_EQ(left, nullptr);
}

// Only a regular file is a stale result: through a link, the file it names goes and
// the link stays (as a write replaces that file); a device, a FIFO or a directory is
// left alone, and the run ends as an empty review does.
TEST(CliFinish, OnlyARegularFileIsRemoved) {
  platform::TempDir dir;
  const fs::path file = dir.path() / "old.json";
  const fs::path folder = dir.path() / "out";
  fs::create_directory(folder);  // empty: a plain "remove" would take it
#ifdef _WIN32
  const std::vector<fs::path> kept = {folder, "NUL"};
#else
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device_link = dir.path() / "null";
  fs::create_symlink("/dev/null", device_link);
  const std::vector<fs::path> kept = {folder, fifo, device_link};
#endif
  for (const fs::path& target : kept) {
    SCOPED_TRACE(target.string());
    std::exception_ptr left;
    const auto err = stderr_of(
        [&] { left = finish_nothing_to_review(ptr(NothingToReview(true)), true, target); });
    EXPECT_EQ(left, nullptr);
    EXPECT_NE(err, "");  // the empty-review message
    // The path itself is inspected because an error-free return would look the same if the target
    // had been deleted.
    EXPECT_NE(platform::inspect_path(target).kind, platform::PathInfo::Missing);
  }
#ifndef _WIN32
  std::ofstream(file) << "{}";
  const fs::path link = dir.path() / "link.json";
  // The link text is relative and resolves against the directory of the link, so it names old.json
  // beside it.
  fs::create_symlink("old.json", link);
  stderr_of([&] { finish_nothing_to_review(ptr(NothingToReview(true)), true, link); });
  EXPECT_FALSE(fs::exists(file));
  // is_symlink looks at the link without following it, so it holds although the target is now
  // gone.
  EXPECT_TRUE(fs::is_symlink(link));
#endif
}

TEST(CliFinish, FailedRemovalBecomesTheError) {
  platform::TempDir dir;
  const fs::path target = dir.path() / "out.json";
  std::ofstream(target) << "{}";
#ifdef _WIN32
  // A read-only file is not deleted.
  ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string reason = "Access denied";
#else
  // A directory that may not be written keeps its entries, except for root.
  if (::geteuid() == 0) GTEST_SKIP() << "root removes entries of any directory";
  // On POSIX, removing a file needs write permission on its directory, not on the file. Read and
  // execute stay, so the existence check below can still reach the target.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const std::string reason = "Permission denied";
#endif
  std::exception_ptr left;
  auto err =
      stderr_of([&] { left = finish_nothing_to_review(ptr(NothingToReview(true)), true, target); });
  EXPECT_EQ(err, "");  // the empty-review message is not printed
  EXPECT_TRUE(fs::exists(target));
#ifdef _WIN32
  ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
  // Permissions come back before the first ASSERT, which may leave the test early; otherwise the
  // temporary directory could not be emptied.
  fs::permissions(dir.path(), fs::perms::owner_all);
#endif
  ASSERT_NE(left, nullptr);
  try {
    std::rethrow_exception(left);
  } catch (const Error& e) {
    // Two entries: the message about the stale file, then the cause from the system.
    ASSERT_EQ(e.chain().size(), 2u);
    EXPECT_EQ(e.message(), "removing stale " + target.string());
    // The system's own words for the error.
    EXPECT_EQ(e.chain()[1], reason);
  }
}

TEST(CliExitStatus, MapsOutcomes) {
  EXPECT_EQ(exit_status(nullptr), 0);

  // A tripped gate is reported through the log and not as an "Error: " line, so the log is
  // captured beside standard error.
  platform::log::Capture cap;
  int status = -1;
  auto err = stderr_of([&] { status = exit_status(ptr(GateTripped("--fail-on advisories: x"))); });
  EXPECT_EQ(status, 3);
  EXPECT_TRUE(cap.contains("ERROR --fail-on advisories: x"));
  EXPECT_EQ(err.find("Error: "), std::string::npos);

  // The first text becomes the headline and the causes are numbered from 0, so "middle" is 0 and
  // "root" is 1. An exception without causes, as in the next case, prints the headline alone.
  Error chained("outer", {"middle", "root"});
  err = stderr_of([&] { status = exit_status(ptr(chained)); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Error: outer\n\nCaused by:\n    0: middle\n    1: root\n");

  err = stderr_of([&] { status = exit_status(ptr(std::runtime_error("plain"))); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "Error: plain\n");

  // A reader that went away is no fault to report.
  err = stderr_of([&] {
    status = exit_status(ptr(platform::OutputClosed("writing standard output: Broken pipe")));
  });
  EXPECT_EQ(status, kOutputClosedStatus);
  EXPECT_EQ(err, "");
}

TEST(CliOutputSettings, QuietOnlyForTheReadableBlockWithoutAGate) {
  auto settings = [](Args a) { return output_settings(a); };
  Args flat;
  flat.json_out = "o.json";
  EXPECT_TRUE(settings(flat).quiet_when_empty);
  EXPECT_EQ(settings(flat).json_out, fs::path("o.json"));
  Args json = flat;
  json.json = true;
  EXPECT_FALSE(settings(json).quiet_when_empty);
  Args gated;
  // A gate rules out the quiet ending even where the output is the readable block.
  gated.fail_on = {FailOn::Advisories};
  EXPECT_FALSE(settings(gated).quiet_when_empty);

  Args local;
  LocalArgs readable;
  readable.json_out = "l.json";
  readable.human = true;
  local.command = readable;
  EXPECT_TRUE(settings(local).quiet_when_empty);
  EXPECT_EQ(settings(local).json_out, fs::path("l.json"));
  // Without the human flag the local subcommand is not quiet, whereas the flat form above is quiet
  // until json is set.
  local.command = LocalArgs{};
  EXPECT_FALSE(settings(local).quiet_when_empty);

  Args pr;
  PrArgs human;
  human.human = true;
  pr.command = human;
  EXPECT_TRUE(settings(pr).quiet_when_empty);
  human.fail_on = {FailOn::Advisories};
  pr.command = human;
  EXPECT_FALSE(settings(pr).quiet_when_empty);

  Args rules;
  rules.json_out = "ignored.json";  // a flat flag beside a subcommand does not count
  rules.command = RulesArgs{};
  EXPECT_FALSE(settings(rules).quiet_when_empty);
  EXPECT_FALSE(settings(rules).json_out);
}

}  // namespace
}  // namespace zentrivo::cli
