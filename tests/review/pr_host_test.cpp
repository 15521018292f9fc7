// The pull-request forms of get-rules and the whole-file review on the three
// fake hosts: `.vexil.toml` from the base branch, the file read at the head (the
// source commit on Bitbucket), and refusals made before any file request.
#include "review/pr_host.hpp"

#include <gtest/gtest.h>

#include "fakes/bitbucket_server.hpp"
#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "platform/log.hpp"
#include "providers/host_setup.hpp"
#include "review/fake_backend.hpp"
#include "review/file_review.hpp"
#include "review/rules.hpp"

namespace zentrivo::review {
namespace {

using fakes::Fault;
using Json = nlohmann::ordered_json;
using providers::testing::guarded_error;
using providers::testing::host_config;
using testing::ScriptedBackend;

// Shared by both file-review tests, which check the status, the ref and the prompt but not the
// finding, so its file "x" need not match the reviewed path.
constexpr const char* kModelAnswer =
    R"({"summary":"ok","recommendation":"APPROVE","findings":[{"severity":"LOW","file":"x","line":1,"body":"b","confidence":90}]})";

// Each test gets three fresh fake hosts and a config pointing at all of them. Only GitHub is
// seeded here, with pull request 7 from head1 into main; tests on the other hosts put their own
// first.
class PrHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = host_config();
    config_.github_api_base = gh_.base_url();
    config_.gitlab_api_base = gl_.api_base();
    config_.bitbucket_api_base = bb_.api_base();
    gh_.put_pull("octo/repo", 7, "t", "main", "head1", "alice");
    gh_.put_permission("octo/repo", "alice", "write");
    config_.ci_status = false;
  }
  // Opens the pull request, then reads its rules. The client is a named local, so it outlives the
  // opened pull request, a temporary that lives until the return expression ends. Errors from
  // either step reach the caller, which the refusal test relies on.
  EffectiveRules rules_for(std::string provider, std::string repo, uint64_t pr) {
    const http::Client client;
    return get_rules_pr(*open_pull_request(provider, client, config_, repo, pr), config_);
  }

  fakes::GitHubServer gh_;
  fakes::GitLabServer gl_;
  fakes::BitbucketServer bb_;
  Config config_;
};

TEST_F(PrHostTest, RulesReadTheBaseBranchFile) {
  // The two refs hold different limits, so the result tells which was read: 3 is the base
  // branch's, 99 would mean that a pull request's own edit of the file took effect.
  gh_.put_file("octo/repo", "main", ".vexil.toml", "max_findings = 3\n");
  gh_.put_file("octo/repo", "head1", ".vexil.toml", "max_findings = 99\n");
  EffectiveRules r = rules_for("github", "octo/repo", 7);
  EXPECT_EQ(r.repo_config.status(), "applied");
  EXPECT_EQ(r.settings.to_json()["maxFindings"], 3u);
  EXPECT_EQ(json::compact(r.scope.to_json()),
            R"({"kind":"pr","provider":"github","repo":"octo/repo","pr":7})");
  auto reqs = gh_.requests_to("contents");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/repos/octo/repo/contents/.vexil.toml?ref=main");
}

// Covers four outcomes: "applied" when the file was read and used, "unavailable" when there is no
// ref to ask for and no request is made, "invalid" when the read fails, and "absent" when the host
// has no such file.
TEST_F(PrHostTest, RulesOutcomesOnEveryHost) {
  gl_.put_mr("g/p", 2, Json{{"target_branch", "dev"}, {"sha", "s"}});
  gl_.put_file("g/p", "dev", ".vexil.toml", "suggestions = false\n");
  bb_.put_pull("ws/r", 4, "t", "", "hash");
  // This fault hits one request only: the first GitHub read below gets the 500, the second gets
  // through.
  gh_.fail("contents", Fault::with_status(500, "down"));

  EffectiveRules gl = rules_for("gitlab", "g/p", 2);
  EXPECT_EQ(gl.repo_config.status(), "applied");
  EXPECT_EQ(gl.settings.to_json()["suggestions"], false);
  // GitLab takes the project path as a single URL segment, so the slash in "g/p" is sent as %2F.
  EXPECT_EQ(gl_.requests_to("raw").at(0).target,
            "/api/v4/projects/g%2Fp/repository/files/.vexil.toml/raw?ref=dev");

  EffectiveRules bb = rules_for("bitbucket", "ws/r", 4);
  EXPECT_EQ(bb.repo_config.status(), "unavailable");  // empty destination branch
  EXPECT_TRUE(bb_.requests_to("src").empty());

  EffectiveRules gh = rules_for("github", "octo/repo", 7);
  EXPECT_EQ(gh.repo_config.status(), "invalid");
  // A failed read does not end the run; it leaves one warning naming the repository, branch and
  // file.
  ASSERT_EQ(gh.warnings.size(), 1u);
  EXPECT_TRUE(gh.warnings[0].starts_with(
      "octo/repo@main:.vexil.toml was ignored (GitHub getFileContents 500 Internal Server "
      "Error: down)"));

  // The fault is used up and no file was put on main, so the same call now reports "absent".
  EffectiveRules absent = rules_for("github", "octo/repo", 7);
  EXPECT_EQ(absent.repo_config.status(), "absent");
}

