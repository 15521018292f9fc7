/*
 * Checks that a review's run record becomes one line of JSON and that the line reaches the chosen
 * sink. A fixed sample record is serialized and compared in full once; the sink tests then write
 * it and compare what arrived with to_line() of a fresh copy, so they do not depend on the format.
 * File tests share a fixture with a temporary directory and capture the log, because a failed
 * write shows up there as a warning and not as an exception.
 */
#include "review/run_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/log.hpp"
#include "platform/temp_dir.hpp"

namespace zentrivo::review {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps newlines as written, which the comparisons with to_line() need. A missing file
// reads as an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The values are constants, the timestamp included, so two calls give the same line and tests can
// build the expected text by calling it again. Fields left unset, such as the base branch, show
// how defaults are written.
RunLogRecord sample_record() {
  RunLogRecord r;
  r.ts_unix = 1700000000;
  r.provider = "github";
  r.repo = "owner/name";
  r.pr = 42;
  r.head_sha = "abc123";
  r.model = "m";
  r.dry_run = true;
  r.ci_status_known = true;
  r.diff_bytes = 1234;
  r.advisories = 2;
  r.recommendation = "APPROVE WITH CHANGES";
  r.funnel.samples = 3;
  r.funnel.sample_total = 7;
  r.funnel.sample_agreement = {2, 1, 1};
  r.funnel.model_raw = 4;
  r.funnel.posted_findings = 2;
  llm::Finding anchored;
  anchored.severity = "HIGH";
  anchored.file = "src/a.rs";
  anchored.line = 10;
  anchored.body = "bad \"x\"";
  anchored.confidence = 90;
  anchored.samples = 2;
  // This finding has no line, confidence or samples. The first two are written as null, while the
  // samples key is left out altogether.
  llm::Finding loose;
  loose.severity = "LOW";
  loose.file = "b.py";
  loose.body = "nit";
  // The second argument is the anchored line. With 11 the finding is written as anchored at 11
  // while its own line stays 10; with {} it is unanchored and the anchored line is null.
  r.findings = {RunLogFinding::from_finding(anchored, 11), RunLogFinding::from_finding(loose, {})};
  // Usage is present but lacks completion tokens, so that one member is null. Without any usage
  // the whole object is null, as the next test checks.
  r.usage = llm::Usage{};
  r.usage->prompt_tokens = 100;
  r.usage->total_tokens = 150;
  r.duration_ms = 5001;
  return r;
}

// The expected text includes the core version, which the record does not set, so a version change
// has to be made here too.
TEST(RunLogRecord, LineHasEveryKeyInOrder) {
  EXPECT_EQ(
      sample_record().to_line(),
      R"({"_kind":"vexil_run_log","schema":1,"ts_unix":1700000000,"core_version":"0.40.0",)"
      R"("provider":"github","repo":"owner/name","pr":42,"head_sha":"abc123","base_branch":null,)"
      R"("model":"m","dry_run":true,"posted":false,"ci_status_known":true,"diff_bytes":1234,)"
      R"("diff_truncated":false,"advisories":2,"truncated_salvage":false,)"
      R"("recommendation":"APPROVE WITH CHANGES","funnel":{"samples":3,"sample_total":7,)"
      R"("sample_agreement":[2,1,1],"model_raw":4,"after_critique":0,"after_confidence":0,)"
      R"("hygiene_added":0,"after_collapse":0,"posted_findings":2,"anchored":0,"unanchored":0,)"
      R"("suggested":0,"quoted":0,"quote_resolved":0},"findings":[{"severity":"HIGH",)"
      R"("file":"src/a.rs","line":10,"typed_line":10,"confidence":90,"anchored":true,)"
      R"("anchored_line":11,"body":"bad \"x\"","samples":2},{"severity":"LOW","file":"b.py",)"
      R"("line":null,"typed_line":null,"confidence":null,"anchored":false,"anchored_line":null,)"
      R"("body":"nit"}],"usage":{"prompt_tokens":100,"completion_tokens":null,)"
      R"("total_tokens":150},"duration_ms":5001})"
      "\n");
}

