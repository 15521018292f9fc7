// The pull-request review end to end: the real binary against the fake GitHub and
// GitLab, the fake chat endpoint and the fake OSV API (Bitbucket's API root is
// only settable in-process, so its run goes through the engine directly).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "bin/zentrivo/gate.hpp"
#include "bin/zentrivo/schema_gate.hpp"
#include "config/config.hpp"
#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "deps/osv.hpp"
#include "fakes/bitbucket_server.hpp"
#include "fakes/chat_server.hpp"
#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "fakes/osv_server.hpp"
#include "platform/log.hpp"
#include "review/backend.hpp"
#include "review/pr.hpp"
#include "support/hang_guard.hpp"
#include "support/peak_memory.hpp"
#include "support/run_binary.hpp"
#ifndef _WIN32
#include "support/stalled_fifo.hpp"
#endif

namespace zentrivo {
namespace {

using fakes::ChatReply;
using Json = nlohmann::ordered_json;
using test::run_zentrivo;

constexpr const char* kGhToken = "ghp_PR_E2E_SECRET";
constexpr const char* kGlToken = "glpat-PR_E2E_SECRET";
constexpr const char* kBbToken = "bb-PR_E2E_SECRET";

const std::string kLibDiff =
    "diff --git a/src/lib.rs b/src/lib.rs\n--- a/src/lib.rs\n+++ b/src/lib.rs\n"
    "@@ -1,3 +1,3 @@\n pub fn mul(a: u32, b: u32) -> u32 {\n-    a + b\n+    a * b\n }\n";
const std::string kLibHead = "pub fn mul(a: u32, b: u32) -> u32 {\n    a * b\n}\n";
const std::string kLockDiff =
    "diff --git a/package-lock.json b/package-lock.json\n--- a/package-lock.json\n"
    "+++ b/package-lock.json\n@@ -1,2 +1,2 @@\n     \"node_modules/lodash\": {\n"
    "-      \"version\": \"4.17.20\",\n+      \"version\": \"4.17.19\",\n";
const std::string kConfigDiff =
    "diff --git a/.vexil.toml b/.vexil.toml\n--- a/.vexil.toml\n+++ b/.vexil.toml\n"
    "@@ -1 +1 @@\n-max_findings = 3\n+max_findings = 9\n";

const char* kReview =
    R"({"summary":"One problem.","recommendation":"APPROVE WITH CHANGES","findings":[)"
    R"({"severity":"HIGH","file":"src/lib.rs","line":2,"body":"Overflow on large input.",)"
    R"("confidence":90,"existing_code":"    a * b"}]})";

class ReviewPrE2E : public ::testing::Test {
 protected:
  void SetUp() override { fakes::affect_lodash(osv_); }
  test::BinaryOptions opts(std::vector<std::pair<std::string, std::string>> extra = {}) {
    test::BinaryOptions o;
    o.env = {{"OPENROUTER_API_KEY", "sk-test"},
             {"LLM_BASE_URL", chat_.base_url()},
             {"SELF_CRITIQUE", "false"},
             {"NO_COLOR", "1"},
             {"CI_STATUS", "false"},
             {"GH_TOKEN", kGhToken},
             {"GITLAB_TOKEN", kGlToken},
             {"GH_API_BASE", gh_.base_url()},
             {"GITLAB_API_BASE", gl_.api_base()},
             {"OSV_API_BASE", osv_.base_url()},
             {"VEXIL_RUN_LOG", run_log_.string()}};
    for (auto& e : extra) o.env.push_back(std::move(e));
    return o;
  }
  std::vector<Json> run_log_lines() const {
    std::vector<Json> lines;
    std::ifstream in(run_log_);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
  }
  static void expect_no_token(const test::BinaryRun& r) {
    for (const char* t : {kGhToken, kGlToken}) {
      EXPECT_EQ(r.out.find(t), std::string::npos);
      EXPECT_EQ(r.err.find(t), std::string::npos);
    }
  }
  // Merge request `iid` of "g/p" changes src/lib.rs as kLibDiff does.
  void put_lib_diffs(uint64_t iid) {
    gl_.put_diffs("g/p", iid,
                  {Json{{"old_path", "src/lib.rs"},
                        {"new_path", "src/lib.rs"},
                        {"diff", kLibDiff.substr(kLibDiff.find("@@"))}}});
  }
  std::vector<std::string> gh_routes() const {
    std::vector<std::string> routes;
    for (const auto& r : gh_.requests()) routes.push_back(r.route);
    return routes;
  }

