// get-findings and resolve-findings through the real binary against the fake
// GitHub and GitLab: one compact JSON line, the same record the library builds.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "providers/fingerprint.hpp"
#include "support/run_binary.hpp"

namespace zentrivo {
namespace {

using test::run_zentrivo;
using Thread = fakes::GitHubServer::Thread;

constexpr const char* kSignature = "\xF0\x9F\xA4\x96 quorbel";  // the default COMMENT_MARKER

// Takes the list by value and adds to it, so a caller passes just the API address of its fake
// host. Tokens for both hosts are set, which lets the GitHub and GitLab tests share this helper.
// NO_COLOR keeps colour codes out of the text being compared.
test::BinaryOptions env_for(std::vector<std::pair<std::string, std::string>> env) {
  env.emplace_back("NO_COLOR", "1");
  env.emplace_back("GH_TOKEN", "ghp_test");
  env.emplace_back("GITLAB_TOKEN", "glpat-test");
  env.emplace_back("CI_STATUS", "false");
  return {.env = std::move(env), .cwd = std::nullopt, .stdin_data = std::nullopt};
}

// Pull request 3 has head h2 and two threads: aaaaaaaaaaaa, open and written at h1, and
// bbbbbbbbbbbb, resolved and written at h2. The expected counts and actions in the tests below
// follow from this pair, so changing a thread changes them too.
class FindingsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    gh_.put_pull("o/r", 3, "t", "main", "h2", "alice");
    for (auto [fp, commit, resolved] :
         {std::tuple{"aaaaaaaaaaaa", "h1", false}, std::tuple{"bbbbbbbbbbbb", "h2", true}}) {
      // The comment body carries the text, the signature line and then the fingerprint marker,
      // which is how the fingerprint reaches the output.
      gh_.add_thread("o/r", 3,
                     Thread{"",
                            resolved,
                            "a.c",
                            4,
                            std::nullopt,
                            {{0,
                              std::string("Bug.\n\n_") + kSignature + "_\n" +
                                  providers::fingerprint_marker(fp),
                              "zentrivo-bot", commit}}});
    }
  }
  test::BinaryRun run(std::vector<std::string> args) {
    // Points the binary at the fake server, so requests to GitHub stay on this machine.
    return run_zentrivo(args, env_for({{"GH_API_BASE", gh_.base_url()}}));
  }
  fakes::GitHubServer gh_;
};

TEST_F(FindingsCli, GetFindingsPrintsTheListingAsOneLine) {
  auto r = run({"get-findings", "--provider", "github", "--repo", "o/r", "--pr", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first newline is also the last character, so the output is one line and ends with a
  // newline.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  auto out = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(out["headSha"], "h2");
  EXPECT_EQ(out["outcome"]["active"][0]["fingerprint"], "aaaaaaaaaaaa");
  EXPECT_EQ(out["outcome"]["resolved"][0]["fingerprint"], "bbbbbbbbbbbb");
  // The only active finding was written at h1 and the head is now h2, hence 1 of 1. The resolved
  // one is not counted.
  EXPECT_TRUE(out["revisionWarning"].get<std::string>().starts_with("1 of 1 active finding(s)"));
}

// A comma does not split a value: "aaaaaaaaaaaa,cccccccccccc" stays one request and matches
// nothing, although its first half is a real fingerprint. Two flags therefore give two handoffs,
// in the order asked.
TEST_F(FindingsCli, ResolveFindingsTakesEachFingerprintWhole) {
  auto r = run({"resolve-findings", "--provider", "github", "--repo", "o/r", "--pr", "3",
                "--fingerprint", "bbbbbbbbbbbb", "--fingerprint", "aaaaaaaaaaaa,cccccccccccc"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(out["handoffs"].size(), 2u);
  EXPECT_EQ(out["handoffs"][0]["action"], "alreadyResolved");
  EXPECT_EQ(out["handoffs"][1]["requested"], "aaaaaaaaaaaa,cccccccccccc");
  EXPECT_EQ(out["handoffs"][1]["action"], "notFound");
  EXPECT_FALSE(out.contains("unsupported"));

  // With no fingerprint named, the open finding alone is handed off and the resolved one is left
  // out. It was written at h1, not at the head h2, so the action is to verify it again.
  auto every = run({"resolve-findings", "--provider", "github", "--repo", "o/r", "--pr", "3"});
  ASSERT_EQ(every.status, 0) << every.err;
  auto all = nlohmann::ordered_json::parse(every.out);
  ASSERT_EQ(all["handoffs"].size(), 1u);
  EXPECT_EQ(all["handoffs"][0]["action"], "reverifyAgainstHead");
}

// An unsupported operation is an answer and not a failure: status 0, no handoffs and a text that
// says why. A request the host cannot answer ends with status 1.
TEST(FindingsCliHosts, GitLabIsUnsupportedAndFailuresExitOne) {
  fakes::GitLabServer gl;
  gl.put_mr("g/p", 2, nlohmann::ordered_json{{"target_branch", "main"}, {"sha", "s"}});
  auto env = env_for({{"GITLAB_API_BASE", gl.api_base()}});
  auto r = run_zentrivo({"resolve-findings", "--provider", "gitlab", "--repo", "g/p", "--pr", "2",
                         "--fingerprint", "aaaaaaaaaaaa"},
                        env);
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = nlohmann::ordered_json::parse(r.out);
  EXPECT_TRUE(out["handoffs"].empty());
  EXPECT_TRUE(out["unsupported"].get<std::string>().starts_with("GitLab inline discussions"));

  // Merge request 9 was never put on the fake server. The error goes to standard error and
  // standard output stays empty, so a program reading it gets no partial record.
  auto bad =
      run_zentrivo({"get-findings", "--provider", "gitlab", "--repo", "g/p", "--pr", "9"}, env);
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.out.empty());
  EXPECT_NE(bad.err.find("Error: "), std::string::npos);
}

}  // namespace
}  // namespace zentrivo
