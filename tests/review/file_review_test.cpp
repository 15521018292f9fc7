#include "review/file_review.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/temp_dir.hpp"
#include "review/fake_backend.hpp"
#include "review/finding_builders.hpp"
#include "support/quick_actions.hpp"

namespace zentrivo::review {
namespace {

using review::testing::ScriptedBackend;

class RepoFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "repo";
    std::filesystem::create_directories(root_ / "src");
    std::filesystem::create_directories(root_ / "gen");
    std::ofstream(root_ / "src" / "a.rs") << "fn a() {}\n";
    std::ofstream(root_ / "gen" / "x.rs") << "fn x() {}\n";
    std::ofstream(dir_.path() / "secret.txt") << "outside\n";
    std::filesystem::create_symlink(dir_.path() / "secret.txt", root_ / "src" / "leak.rs");
    config_.exclude_globs = {"gen/**", "**/*.lock"};
  }
  std::string outcome(std::string_view path) {
    auto r = read_repo_file(config_, root_, path);
    if (auto* e = std::get_if<Excluded>(&r)) return "excluded: " + e->reason;
    if (auto* n = std::get_if<NotFound>(&r)) return "notFound: " + n->reason;
    return "resolved: " + std::get<Resolved>(r).path.lexically_relative(root_).string();
  }
  platform::TempDir dir_;
  std::filesystem::path root_;
  Config config_;
};