  fakes::GitHubServer gh_;
  fakes::GitLabServer gl_;
  fakes::FakeChatServer chat_;
  fakes::FakeOsvServer osv_;
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() /
      ("zentrivo-pr-e2e-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::path run_log_ = dir_ / "runs.jsonl";

  void TearDown() override { std::filesystem::remove_all(dir_); }
};

TEST_F(ReviewPrE2E, GitHubWholePipelineAsOneJsonLine) {
  gh_.put_pull("o/r", 7, "Multiply", "main", "headsha", "alice");
  gh_.put_permission("o/r", "alice", "read");
  gh_.put_file("o/r", "main", ".vexil.toml", "max_findings = 5\n");
  gh_.put_file("o/r", "headsha", "src/lib.rs", kLibHead);
  gh_.put_diff("o/r", 7, kLibDiff + kLockDiff + kConfigDiff);
  chat_.push(ChatReply::content(
      kReview, R"({"prompt_tokens":100,"completion_tokens":20,"total_tokens":120})"));

  auto run = run_zentrivo({"review-pr", "--provider", "github", "--repo", "o/r", "--pr", "7"},
                          opts({{"AGENTIC", "true"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  auto out = Json::parse(run.out);
  EXPECT_EQ(out["provider"], "github");
  EXPECT_EQ(out["repo"], "o/r");
  EXPECT_EQ(out["pr"], 7);
  EXPECT_EQ(out["findings"], 1);
  EXPECT_EQ(out["findingsDetail"][0]["file"], "src/lib.rs");
  EXPECT_EQ(out["inlinePosted"], 1);
  EXPECT_EQ(out["posted"], false);
  EXPECT_TRUE(out["commentUrl"].is_null());
  ASSERT_EQ(out["advisories"].size(), 1u);
  EXPECT_EQ(out["advisories"][0]["package"], "lodash");
  EXPECT_EQ(out["advisoryScan"], "complete");
  EXPECT_EQ(out["usage"]["total_tokens"], 120);

  // The notes follow the review in a fixed order: advisories, the author's
  // access, the settings file.
  const std::string summary = out["summaryMarkdown"];
  size_t adv = summary.find("Dependency advisories");
  size_t access = summary.find("does not have write access");
  size_t settings = summary.find("This PR changes `.vexil.toml`");
  ASSERT_NE(adv, std::string::npos) << summary;
  ASSERT_NE(access, std::string::npos) << summary;
  ASSERT_NE(settings, std::string::npos) << summary;
  EXPECT_LT(adv, access);
  EXPECT_LT(access, settings);
  EXPECT_NE(run.err.find("o/r#7: author is read on the repository, reviewing the diff only"),
            std::string::npos)
      << run.err;

  // The host was read one request after another, the head's file last.
  auto routes = gh_routes();
  ASSERT_FALSE(routes.empty());
  EXPECT_EQ(routes.front(), "pull");
  EXPECT_EQ(routes.back(), "contents");
  auto contents = gh_.requests_to("contents");
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_NE(contents[0].target.find(".vexil.toml"), std::string::npos);
  EXPECT_NE(contents[1].target.find("src/lib.rs"), std::string::npos);
  EXPECT_NE(contents[1].target.find("headsha"), std::string::npos);

  // The model saw the fenced description and the packed diff, under the
  // repository's settings.
  auto chats = chat_.requests();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_NE(chats[0].body.find("UNTRUSTED_PR_TEXT_"), std::string::npos);
  EXPECT_NE(chats[0].body.find("a * b"), std::string::npos);

  auto lines = run_log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["_kind"], "vexil_run_log");
  EXPECT_EQ(lines[0]["provider"], "github");
  EXPECT_EQ(lines[0]["pr"], 7);
  EXPECT_EQ(lines[0]["head_sha"], "headsha");
  EXPECT_EQ(lines[0]["base_branch"], "main");
  EXPECT_EQ(lines[0]["dry_run"], true);
  EXPECT_EQ(lines[0]["posted"], false);
  EXPECT_EQ(lines[0]["advisories"], 1);
  EXPECT_EQ(lines[0]["findings"].size(), 1u);
  expect_no_token(run);
}

TEST_F(ReviewPrE2E, GitLabReadableBlockAndJsonOutThroughTheFlatSurface) {
  gl_.put_mr("g/p", 3,
             Json{{"iid", 3},
                  {"title", "Multiply"},
                  {"description", "Makes mul multiply."},
                  {"target_branch", "main"},
                  {"sha", "s1"}});
  put_lib_diffs(3);
  gl_.put_file("g/p", "s1", "src/lib.rs", kLibHead);
  chat_.push(ChatReply::content(kReview));
  auto json_out = dir_ / "out" / "review.json";
  std::filesystem::create_directories(json_out.parent_path());

  auto run = run_zentrivo({"--provider", "gitlab", "--repo", "g/p", "--pr", "3", "--dry-run",
                           "--json-out", json_out.string()},
                          opts());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("mode=pr dry-run (nothing will be posted)"), std::string::npos);
  EXPECT_NE(run.out.find("Overflow on large input."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("{\"provider\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("posted: no (dry-run)\n"), std::string::npos) << run.out;
  std::ifstream f(json_out);
  std::stringstream written;
  written << f.rdbuf();
  auto doc = Json::parse(written.str());
  EXPECT_EQ(doc["provider"], "gitlab");
  EXPECT_EQ(doc["repo"], "g/p");
  EXPECT_EQ(doc["findings"], 1);
  // The head's file was fetched by the head commit for the structural context.
  bool fetched_head = false;
  for (const auto& r : gl_.requests())
    if (r.target.find("src%2Flib.rs") != std::string::npos && r.param("ref") == "s1")
      fetched_head = true;
  EXPECT_TRUE(fetched_head);
  auto lines = run_log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["provider"], "gitlab");
  EXPECT_TRUE(lines[0]["head_sha"] == "s1");
  expect_no_token(run);
}

TEST_F(ReviewPrE2E, EarlyExits) {
  // Only a lock file changed: filtered away, but its advisory is still reported
  // without asking the model.
  gh_.put_pull("o/r", 1, "Bump", "main", "h1", "alice");
  gh_.put_diff("o/r", 1, kLockDiff);
  auto run = run_zentrivo({"review-pr", "--provider", "github", "--repo", "o/r", "--pr", "1",
                           "--fail-on", "advisories"},
                          opts());
  EXPECT_EQ(run.status, 3) << run.err;
  auto out = Json::parse(run.out);
  EXPECT_EQ(out["recommendation"], "APPROVE WITH CHANGES");
  EXPECT_EQ(out["advisories"].size(), 1u);
  EXPECT_TRUE(out["usage"].is_null());
  EXPECT_EQ(chat_.requests().size(), 0u);
  ASSERT_EQ(run_log_lines().size(), 1u);

  // With the scan off nothing is left at all: no document, no run-log line.
  run = run_zentrivo({"review-pr", "--provider", "github", "--repo", "o/r", "--pr", "1"},
                     opts({{"CVE_SCAN", "false"}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("PR diff is empty (all files excluded by globs, or no changes) — "
                         "nothing to review."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run_log_lines().size(), 1u);
}

TEST_F(ReviewPrE2E, HostFailuresAndPostingEndWithStatusOne) {
  // Unknown host name: no request at all.
  auto run =
      run_zentrivo({"review-pr", "--provider", "GitHub", "--repo", "o/r", "--pr", "1"}, opts());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Unknown provider \"GitHub\""), std::string::npos) << run.err;
  EXPECT_EQ(gh_.request_count(), 0u);

  // A missing pull request ends the run before the model is asked.
  run = run_zentrivo({"review-pr", "--provider", "github", "--repo", "o/r", "--pr", "404"}, opts());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Error: "), std::string::npos);
  EXPECT_EQ(chat_.requests().size(), 0u);
  expect_no_token(run);

  // GitLab: the diff fails after the metadata came; the host's answer is named.
  gl_.put_mr("g/p", 9, Json{{"iid", 9}, {"target_branch", "main"}, {"sha", "s9"}});
  gl_.fail("diffs", fakes::Fault::with_status(500, "{\"message\":\"500 Internal Server Error\"}"));
  run = run_zentrivo({"review-pr", "--provider", "gitlab", "--repo", "g/p", "--pr", "9"}, opts());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("500"), std::string::npos) << run.err;
  EXPECT_EQ(chat_.requests().size(), 0u);
  EXPECT_TRUE(run_log_lines().empty());
  expect_no_token(run);
}

// An OSV answer without one result per query checked nothing: the review goes on,
// the scan is "failed", and the --fail-on gate cannot pass on it.
TEST_F(ReviewPrE2E, AnOsvAnswerThatDoesNotAnswerFailsTheGate) {
  gh_.put_pull("o/r", 8, "Multiply", "main", "h8", "alice");
  gh_.put_diff("o/r", 8, kLibDiff + kLockDiff);
  const char* answers[] = {
      "{}",
      R"({"results":[]})",
      R"({"results":null})",
      R"({"results":[{},{"vulns":[{"id":"EXTRA"}]}]})",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    osv_.reply_batch({200, answer});
    chat_.push(ChatReply::content(kReview));
    auto run = run_zentrivo({"review-pr", "--provider", "github", "--repo", "o/r", "--pr", "8",
                             "--fail-on", "advisories"},
                            opts());
    EXPECT_EQ(run.status, 1) << run.err;
    auto out = Json::parse(run.out);
    EXPECT_EQ(out["advisoryScan"], "failed");
    EXPECT_TRUE(out["advisories"].empty());
    EXPECT_NE(run.err.find("Error: --fail-on advisories could not verify this PR: the OSV query "
                           "failed"),
              std::string::npos)
        << run.err;
  }
}

// A pull request too large for GitHub's diff, rebuilt from the Files API: 3,000
// generated files, then the lockfile that adds lodash 4.17.19. Past the 3,000 files
// GitHub lists, the lockfile was never seen, so the gate cannot pass the change
// (status 1, saying why), the JSON says "truncated" and carries the notice, the
// readable block shows it and standard error warns. With one generated file fewer
// the lockfile is listed, read and flagged: status 3 as before, though a list of
// exactly 3,000 files may still have been cut; with two fewer the change is whole.
TEST_F(ReviewPrE2E, AListPastTheHostsCeilingIsNotGatedAsWhole) {
  gh_.put_pull("o/r", 9, "Regenerate", "main", "h9", "alice");
  const auto files = [](int generated) {
    std::vector<Json> out;
    for (int i = 0; i < generated; ++i)
      out.push_back({{"filename", fmt::format("gen/m{}.ts", i)},
                     {"status", "modified"},
                     {"patch", "@@ -1 +1 @@\n-a\n+b"}});
    out.push_back({{"filename", "package-lock.json"},
                   {"status", "modified"},
                   {"patch", kLockDiff.substr(kLockDiff.find("@@"))}});
    return out;
  };
  const std::string notice =
      "This review saw only part of the change. The host listed only the first 3000 changed "
      "files; any after them went unseen.";
  const std::vector<std::string> gated = {
      "review-pr", "--provider", "github", "--repo", "o/r", "--pr", "9", "--fail-on", "advisories"};
  gh_.put_files("o/r", 9, files(3000));
  chat_.push(ChatReply::content(kReview));
  auto run = run_zentrivo(gated, opts());
  EXPECT_EQ(run.status, 1) << run.err;
  auto out = Json::parse(run.out);
  EXPECT_EQ(out["advisoryScan"], "truncated");
  EXPECT_TRUE(out["advisories"].empty());
  EXPECT_NE(out["summaryMarkdown"].get<std::string>().find(notice), std::string::npos)
      << out["summaryMarkdown"];
  EXPECT_NE(run.err.find("Error: --fail-on advisories could not verify this PR: the host listed "
                         "only the first 3000 changed files\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("WARN o/r#9: this review saw only part of the change."), std::string::npos)
      << run.err;
  EXPECT_EQ(osv_.request_count(), 0u);  // no lockfile was seen

  chat_.push(ChatReply::content(kReview));
  run = run_zentrivo({"review-pr", "--provider", "github", "--repo", "o/r", "--pr", "9", "--human"},
                     opts());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(notice), std::string::npos) << run.out;

  for (int generated : {2999, 2998}) {
    SCOPED_TRACE(generated);
    const bool whole = generated == 2998;
    gh_.put_files("o/r", 9, files(generated));
    chat_.push(ChatReply::content(kReview));
    run = run_zentrivo(gated, opts());
    EXPECT_EQ(run.status, 3) << run.err;
    out = Json::parse(run.out);
    EXPECT_EQ(out["advisoryScan"], whole ? "complete" : "truncated");
    EXPECT_EQ(out["advisories"].size(), 1u);
    EXPECT_EQ(out["summaryMarkdown"].get<std::string>().find(notice) == std::string::npos, whole);
    EXPECT_EQ(run.err.find("saw only part") == std::string::npos, whole) << run.err;
  }
}

// Peers that redirect to themselves, each hop just within a time limit: every
// exchange ends at its one limit however often it is redirected.
class RedirectLoopE2E : public ReviewPrE2E {
 protected:
  void SetUp() override {
    ReviewPrE2E::SetUp();
    gh_.put_pull("o/r", 8, "Multiply", "main", "h8", "alice");
    gh_.put_file("o/r", "h8", "src/lib.rs", kLibHead);
    gh_.put_diff("o/r", 8, kLibDiff + kLockDiff);
  }
  test::BinaryRun review(std::vector<std::pair<std::string, std::string>> env) {
    return run_zentrivo({"review-pr", "--provider", "github", "--repo", "o/r", "--pr", "8"},
                        opts(std::move(env)));
  }
};

// An OSV batch answer redirected after 20 s is given up at the scan's 30 s request
// limit, within two hops, and the review goes on without advisories; one limit per
// hop held it 220 s, eleven hops.
TEST_F(RedirectLoopE2E, OsvIsGivenUpAndTheReviewGoesOn) {
  fakes::OsvReply loop{307, "", std::chrono::seconds(20)};
  loop.location = "/v1/querybatch";
  osv_.reply_batch(loop);
  chat_.push(ChatReply::content(kReview));
  auto run = review({});
  EXPECT_LE(osv_.request_count(), 2u);
  ASSERT_EQ(run.status, 0) << run.err;
  auto out = Json::parse(run.out);
  EXPECT_EQ(out["advisoryScan"], "failed");
  EXPECT_EQ(out["findings"], 1);
  EXPECT_NE(run.err.find("OSV scan failed (request timed out for url ("), std::string::npos)
      << run.err;
}

// A model endpoint redirected every 4 s ends the run at OPENROUTER_TIMEOUT_SECS=5,
// within two hops, with the error; one limit per hop took 44 s, eleven hops.
TEST_F(RedirectLoopE2E, TheModelCallEndsAtItsTimeLimit) {
  for (int i = 0; i < 12; ++i) {
    chat_.push(ChatReply::raw(307, "")
                   .with_header("Location", chat_.base_url() + "/chat/completions")
                   .after(std::chrono::seconds(4)));
  }
  auto run = review({{"CVE_SCAN", "false"}, {"OPENROUTER_TIMEOUT_SECS", "5"}});
  EXPECT_LE(chat_.request_count(), 2u);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("request timed out for url (" + chat_.base_url() + "/chat/completions)"),
            std::string::npos)
      << run.err;
}

#ifndef _WIN32
// A run log that is a FIFO no one reads, or whose reader stopped reading with the
// pipe full, gets the warning every unwritable run log gets, and the review ends
// as usual: writing the log never holds it, refused at once or given up at its
// limit, as the warning says.
TEST_F(ReviewPrE2E, ARunLogNoOneReadsNeverHoldsTheReview) {
  gh_.put_pull("o/r", 8, "Multiply", "main", "h8", "alice");
  gh_.put_file("o/r", "h8", "src/lib.rs", kLibHead);
  gh_.put_diff("o/r", 8, kLibDiff);
  std::filesystem::create_directories(dir_);
  const std::filesystem::path fifo = dir_ / "runs.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto review = [&](const char* name, const std::string& why) {
    SCOPED_TRACE(name);
    chat_.push(ChatReply::content(kReview));
    auto run = run_zentrivo({"review-pr", "--provider", "github", "--repo", "o/r", "--pr", "8"},
                            opts({{"VEXIL_RUN_LOG", fifo.string()}}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Json::parse(run.out)["findings"], 1);
    EXPECT_NE(run.err.find("WARN run log: could not write " + fifo.string() + ": "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
  };
  review("no reader", "no one is reading it");

  const test::StalledFifo stalled(fifo);
  ASSERT_TRUE(stalled.ok());
  review("a reader that stopped reading", "not taken within 10000 ms");
}
#endif

// The model was paid for and inline comments may already be up: a post that fails
// still prints the review (posted in part when its inline comment went up, else
// not), writes --json-out and the run log, then ends with the host's error and
// status 1, the --fail-on gate unread. The same holds for the advisory-only review,
// which asks no model.
TEST_F(ReviewPrE2E, AFailedPostStillPrintsAndRecordsTheReview) {
  struct Case {
    const char* name;
    std::string diff;
    bool human;
    size_t model_calls;
  };
  uint64_t pr = 20;
  for (const Case& c : {Case{"reviewed, JSON", kLibDiff + kLockDiff, false, 1},
                        Case{"reviewed, readable", kLibDiff + kLockDiff, true, 1},
                        Case{"advisories only", kLockDiff, false, 0}}) {
    SCOPED_TRACE(c.name);
    ++pr;
    const std::string n = std::to_string(pr);
    gh_.put_pull("o/r", pr, "Multiply", "main", "h" + n, "alice");
    gh_.put_diff("o/r", pr, c.diff);
    gh_.fail_on("issue-comments", 1, fakes::Fault::with_status(500, "{\"message\":\"boom\"}"));
    const size_t chats_before = chat_.requests().size();
    if (c.model_calls) chat_.push(ChatReply::content(kReview));
    const auto json_out = dir_ / ("review-" + n + ".json");
    std::vector<std::string> args = {
        "review-pr", "--provider", "github",    "--repo",     "o/r",        "--pr",
        n,           "--post",     "--fail-on", "advisories", "--json-out", json_out.string()};
    if (c.human) args.push_back("--human");

    auto run = run_zentrivo(args, opts());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("Error: GitHub listComments 500 Internal Server Error: "
                           "{\"message\":\"boom\"}"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(chat_.requests().size() - chats_before, c.model_calls);
    // A reviewed change's inline comment went up before the summary's listing failed.
    const bool inline_up = c.model_calls > 0;
    if (c.human) {
      EXPECT_NE(
          run.out.find(inline_up ? "posted: in part (the post failed after the host took some of "
                                   "it)\n"
                                 : "posted: no (the post failed)\n"),
          std::string::npos)
          << run.out;
    } else {
      auto printed = Json::parse(run.out);
      EXPECT_EQ(printed["posted"], inline_up);
      EXPECT_TRUE(printed["commentUrl"].is_null());
      EXPECT_EQ(printed["advisories"].size(), 1u);
    }
    std::ifstream f(json_out);
    std::stringstream written;
    written << f.rdbuf();
    auto doc = Json::parse(written.str());
    EXPECT_EQ(doc["pr"], pr);
    EXPECT_EQ(doc["posted"], inline_up);
    auto lines = run_log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["pr"], pr);
    EXPECT_EQ(lines.back()["posted"], inline_up);
    EXPECT_EQ(lines.back()["dry_run"], false);
    EXPECT_TRUE(gh_.issue_comments("o/r", pr).empty());
    expect_no_token(run);
  }
}

// A host or a model that echoes the credential it was sent: the message still shows,
// the credential never, in an "Error: " chain or in a WARN line, also when the quote
// of a long reply is cut inside it.
TEST_F(ReviewPrE2E, EchoedCredentialsAreBlankedFromEveryMessage) {
  const std::string key = "sk-or-v1-E2E-ECHOED-MODEL-KEY";
  // A whole commit id, so that its check runs are read.
  gh_.put_pull("o/r", 5, "Multiply", "main", std::string(40, '5'), "alice");
  gh_.put_diff("o/r", 5, kLibDiff);
  const std::string gh_echo =
      std::string(R"({"message":"Bad credentials for Authorization: Bearer )") + kGhToken + "\"}";
  const struct {
    const char* name;
    std::function<void()> arrange;
    int status;
    std::string shown;
  } cases[] = {
      {"host error", [&] { gh_.fail("pull", fakes::Fault::with_status(401, gh_echo)); }, 1,
       "Error: GitHub getMeta"},
      {"warning",
       [&] {
         gh_.fail("check-runs", fakes::Fault::with_status(500, gh_echo));
         chat_.push(ChatReply::content(kReview));
       },
       0, "WARN could not fetch check runs"},
      // Not JSON, so the reply is quoted cut to its first 300 characters, which end
      // inside the key.
      {"model error, quote cut",
       [&] {
         chat_.push(ChatReply::raw(401, std::string(280, '.') + "Bearer " + key, "text/plain"));
       },
       1, "Error: OpenRouter 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto run = run_zentrivo({"review-pr", "--provider", "github", "--repo", "o/r", "--pr", "5"},
                            opts({{"CI_STATUS", "true"}, {"OPENROUTER_API_KEY", key}}));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("***"), std::string::npos) << run.err;
    expect_no_token(run);
    EXPECT_EQ(run.err.find(key.substr(0, 8)), std::string::npos) << run.err;
  }
}

// Two posts on one pull request: one review thread and one summary comment; the
// second run matches the thread instead of posting the finding again.
TEST_F(ReviewPrE2E, GitHubPostsAndASecondRunPostsNothingTwice) {
  gh_.put_pull("o/r", 7, "Multiply", "main", "h7", "alice");
  gh_.put_diff("o/r", 7, kLibDiff);
  gh_.put_file("o/r", "h7", "src/lib.rs", kLibHead);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    chat_.push(ChatReply::content(kReview));
    auto run = run_zentrivo(
        {"review-pr", "--provider", "github", "--repo", "o/r", "--pr", "7", "--post", "--human"},
        opts());
    ASSERT_EQ(run.status, 0) << run.err;
    auto threads = gh_.threads("o/r", 7);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads[0].resolved);
    EXPECT_EQ(threads[0].path, "src/lib.rs");
    EXPECT_EQ(gh_.reviews("o/r", 7).size(), 1u);
    auto comments = gh_.issue_comments("o/r", 7);
    ASSERT_EQ(comments.size(), 1u);
    ASSERT_TRUE(comments[0].body && comments[0].id);
    EXPECT_NE(comments[0].body->find("One problem."), std::string::npos);
    // A posted run prints where the summary went, not the findings again.
    EXPECT_NE(run.out.find("posted: " + fakes::GitHubServer::html_url("o/r", 7, *comments[0].id)),
              std::string::npos)
        << run.out;
    expect_no_token(run);
  }
}

// GitHub Enterprise Server serves REST under "/api/v3" and GraphQL beside it at
// "/api/graphql": a dry run, a post with its inline comment and get-findings all
// reach it.
TEST_F(ReviewPrE2E, GitHubEnterpriseServerThreadsAreReachedBesideTheRestRoot) {
  fakes::GitHubServer ghe(fakes::GitHubServer::Layout::Enterprise);
  ghe.put_pull("o/r", 7, "Multiply", "main", "h7", "alice");
  ghe.put_diff("o/r", 7, kLibDiff);
  ghe.put_file("o/r", "h7", "src/lib.rs", kLibHead);
  auto env = opts({{"CVE_SCAN", "false"}});
  for (auto& [name, value] : env.env)
    if (name == "GH_API_BASE") value = ghe.api_base();
  const std::vector<std::string> review = {"review-pr", "--provider", "github", "--repo",
                                           "o/r",       "--pr",       "7"};

  chat_.push(ChatReply::content(kReview));
  auto dry = run_zentrivo(review, env);
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(Json::parse(dry.out)["inlinePosted"], 1);

  chat_.push(ChatReply::content(kReview));
  auto post = review;
  post.push_back("--post");
  auto posted = run_zentrivo(post, env);
  ASSERT_EQ(posted.status, 0) << posted.err;
  EXPECT_EQ(posted.err.find("inline reconcile failed"), std::string::npos) << posted.err;
  ASSERT_EQ(ghe.threads("o/r", 7).size(), 1u);
  auto comments = ghe.issue_comments("o/r", 7);
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].body->find("Not confirmed this round"), std::string::npos)
      << *comments[0].body;

  auto listed =
      run_zentrivo({"get-findings", "--provider", "github", "--repo", "o/r", "--pr", "7"}, env);
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto findings = Json::parse(listed.out);
  ASSERT_EQ(findings["outcome"]["active"].size(), 1u) << listed.out;
  EXPECT_EQ(findings["outcome"]["active"][0]["path"], "src/lib.rs");
  expect_no_token(posted);
}

// Posting twice on one merge request leaves one inline note and one summary note:
// the second run replaces what the first one wrote.
TEST_F(ReviewPrE2E, GitLabPostsAndASecondRunReplacesTheFirst) {
  gl_.put_mr("g/p", 5,
             Json{{"iid", 5},
                  {"target_branch", "main"},
                  {"sha", "s5"},
                  {"diff_refs", {{"base_sha", "b5"}, {"start_sha", "b5"}, {"head_sha", "s5"}}}});
  put_lib_diffs(5);
  gl_.put_file("g/p", "s5", "src/lib.rs", kLibHead);
  std::optional<uint64_t> summary_id;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    chat_.push(ChatReply::content(kReview));
    auto run = run_zentrivo(
        {"review-pr", "--provider", "gitlab", "--repo", "g/p", "--pr", "5", "--post"}, opts());
    ASSERT_EQ(run.status, 0) << run.err;
    auto out = Json::parse(run.out);
    EXPECT_EQ(out["posted"], true);
    EXPECT_EQ(out["inlinePosted"], 1);
    auto notes = gl_.notes("g/p", 5);
    ASSERT_EQ(notes.size(), 2u);
    size_t inline_notes = 0;
    for (const auto& n : notes) {
      EXPECT_NE(n.body.find("quorbel_"), std::string::npos) << n.body;
      if (n.position.is_null()) {
        if (!summary_id) summary_id = n.id;
        EXPECT_EQ(n.id, *summary_id);
        EXPECT_NE(n.body.find("One problem."), std::string::npos) << n.body;
      } else {
        ++inline_notes;
        EXPECT_NE(n.body.find("Overflow on large input."), std::string::npos) << n.body;
      }
    }
    EXPECT_EQ(inline_notes, 1u);
    EXPECT_EQ(run_log_lines().back()["posted"], true);
    expect_no_token(run);
  }
}

// An OSV batch answer just under its size cap naming a million advisories for the
// one package a pull request bumps: the review lists a hundred and counts the rest,
// so what it posts, prints and says at the gate stays a few kilobytes, and the run
// stays within bounds of memory and time. The gate trips on all of them.
TEST(ReviewPrInProcess, AMillionAdvisoriesMakeABoundedRun) {
  fakes::GitHubServer gh;
  fakes::FakeChatServer chat;
  fakes::FakeOsvServer osv;
  const std::string head(40, 'a');
  gh.put_pull("o/r", 9, "Multiply", "main", head, "alice");
  gh.put_file("o/r", head, "src/lib.rs", kLibHead);
  gh.put_diff("o/r", 9, kLibDiff + kLockDiff);
  chat.push(ChatReply::content(kReview));
  constexpr uint64_t kIds = 1'000'000;
  std::string batch = R"({"results":[{"vulns":[)";
  for (uint64_t i = 0; i < kIds; ++i) batch += fmt::format(R"({}{{"id":"{}"}})", i ? "," : "", i);
  batch += "]}]}";
  osv.reply_batch({200, std::move(batch)});
  Config config;
  config.github_api_base = gh.base_url();
  config.github_token = kGhToken;
  config.openrouter_api_key = "sk-test";
  config.llm_base_url = chat.base_url();
  config.self_critique = false;
  config.ci_status = false;
  config.osv_api_base = osv.base_url();
  review::HttpBackend backend;

  review::RunReviewOutput out;
  std::string printed;
  std::string gate;
  const auto start = std::chrono::steady_clock::now();
  const auto growth = test::peak_growth([&] {
    out = review::review_pull_request(config, backend, "github", "o/r", 9, /*dry_run=*/false,
                                      /*post_placeholder=*/true);
    printed = json::compact(out.serialize());
    try {
      cli::check_fail_on(out, {cli::FailOn::Advisories});
    } catch (const cli::GateTripped& e) {
      gate = e.message();
    }
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kHangBound);
  EXPECT_EQ(out.advisory_scan, deps::ScanStatus::Complete);
  EXPECT_EQ(out.advisories.size(), deps::kListedAdvisories);
  EXPECT_EQ(out.advisories_unlisted, kIds - deps::kListedAdvisories);
  EXPECT_TRUE(out.posted);
  const auto comments = gh.issue_comments("o/r", 9);
  ASSERT_EQ(comments.size(), 1u);
  const std::string posted = comments[0].body.value_or("");
  EXPECT_LT(posted.size(), size_t{64} << 10);
  EXPECT_NE(posted.find("\n\n1000000 known advisories in dependencies"), std::string::npos);
  EXPECT_NE(posted.find("\n\n999900 more advisories not listed here."), std::string::npos);
  EXPECT_LT(printed.size(), size_t{128} << 10);
  EXPECT_TRUE(gate.starts_with("--fail-on advisories: 1000000 vulnerable dependency advisories: "))
      << gate.substr(0, 200);
  EXPECT_TRUE(gate.ends_with(" and 999900 more")) << gate.substr(0, 200);
  if (!growth) GTEST_SKIP() << "this kernel keeps no resettable peak of resident memory";
  EXPECT_LT(*growth, uint64_t{600} << 20) << "peak grew by " << (*growth >> 20) << " MiB";
}

// Pull request 4 of "ws/repo" on a fake Bitbucket changes src/lib.rs; the settings
// point at it and at the fake model. Bitbucket's API root is set in-process only.
class ReviewPrBitbucket : public ::testing::Test {
 protected:
  ReviewPrBitbucket() {
    bb.put_pull("ws/repo", 4, "Multiply", "main", "c0ffee123456");
    bb.put_diff("ws/repo", 4, kLibDiff);
    config.bitbucket_api_base = bb.api_base();
    config.bitbucket_email = "me@example.com";
    config.bitbucket_token = kBbToken;
    config.openrouter_api_key = "sk-test";
    config.llm_base_url = chat.base_url();
    config.self_critique = false;
    config.ci_status = false;
    config.cve_scan = false;
  }
  fakes::BitbucketServer bb;
  fakes::FakeChatServer chat;
  Config config;
};

TEST_F(ReviewPrBitbucket, ReadsTheHeadAndLeavesOutTheDiagram) {
  chat.push(ChatReply::content(kReview));
  config.walkthrough = true;
  config.diagram = true;
  review::HttpBackend backend;

  auto out =
      review::review_pull_request(config, backend, "bitbucket", "ws/repo", 4, /*dry_run=*/true,
                                  /*post_placeholder=*/false);
  EXPECT_EQ(out.provider, "bitbucket");
  EXPECT_EQ(out.findings, 1u);
  EXPECT_FALSE(out.posted);
  // Bitbucket comments do not render Mermaid, so the diagram stays out.
  EXPECT_EQ(out.summary_markdown.find("mermaid"), std::string::npos) << out.summary_markdown;
  std::vector<std::string> paths;
  for (const auto& r : bb.requests()) {
    EXPECT_EQ(r.method, "GET");
    paths.push_back(r.path);
  }
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.back(), "/2.0/repositories/ws/repo/src/c0ffee123456/src/lib.rs");
  ASSERT_EQ(chat.requests().size(), 1u);
  EXPECT_EQ(chat.requests()[0].body.find(kBbToken), std::string::npos);
}

// The changed files are read at the source commit Bitbucket reports; one that is no
// commit id names no path, so the review goes on without them, and says why once.
TEST_F(ReviewPrBitbucket, ASourceCommitThatIsNoCommitIdReadsNoFile) {
  bb.put_pull("ws/repo", 4, "Multiply", "main", "../../../../user");
  chat.push(ChatReply::content(kReview));
  review::HttpBackend backend;
  platform::log::Capture logs;
  auto out =
      review::review_pull_request(config, backend, "bitbucket", "ws/repo", 4, /*dry_run=*/true,
                                  /*post_placeholder=*/false);
  EXPECT_EQ(out.findings, 1u);
  // Only the settings file is read, at the base branch.
  for (const auto& r : bb.requests()) {
    EXPECT_NE(r.route, "") << r.target;
    if (r.route == "src") {
      EXPECT_EQ(r.raw_path, "/2.0/repositories/ws/repo/src/main/.vexil.toml");
    }
  }
  EXPECT_TRUE(
      logs.contains("WARN ws/repo#4: the head commit \"../../../../user\" is not a "
                    "commit id; nothing is read at it"))
      << ::testing::PrintToString(logs.lines());
}

// Bitbucket is sent "Basic" and the Base64 of "email:token"; a host that echoes that
// form, or the token itself, is shown with neither.
TEST_F(ReviewPrBitbucket, AnEchoedBasicCredentialIsBlanked) {
  config::remember_secrets(config);  // as the command line does once the settings are read
  const std::string basic = base64::encode(config.bitbucket_email + ":" + kBbToken);
  bb.fail("pull", fakes::Fault::with_status(
                      401, Json{{"type", "error"},
                                {"error",
                                 {{"message", "Authorization: Basic " + basic + " (token " +
                                                  kBbToken + ") refused"}}}}
                               .dump()));
  review::HttpBackend backend;
  try {
    review::review_pull_request(config, backend, "bitbucket", "ws/repo", 4, /*dry_run=*/true,
                                /*post_placeholder=*/false);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.full().find("Authorization: Basic *** (token ***) refused"), std::string::npos)
        << e.full();
  }
}

// The engine posts on Bitbucket: a second run replaces its inline comment and
// updates the one summary comment.
TEST_F(ReviewPrBitbucket, PostsAndASecondRunReplacesTheFirst) {
  review::HttpBackend backend;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    chat.push(ChatReply::content(kReview));
    auto out =
        review::review_pull_request(config, backend, "bitbucket", "ws/repo", 4, /*dry_run=*/false,
                                    /*post_placeholder=*/false);
    EXPECT_TRUE(out.posted);
    auto live = bb.live_comments("ws/repo", 4);
    ASSERT_EQ(live.size(), 2u);
    const auto& summary = live[0].path ? live[1] : live[0];
    const auto& inline_comment = live[0].path ? live[0] : live[1];
    EXPECT_FALSE(summary.path);
    EXPECT_EQ(summary.edits, round - 1);  // one summary, updated in place
    EXPECT_EQ(inline_comment.path, "src/lib.rs");
    EXPECT_NE(inline_comment.raw.find("Overflow on large input."), std::string::npos);
  }
}

}  // namespace
}  // namespace zentrivo