// Bitbucket Cloud takes the ref of a source read as one plain segment: a base
// branch whose name holds "/" is read at the destination commit, one without at
// its name. A destination commit that is no commit id leaves no ref to read at.
TEST_F(PrHostTest, BitbucketRulesOfABaseBranchWithASlash) {
  struct Case {
    const char* branch;
    const char* dest_hash;
    std::string status;
    std::string read;  // the ref segment the file was read at, "" for no read
  };
  for (const Case& c : {
           Case{"release/2.0", "0123456789ab", "applied", "0123456789ab"},
           Case{"release/2.0", "0123456789abcdef0123456789abcdef01234567", "applied",
                "0123456789abcdef0123456789abcdef01234567"},
           Case{"release-2.0", "0123456789ab", "applied", "release-2.0"},
           Case{"release/2.0", "../x", "unavailable", ""},
       }) {
    SCOPED_TRACE(std::string(c.branch) + " at " + c.dest_hash);
    // A new server for each row keeps the request count below to that row's reads. The limit of 3
    // is also stored under "release", the part of "release/2.0" before its slash, so a read at a
    // wrongly split ref would succeed and only the path check would expose it.
    fakes::BitbucketServer bb;
    config_.bitbucket_api_base = bb.api_base();
    bb.put_pull("ws/r", 4, "t", c.branch, "5ca1ab1e0123", c.dest_hash);
    // The branch's file, wherever Bitbucket could find it.
    for (const std::string& ref :
         {std::string(c.branch), std::string("release"), std::string(c.dest_hash)})
      bb.put_file("ws/r", ref, ".vexil.toml", "max_findings = 3\n");
    // The source commit's copy says 99, so reading the wrong side of the pull request shows up in
    // maxFindings.
    bb.put_file("ws/r", "5ca1ab1e0123", ".vexil.toml", "max_findings = 99\n");
    platform::log::Capture logs;
    const EffectiveRules r = rules_for("bitbucket", "ws/r", 4);
    EXPECT_EQ(r.repo_config.status(), c.status);
    // 20 is the limit in force when no repository file is applied.
    EXPECT_EQ(r.settings.to_json()["maxFindings"], c.status == "applied" ? 3u : 20u);
    const auto reads = bb.requests_to("src");
    if (c.read.empty()) {
      EXPECT_TRUE(reads.empty());
      EXPECT_TRUE(
          logs.contains("WARN ws/r#4: the destination commit \"../x\" is not a commit "
                        "id; the base branch's files are not read"))
          << ::testing::PrintToString(logs.lines());
    } else {
      ASSERT_EQ(reads.size(), 1u);
      EXPECT_EQ(reads[0].raw_path, "/2.0/repositories/ws/r/src/" + c.read + "/.vexil.toml");
      // The reported location names the branch even when the read used the commit: the first row
      // fetches at 0123456789ab but reports ws/r@release/2.0.
      EXPECT_EQ(r.repo_config.to_json()["location"],
                "ws/r@" + std::string(c.branch) + ":.vexil.toml");
    }
  }
}

TEST_F(PrHostTest, RulesRefuseAnUnknownProviderBeforeAnyRequest) {
  // Provider names are case-sensitive, so "GitHub" is refused although "github" is accepted.
  EXPECT_EQ(guarded_error([&] { rules_for("GitHub", "octo/repo", 7); }),
            "Unknown provider \"GitHub\" (expected: github | bitbucket | gitlab)");
  // The first 27 characters stop one letter short of "Found", leaving the rest of the message
  // unchecked.
  EXPECT_EQ(guarded_error([&] { rules_for("github", "octo/repo", 99); }).substr(0, 27),
            "GitHub getMeta 404 Not Foun");
  // The single request is the metadata read for pull request 99; the unknown provider added none.
  EXPECT_EQ(gh_.request_count(), 1u);
}

