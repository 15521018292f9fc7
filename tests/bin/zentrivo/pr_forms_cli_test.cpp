// get-rules and review-file on a pull request through the real binary, against
// the fake GitHub and GitLab (their API roots are settings; Bitbucket's is fixed,
// so its forms are tested in-process).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/chat_server.hpp"
#include "fakes/github_server.hpp"
#include "fakes/gitlab_server.hpp"
#include "support/run_binary.hpp"

namespace zentrivo {
namespace {

using test::run_zentrivo;

// Both values are distinctive enough to search for, so a hit in expect_no_token means that a
// credential was printed.
constexpr const char* kToken = "ghp_CLI_SECRET";
constexpr const char* kGlToken = "glpat-CLI_SECRET";

// Both tokens are set whichever host a test talks to, and the caller adds only what differs, such
// as the API root of its own fake server. NO_COLOR keeps colour codes out of the text that the
// tests search.
test::BinaryOptions env_for(std::vector<std::pair<std::string, std::string>> env) {
  env.emplace_back("NO_COLOR", "1");
  env.emplace_back("GH_TOKEN", kToken);
  env.emplace_back("GITLAB_TOKEN", kGlToken);
  env.emplace_back("CI_STATUS", "false");
  return {.env = std::move(env), .cwd = std::nullopt, .stdin_data = std::nullopt};
}

// Looks for both tokens in both streams, so the credential of the host that was not asked is
// caught too.
void expect_no_token(const test::BinaryRun& r) {
  for (const char* t : {kToken, kGlToken}) {
    EXPECT_EQ(r.out.find(t), std::string::npos);
    EXPECT_EQ(r.err.find(t), std::string::npos);
  }
}

// Provider names are case-sensitive: "GitHub" is refused where "github" is accepted.
TEST(PrFormsCli, ProviderNameIsCheckedFirst) {
  fakes::GitHubServer gh;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"get-rules", "--provider", "GitHub", "--repo", "o/r", "--pr", "1"},
        std::vector<std::string>{"review-file", "--provider", "GitHub", "--repo", "o/r", "--pr",
                                 "1", "--path", "a.rs"}}) {
    auto r = run_zentrivo(args, env_for({{"GH_API_BASE", gh.base_url()}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Unknown provider \"GitHub\" (expected: github | bitbucket | "
                         "gitlab)"),
              std::string::npos)
        << r.err;
  }
  // The server outlives the loop, so zero covers both commands: the name was refused before either
  // one made a request.
  EXPECT_EQ(gh.request_count(), 0u);
}

TEST(PrFormsCli, GetRulesOnGitHubAndGitLab) {
  fakes::GitHubServer gh;
  gh.put_pull("o/r", 1, "t", "main", "h", "alice");
  // The settings file exists only on the base branch "main", not at the head "h", so the "applied"
  // status below shows that a pull request is judged by its base's rules.
  gh.put_file("o/r", "main", ".vexil.toml", "max_findings = 2\n");
  auto r = run_zentrivo({"get-rules", "--provider", "github", "--repo", "o/r", "--pr", "1"},
                        env_for({{"GH_API_BASE", gh.base_url()}}));
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the start of the document is compared, so key order matters up to the overrides while the
  // fields after them are left open.
  EXPECT_TRUE(r.out.starts_with(
      R"({"scope":{"kind":"pr","provider":"github","repo":"o/r","pr":1},"repoConfig":{"status":"applied","location":"o/r@main:.vexil.toml","overrides":{"max_findings":2}},)"))
      << r.out;
  expect_no_token(r);

  fakes::GitLabServer gl;
  gl.put_mr("g/p", 3, nlohmann::ordered_json{{"target_branch", "main"}, {"sha", "s"}});
  // A settings file that cannot be fetched does not end the command: the status stays 0, the
  // document says "invalid", and the host's answer appears as a warning on standard error.
  gl.fail("raw", fakes::Fault::with_status(401, "{\"message\":\"401 Unauthorized\"}"));
  r = run_zentrivo({"get-rules", "--provider", "gitlab", "--repo", "g/p", "--pr", "3"},
                   env_for({{"GITLAB_API_BASE", gl.api_base()}}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"("repoConfig":{"status":"invalid","location":"g/p@main:.vexil.toml")"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("WARN could not fetch .vexil.toml for g/p: GitLab getFileContents 401 "
                       "Unauthorized"),
            std::string::npos)
      << r.err;
  expect_no_token(r);
}

TEST(PrFormsCli, ReviewFileAtTheHead) {
  fakes::GitHubServer gh;
  gh.put_pull("o/r", 1, "t", "main", "headsha", "alice");
  // The file is put at the head commit alone, so a read at "main" would not find it. The "gitRef"
  // in the output names that same commit.
  gh.put_file("o/r", "headsha", "src/a.rs", "fn a() {}\n");
  fakes::FakeChatServer chat;
  chat.push(
      fakes::ChatReply::content(R"({"summary":"fine","recommendation":"APPROVE","findings":[]})"));
  auto r = run_zentrivo(
      {"review-file", "--provider", "github", "--repo", "o/r", "--pr", "1", "--path", "src/a.rs"},
      env_for({{"GH_API_BASE", gh.base_url()},
               {"OPENROUTER_API_KEY", "sk-test"},
               {"OPENROUTER_BASE_URL", chat.base_url()}}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(
      R"({"path":"src/a.rs","source":{"kind":"pr","provider":"github","repo":"o/r","pr":1,"gitRef":"headsha"},"outcome":{"status":"reviewed","summary":"fine")"))
      << r.out;
  expect_no_token(r);
  EXPECT_EQ(r.err.find("not available"), std::string::npos);
}

}  // namespace
}  // namespace zentrivo
