/*
 * Checks how a finished review is rendered and stored: as readable text on standard output, as one
 * line of JSON, and as a JSON file put in place atomically. The same fixed review from
 * sample_output feeds the tests, which is why expected texts can be spelled out literally; a test
 * that needs another state changes its own copy. Readable text is collected through capture_human.
 * The file tests write into temporary directories and then look at what surrounds the target as
 * well as at the target, since a leftover temporary counts as a failure. The link and device cases
 * are built only off Windows.
 */
#include "bin/zentrivo/output.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/files.hpp"
#include "platform/temp_dir.hpp"

namespace zentrivo::cli {
namespace {

// The first finding has a line and a confidence and the second has neither, so the heading is
// rendered both as "HIGH — src/a.rs:12 [confidence 80]" and as "LOW — README.md". The two counts
// are set by hand and must be kept in step with the lists beside them.
review::RunReviewOutput sample_output() {
  review::RunReviewOutput out;
  out.provider = "github";
  out.repo = "o/r";
  out.pr = 7;
  out.model = "m1";
  out.recommendation = "APPROVE WITH CHANGES";
  llm::Finding a;
  a.severity = "HIGH";
  a.file = "src/a.rs";
  a.line = 12;
  a.confidence = 80;
  a.body = "Off by one.";
  llm::Finding b;
  b.severity = "LOW";
  b.file = "README.md";
  b.body = "Typo.";
  out.findings_detail = {a, b};
  out.findings = 2;
  // The CRLF and the final newline both matter: the readable block must show this as "| a" and "|
  // b", with no carriage return and no empty third line.
  out.inline_detail = {InlineComment{"src/a.rs", 12, std::nullopt, "a\r\nb\n"}};
  out.inline_posted = 1;
  out.summary_markdown = "Summary.";
  out.usage = llm::Usage{10, 5, 15};
  return out;
}

// GoogleTest's capture covers the whole process and allows one at a time, so a test must not call
// this while it holds a capture of its own.
std::string capture_human(const review::RunReviewOutput& out, bool local, bool dry_run) {
  testing::internal::CaptureStdout();
  print_human_review(out, local, dry_run);
  return testing::internal::GetCapturedStdout();
}

TEST(Output, ReadableBlockOfADryRun) {
  std::string rule;
  // These three bytes are the UTF-8 form of one line-drawing character, so the rule is 60
  // characters wide but 180 bytes long.
  for (int i = 0; i < 60; ++i) rule += "\xE2\x94\x80";
  std::string want = "\n" + rule + "\nSummary.\n" + rule +
                     "\n"
                     "\nAll 2 finding(s), including inline-anchored:\n"
                     "\n  HIGH \xE2\x80\x94 src/a.rs:12 [confidence 80]\n  Off by one.\n"
                     "\n  LOW \xE2\x80\x94 README.md\n  Typo.\n"
                     "\nInline comment(s) as they would post (1):\n"
                     "\n  \xE2\x94\x80\xE2\x94\x80 src/a.rs:12\n  | a\n  | b\n"
                     "\nmodel: m1 \xC2\xB7 tokens: 15\nfindings: 2 (1 inline-anchored)\n"
                     "recommendation: APPROVE WITH CHANGES\n"
                     "posted: no (dry-run)\n";
  EXPECT_EQ(capture_human(sample_output(), false, true), want);
}

TEST(Output, ReadableBlockOfPostedAndLocalRuns) {
  auto out = sample_output();
  out.posted = true;
  out.comment_url = "https://example.invalid/c/1";
  // Without a total the tokens part disappears, though the prompt count of 10 is known; the model
  // line must then end right after "m1".
  out.usage = llm::Usage{10, std::nullopt, std::nullopt};
  std::string posted = capture_human(out, false, false);
  EXPECT_EQ(posted.find("All 2 finding(s)"), std::string::npos);
  EXPECT_NE(posted.find("\nmodel: m1\n"), std::string::npos);
  EXPECT_TRUE(posted.ends_with("posted: https://example.invalid/c/1\n"));
  out.posted = false;
  // Both flags are true here and the local wording wins over the dry-run one. The comment address
  // set earlier is not printed either, because posted is false again.
  std::string local = capture_human(out, true, true);
  EXPECT_TRUE(local.ends_with("posted: no (local review \xE2\x80\x94 nowhere to post)\n"));
}

TEST(Output, JsonOutIsAtomicAndMatchesTheJsonLine) {
  platform::TempDir dir;
  // Neither "deep" nor "er" exists yet, so the write has to create the parent directories.
  auto target = dir.path() / "deep" / "er" / "report.json";
  auto out = sample_output();
  testing::internal::CaptureStdout();
  emit_review_output(out, false, false, true, target);
  std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line, platform::read_utf8(target) + "\n");
  // One entry means the report stands alone; a temporary left beside it would make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(Output, JsonOutFailuresNameWhatFailed) {
  platform::TempDir dir;
  // The unnamed stream is closed at the end of the statement, so a regular file stands where the
  // next call needs a directory.
  std::ofstream(dir.path() / "plain") << "x";
  try {
    write_json_atomic(dir.path() / "plain" / "report.json", sample_output());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "creating " + (dir.path() / "plain").string());
    EXPECT_EQ(e.chain().size(), 2u);
  }
  // A directory standing at the target: the rename fails and no temporary is left.
  std::filesystem::create_directory(dir.path() / "taken");
  // With a file inside, the failure does not hinge on how a platform treats renaming onto an empty
  // directory.
  std::ofstream(dir.path() / "taken" / "keep") << "x";
  try {
    write_json_atomic(dir.path() / "taken", sample_output());
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(e.message().starts_with("renaming ")) << e.message();
  }
  size_t entries = 0;
  for (auto& _ : std::filesystem::directory_iterator(dir.path())) entries += 1, (void)_;
  // The two are "plain" and "taken"; a temporary left beside "taken" would make three.
  EXPECT_EQ(entries, 2u);
}