TEST(RunLogRecord, NoUsageIsNull) {
  RunLogRecord r;
  std::string line = r.to_line();
  EXPECT_NE(line.find(R"("usage":null,"duration_ms":0})"), std::string::npos) << line;
  // The first newline is also the last character, so a record takes exactly one line and appended
  // records stay separable.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

class RunLogFile : public ::testing::Test {
 protected:
  platform::TempDir dir;
  static config::RunLogSink file_sink(const fs::path& p) {
    return {config::RunLogSink::Kind::File, p};
  }
};

TEST_F(RunLogFile, CreatesDirectoriesAndAppends) {
  // Neither a nor b exists yet, so the first write has to create both. The second write finds the
  // file and must keep what is in it.
  fs::path p = dir.path() / "a" / "b" / "runs.jsonl";
  platform::log::Capture cap;
  append_run_log(file_sink(p), sample_record());
  EXPECT_EQ(read_all(p), sample_record().to_line());
  append_run_log(file_sink(p), sample_record());
  EXPECT_EQ(read_all(p), sample_record().to_line() + sample_record().to_line());
  EXPECT_TRUE(cap.lines().empty());
}

TEST_F(RunLogFile, FailuresAreOneWarning) {
  // A regular file stands where a directory is needed, so the path below it cannot be created. In
  // the other case the path exists but is a directory and cannot be opened for writing.
  fs::path blocker = dir.path() / "blocker";
  std::ofstream(blocker) << "x";
  fs::create_directory(dir.path() / "adir");
  struct Case {
    const char* name;
    fs::path path;
  } cases[] = {
      {"parent is a file", blocker / "sub" / "runs.jsonl"},
      {"path is a directory", dir.path() / "adir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the earlier warning out of the count.
    platform::log::Capture cap;
    // Losing the run log must not fail the review it describes, so the error ends as a warning.
    EXPECT_NO_THROW(append_run_log(file_sink(c.path), sample_record()));
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("WARN run log: could not write " + c.path.string() + ": ", 0), 0u)
        << lines[0];
  }
}

#ifndef _WIN32
// The path is the operator's own: it is opened as the shell's `>>` opens one, through
// a link to the log and into a stream such as /dev/stderr.
TEST_F(RunLogFile, FollowsLinksAndWritesIntoStreamsAsAppendingDoes) {
  const fs::path target = dir.path() / "logs" / "runs.jsonl";
  fs::create_directory(dir.path() / "logs");
  std::ofstream(target) << "earlier\n";
  fs::create_symlink(target, dir.path() / "runs.jsonl");
  platform::log::Capture cap;
  append_run_log(file_sink(dir.path() / "runs.jsonl"), sample_record());
  EXPECT_EQ(read_all(target), "earlier\n" + sample_record().to_line());
  // The link must survive: replacing it with a regular file would cut the log off from its target.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "runs.jsonl"));

  // The capture redirects the process's stderr descriptor, so opening the device by path leads to
  // the captured output too.
  testing::internal::CaptureStderr();
  append_run_log(file_sink("/dev/stderr"), sample_record());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), sample_record().to_line());
  EXPECT_TRUE(cap.lines().empty()) << cap.lines().front();
}
#endif

TEST(RunLogStdout, WritesTheLine) {
  testing::internal::CaptureStdout();
  append_run_log(config::RunLogSink{config::RunLogSink::Kind::Stdout, {}}, sample_record());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), sample_record().to_line());
}

TEST(RunLogStderr, WritesTheLineThereAndNothingToStdout) {
  // Both streams are captured before the write, so a line sent to the wrong one, or to both, is
  // noticed.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  append_run_log(config::RunLogSink{config::RunLogSink::Kind::Stderr, {}}, sample_record());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), sample_record().to_line());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace zentrivo::review