TEST_F(RepoFileTest, ResolutionTable) {
  const std::string inside = "` must be a path inside the repository, relative to its root.";
  struct Case {
    std::string path, want;
  } cases[] = {
      {"src/a.rs", "resolved: src/a.rs"},
      {"../x", "excluded: `../x" + inside},
      {"a/../src/a.rs", "excluded: `a/../src/a.rs" + inside},
      {"src\\..\\x", "excluded: `src\\..\\x" + inside},
      {"/etc/passwd", "excluded: `/etc/passwd" + inside},
      {"gen/x.rs",
       "excluded: `gen/x.rs` is excluded by this repository's review file filters, so it was "
       "not read."},
      {"./gen/x.rs",
       "excluded: `gen/x.rs` is excluded by this repository's review file filters, so it was "
       "not read."},
      {"src/missing.rs", "notFound: no file at " + (root_.string() + "/src/missing.rs")},
      {"src", "excluded: `src` is not a regular file."},
      {"src/leak.rs", "excluded: `src/leak.rs` resolves outside the repository and was not read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(outcome(c.path), c.want);
  }
  auto missing_root = read_repo_file(config_, dir_.path() / "nope", "src/a.rs");
  ASSERT_TRUE(std::holds_alternative<NotFound>(missing_root));
  EXPECT_EQ(std::get<NotFound>(missing_root).reason,
            "no repository at " + (dir_.path() / "nope").string());
}

TEST_F(RepoFileTest, GitDirectoryIsRefusedByNameAndThroughLinks) {
  std::filesystem::create_directories(root_ / ".git");
  std::ofstream(root_ / ".git" / "config") << "url = https://x-access-token:T0KEN@host/r\n";
  std::filesystem::create_symlink("../.git/config", root_ / "src" / "g.rs");
  std::filesystem::create_symlink("a.rs", root_ / "src" / "alias.rs");
  const std::string git = "excluded: the repository's .git directory is not readable: ";
  struct Case {
    std::string path, want;
  } cases[] = {
      {".git/config", git + ".git/config"},
      {"src/.GIT", git + "src/.GIT"},
      {"src/g.rs", git + "src/g.rs"},
      {"src/alias.rs", "resolved: src/a.rs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(outcome(c.path), c.want);
  }

  ScriptedBackend backend;
  for (std::string_view path : {"src/g.rs", "src/leak.rs"}) {
    auto out = review_file_local(config_, backend, root_, path);
    EXPECT_EQ(out.serialize()["outcome"]["status"], "excluded");
    EXPECT_EQ(out.summary_markdown.find("T0KEN"), std::string::npos);
  }
  EXPECT_TRUE(backend.complete_calls.empty());
}

TEST_F(RepoFileTest, ReviewsTheNumberedFileAndAppliesFloorOrderAndCap) {
  ScriptedBackend backend;
  backend.answer(std::string(
      R"(Here: {"summary":" Fine overall. ","recommendation":"APPROVE WITH CHANGES","findings":[)"
      R"({"severity":"high","file":"other.rs","line":1,"body":"First."},)"
      R"({"severity":"HIGH","file":"src/a.rs","line":1,"body":"Second.","confidence":10},)"
      R"({"severity":"LOW","body":"Dropped by floor.","confidence":5},)"
      R"({"severity":"BLOCKING","body":"Top.","confidence":90}]})"));
  config_.min_confidence = 10;
  config_.max_findings = 2;
  config_.extra_system_prompt = "House rules.";
  auto out = review_file_local(config_, backend, root_, "src/a.rs");
  ASSERT_EQ(backend.complete_calls.size(), 1u);
  EXPECT_EQ(backend.complete_calls[0].first,
            std::string(FILE_REVIEW_SYSTEM_PROMPT) + "\nHouse rules.");
  EXPECT_EQ(backend.complete_calls[0].second, "File: src/a.rs\n\n1: fn a() {}");
  const auto& reviewed = std::get<Reviewed>(out.outcome);
  ASSERT_EQ(reviewed.findings.size(), 2u);
  EXPECT_EQ(reviewed.findings[0].body, "Top.");
  EXPECT_EQ(reviewed.findings[1].body, "Second.");  // confidence 10 beats absent (0) here
  EXPECT_EQ(reviewed.summary, " Fine overall. ");
  EXPECT_EQ(
      out.summary_markdown,
      "\xF0\x9F\x94\x8D **File review \xE2\x80\x94 `src/a.rs`**\n\nFine overall.\n\n"
      "**Recommendation:** APPROVE WITH CHANGES\n\n## Findings"
      "\n- \xF0\x9F\x9A\xA8 **BLOCKING** \xE2\x80\x94 `src/a.rs` \xE2\x80\x94 Top."
      "\n- \xE2\x9A\xA0\xEF\xB8\x8F **HIGH** \xE2\x80\x94 `src/a.rs` (line 1) \xE2\x80\x94 Second."
      "\n\n_Automated advisory review \xE2\x80\x94 a human still owns the merge decision._");
  auto json = out.serialize();
  EXPECT_EQ(json["source"].dump(), R"({"kind":"local","repoRoot":")" + root_.string() + R"("})");
  EXPECT_EQ(json["outcome"]["status"], "reviewed");
}

TEST_F(RepoFileTest, TruncatesByCharactersAndRefusesWithoutAskingTheModel) {
  ScriptedBackend backend;
  backend.answer(std::string(R"({"summary":"s","recommendation":"APPROVE","findings":[]})"));
  config_.max_diff_chars = 5;  // "1: fn a() {}" is 12 characters
  auto out = review_whole_file(config_, backend, "p", "fn a() {}\n", LocalSource{"."});
  EXPECT_EQ(backend.complete_calls.at(0).second,
            "File: p\n[NOTE: file truncated to the size limit \xE2\x80\x94 review what is shown]"
            "\n\n1: fn");
  EXPECT_NE(out.summary_markdown.find("No issues found."), std::string::npos);

  auto refused = review_file_local(config_, backend, root_, "gen/x.rs");
  EXPECT_EQ(backend.complete_calls.size(), 1u);
  EXPECT_EQ(
      refused.serialize()["outcome"].dump(),
      R"({"status":"excluded","reason":"`gen/x.rs` is excluded by this repository's review file filters, so it was not read."})");
  EXPECT_EQ(refused.summary_markdown,
            "\xF0\x9F\x94\x8D **File review \xE2\x80\x94 `gen/x.rs`**\n\n`gen/x.rs` is excluded by "
            "this repository's review file filters, so it was not read.");
}

TEST_F(RepoFileTest, AnswerWithoutJsonIsAnError) {
  ScriptedBackend backend;
  backend.answer(std::string("I cannot review this."));
  try {
    review_whole_file(config_, backend, "p", "x", LocalSource{"."});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "file review returned no JSON: I cannot review this.");
  }
}

// The whole-file review's comment, printed or posted by its caller, is the model's
// text as much as a pull request's summary: in its summary, its recommendation and
// its findings no line begins with a quick action, and code keeps its bytes.
TEST(FileReview, TheModelsWordsCannotAct) {
  const std::string said = "Note.\n/approve\n/merge\n`npm i -D @types/node`";
  const std::string out = render_file_review("src/a.rs", said, "APPROVE\n/close",
                                             {testing::finding("HIGH", "src/a.rs", 3, said)});
  EXPECT_EQ(test::command_lines(out), std::vector<std::string>{}) << out;
  EXPECT_NE(out.find("**\n\nNote.\n\\/approve\n\\/merge\n`npm i -D @types/node`\n\n"
                     "**Recommendation:** APPROVE\n\\/close\n\n## Findings\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" \xE2\x80\x94 Note.\n  /approve\n  /merge\n  `npm i -D @types/node`\n\n"),
            std::string::npos)
      << out;
}

TEST(FileReview, SchemaListsRequiredInOrder) {
  auto doc = file_review_output_root_schema();
  EXPECT_EQ(doc["title"], "FileReviewOutput");
  EXPECT_EQ(doc["$defs"]["FileReviewOutcome"]["oneOf"][0]["required"].dump(),
            R"(["status","summary","recommendation","findings"])");
  EXPECT_EQ(doc["$defs"]["FileSource"]["oneOf"][1]["required"].dump(),
            R"(["kind","provider","repo","pr","gitRef"])");
}

}  // namespace
}  // namespace zentrivo::review