#ifndef _WIN32
// Through a link, the file it names is replaced whole from beside itself and the link
// stays. A second name of the old file, like a reader that has it open, keeps the old
// text whole: written through the link, it would have been cut and rewritten in place.
TEST(Output, JsonOutThroughALinkReplacesTheFileItNames) {
  namespace fs = std::filesystem;
  const std::string json = json::compact(sample_output().serialize());
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    std::string target;                                      // the first link's
    std::string real;
    bool existing;
  } cases[] = {
      {"beside", {{"a/out.json", "real.json"}}, "a/out.json", "a/real.json", true},
      {"elsewhere", {{"a/out.json", "../b/real.json"}}, "a/out.json", "b/real.json", true},
      {"chain",
       {{"a/out.json", "next.json"}, {"a/next.json", "../b/real.json"}},
       "a/out.json",
       "b/real.json",
       true},
      {"dangling", {{"a/out.json", "../b/new.json"}}, "a/out.json", "b/new.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "a");
    fs::create_directories(d / "b");
    if (c.existing) {
      std::ofstream(d / c.real) << "old";
      // A newly created file usually gets wider permissions than owner read and write, so finding
      // these afterwards shows that they were carried over to the replacement.
      fs::permissions(d / c.real, fs::perms::owner_read | fs::perms::owner_write);
      fs::create_hard_link(d / c.real, d / "b" / "reader");
    }
    // A link's text is resolved from the directory that holds the link, so "../b/real.json" in
    // "a/out.json" means "b/real.json". Links may dangle when made, which lets the chain's first
    // link be created before its second.
    for (const auto& [link, holds] : c.links) fs::create_symlink(holds, d / link);

    write_json_atomic(d / c.target, sample_output());

    EXPECT_EQ(platform::read_utf8(d / c.real), json);
    // This reads the link's own text without following it, and throws if a regular file has taken
    // the link's place.
    for (const auto& [link, holds] : c.links) EXPECT_EQ(fs::read_symlink(d / link), holds);
    if (c.existing) {
      EXPECT_EQ(platform::read_utf8(d / "b" / "reader"), "old");
      EXPECT_EQ(fs::status(d / c.real).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
    for (const auto& entry : fs::recursive_directory_iterator(d))
      EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  }
}

// A device behind a link is written into, never replaced by a file.
TEST(Output, JsonOutThroughALinkToADeviceWritesIntoIt) {
  namespace fs = std::filesystem;
  platform::TempDir dir;
  fs::create_symlink("/dev/null", dir.path() / "out.json");
  write_json_atomic(dir.path() / "out.json", sample_output());
  // Nothing written to the null device can be read back, so the test checks only that the device
  // and the link are still what they were.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(fs::read_symlink(dir.path() / "out.json"), "/dev/null");
}
#endif

}  // namespace
}  // namespace zentrivo::cli