TEST_F(PrHostTest, FileReviewAtTheHead) {
  gh_.put_file("octo/repo", "head1", "src/a.rs", "fn a() {}\n");
  ScriptedBackend backend;
  backend.answer(std::string(kModelAnswer));
  auto out = review::review_file_at_pr_head(config_, backend, "github", "octo/repo", 7, "src/a.rs");
  auto j = out.serialize();
  EXPECT_EQ(j["source"]["gitRef"], "head1");
  EXPECT_EQ(j["source"]["provider"], "github");
  EXPECT_EQ(j["outcome"]["status"], "reviewed") << j.dump();
  ASSERT_EQ(backend.complete_calls.size(), 1u);
  EXPECT_EQ(backend.complete_calls[0].second, "File: src/a.rs\n\n1: fn a() {}");
}

TEST_F(PrHostTest, FileReviewOnBitbucketReadsTheSourceCommit) {
  bb_.put_pull("ws/r", 4, "t", "main", "5ca1ab1e0123");
  bb_.put_file("ws/r", "5ca1ab1e0123", "a.py", "print(1)\n");
  // A different text on the destination branch makes the prompt check below prove which ref was
  // read.
  bb_.put_file("ws/r", "main", "a.py", "old\n");
  ScriptedBackend backend;
  backend.answer(std::string(kModelAnswer));
  auto out = review::review_file_at_pr_head(config_, backend, "bitbucket", "ws/r", 4, "a.py");
  EXPECT_EQ(out.serialize()["source"]["gitRef"], "5ca1ab1e0123");
  EXPECT_EQ(backend.complete_calls.at(0).second, "File: a.py\n\n1: print(1)");
}

TEST_F(PrHostTest, FileReviewRefusals) {
  // The filter sits on main, the base branch, while the reviewed files would be read at head1.
  gh_.put_file("octo/repo", "main", ".vexil.toml", "exclude_globs = [\"gen/**\"]\n");
  ScriptedBackend backend;
  struct Case {
    // "excluded" covers both a glob match and a path that leaves the repository; summary_end tells
    // the two apart.
    std::string path, status, summary_end;
  } cases[] = {
      {"gen/x.rs", "excluded",
       "`gen/x.rs` is excluded by this repository's review file filters, so it was not read."},
      {"../../etc/passwd", "excluded",
       "`../../etc/passwd` must be a path inside the repository, relative to its root."},
      {"/abs.rs", "excluded",
       "`/abs.rs` must be a path inside the repository, relative to its root."},
      {"src/missing.rs", "notFound", "no `src/missing.rs` at octo/repo@head1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto out = review::review_file_at_pr_head(config_, backend, "github", "octo/repo", 7, c.path);
    auto j = out.serialize();
    EXPECT_EQ(j["outcome"]["status"], c.status) << j.dump();
    EXPECT_TRUE(out.summary_markdown.ends_with(c.summary_end)) << out.summary_markdown;
  }
  // Only the missing file was asked for (besides `.vexil.toml`).
  auto reqs = gh_.requests_to("contents");
  size_t file_reads = 0;
  for (const auto& r : reqs) file_reads += r.raw_path.ends_with("/src/missing.rs");
  EXPECT_EQ(file_reads, 1u);
  // Each of the four calls reads `.vexil.toml` again, even when the path is then refused, and the
  // missing file adds one: 4 + 1 = 5.
  EXPECT_EQ(reqs.size(), 1u + 4u);
  EXPECT_TRUE(backend.complete_calls.empty());
}

TEST_F(PrHostTest, FileReviewWithoutAnyRef) {
  // With neither a head commit nor a target branch there is nothing to read at. Unlike the
  // refusals above, which come back as an outcome, this is raised as an error.
  gl_.put_mr("g/p", 2, Json{{"title", "no refs"}});
  ScriptedBackend backend;
  EXPECT_EQ(guarded_error(
                [&] { review::review_file_at_pr_head(config_, backend, "gitlab", "g/p", 2, "a"); }),
            "no git ref to fetch `a` against");
}

}  // namespace
}  // namespace zentrivo::review
