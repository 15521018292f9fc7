// A pull-request review with AGENTIC on, end to end in-process: the metadata and
// diff from the fake GitHub, the repository cloned from a stand-in host that the
// clone address derived from the API base leads to, the chat endpoint answering
// with tool calls. Two samples share one clone; a clone that fails falls back to
// the diff-only review.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "fakes/chat_server.hpp"
#include "fakes/github_server.hpp"
#include "platform/log.hpp"
#include "review/backend.hpp"
#include "review/pr.hpp"
#include "support/fake_limits.hpp"
#include "support/git_host.hpp"
#include "support/git_repo.hpp"

namespace zentrivo::review {
namespace {

using fakes::ChatReply;
using nlohmann::json;

const std::string kReview =
    R"({"summary":"looked around","recommendation":"APPROVE WITH CHANGES","findings":[)"
    R"({"severity":"HIGH","file":"src/lib.rs","line":2,"body":"Callers pass raw input."}]})";

class AgenticPullRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_.write("src/lib.rs", "pub fn parse_input(s: &str) -> u32 {\n    s.len() as u32\n}\n");
    src_.write("src/main.rs", "fn main() {\n    let n = parse_input(\"x\");\n}\n");
    src_.commit_all("first");
    src_.write("src/lib.rs",
               "pub fn parse_input(s: &str) -> u32 {\n    s.trim().len() as u32\n}\n");
    src_.commit_all("second");
    const std::string head = src_.git({"rev-parse", "HEAD"}).substr(0, 40);
    // The clone address follows the API base: https://127.0.0.1:PORT/o/r.git.
    const std::string web_host = gh_.base_url().substr(std::string("http://").size());
    host_.publish(src_, web_host, "o/r");

    gh_.put_pull("o/r", 7, "Trim input", "main", head, "alice");
    gh_.put_permission("o/r", "alice", "write");
    gh_.put_diff("o/r", 7, src_.git({"diff", "HEAD~1", "HEAD"}));
    config_.github_api_base = gh_.base_url();
    config_.github_token = "ghp_agentic_token_0123456789";
    config_.ci_status = false;
    config_.cve_scan = false;
    config_.self_critique = false;
    config_.agentic = true;
    config_.review_samples = 2;
    config_.openrouter_api_key = "k";
    config_.llm_base_url = chat_.base_url();
    config_.model = "main/model";
    config_.model_explore = "explore/model";
    config_.max_retries = 0;
  }
  void script_investigation() {
    chat_.push(ChatReply::tool_calls({{"c1", "read_file", R"({"path":"src/lib.rs"})"}}));
    chat_.push(ChatReply::content("The head trims."));
    chat_.push(ChatReply::content(kReview));
  }

  test::GitHost host_;
  test::GitRepo src_;
  fakes::GitHubServer gh_;
  fakes::FakeChatServer chat_;
  Config config_ = test::config_for_fakes();
};

TEST_F(AgenticPullRequest, SamplesInvestigateOneCloneOfTheHead) {
  script_investigation();
  script_investigation();
  HttpBackend backend;
  platform::log::Capture cap;
  auto out = review_pull_request(config_, backend, "github", "o/r", 7, true, false);
  EXPECT_EQ(out.findings, 1u);
  EXPECT_EQ(out.model, "main/model (explore: explore/model)");
  for (const auto& line : cap.lines())
    EXPECT_EQ(line.find("falling back"), std::string::npos) << line;
  // Six model calls: per sample a tool turn, an explore turn and the final answer.
  ASSERT_EQ(chat_.requests().size(), 6u);
  for (size_t sample : {0u, 3u}) {
    json turn = json::parse(chat_.requests().at(sample + 1).body);
    const auto& msgs = turn["messages"];
    ASSERT_GE(msgs.size(), 4u);
    // read_file saw the head's text, so the clone was checked out at the head.
    EXPECT_NE(msgs[3]["content"].get<std::string>().find("s.trim().len()"), std::string::npos)
        << msgs[3].dump();
  }
  for (const auto& line : cap.lines())
    EXPECT_EQ(line.find(config_.github_token), std::string::npos) << line;
}

TEST_F(AgenticPullRequest, AFailedCloneFallsBackToTheDiffOnlyReview) {
  // A repository the stand-in host does not have: every clone attempt fails.
  gh_.put_pull("o/gone", 8, "Trim input", "main", std::string(40, 'f'), "alice");
  gh_.put_permission("o/gone", "alice", "write");
  gh_.put_diff("o/gone", 8, src_.git({"diff", "HEAD~1", "HEAD"}));
  config_.review_samples = 1;
  chat_.push(ChatReply::content(kReview));
  HttpBackend backend;
  platform::log::Capture cap;
  auto out = review_pull_request(config_, backend, "github", "o/gone", 8, true, false);
  EXPECT_EQ(out.findings, 1u);
  bool warned = false;
  for (const auto& line : cap.lines()) warned |= line.find("WARN") != std::string::npos;
  EXPECT_TRUE(warned);
  ASSERT_EQ(chat_.requests().size(), 1u);
  EXPECT_FALSE(json::parse(chat_.requests().at(0).body).contains("tools"));
}

}  // namespace
}  // namespace zentrivo::review
