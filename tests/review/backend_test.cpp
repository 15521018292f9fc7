// Backend: the shared defaults, and HttpBackend's choice between the agentic and
// the plain branch with its fallback, against the fake chat endpoint.
#include "review/backend.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/chat_server.hpp"
#include "llm/chat.hpp"
#include "platform/log.hpp"
#include "support/fake_limits.hpp"

namespace zentrivo::review {
namespace {

using fakes::ChatReply;
using fakes::FakeChatServer;

// A minimal review without findings. Its summary tells the tests that the plain branch answered.
const std::string kGood = R"({"summary":"plain","recommendation":"APPROVE"})";

// Overrides only review and complete, so the other calls reach the defaults in Backend. A default
// that went through review would throw.
struct OnlyComplete : Backend {
  llm::ModelReview review(const ReviewRequest&) override { throw Error("unused"); }
  std::string complete(const Config&, std::string_view, std::string_view) override { return "abc"; }
};

// The default complete_metered wraps the text from complete and reports neither model nor usage;
// agentic_enabled follows the setting.
TEST(Backend, SharedDefaults) {
  OnlyComplete b;
  Config cfg;
  EXPECT_EQ(b.complete_metered(cfg, "s", "u"),
            (llm::Completion{"abc", std::nullopt, std::nullopt}));
  EXPECT_FALSE(b.agentic_enabled(cfg));
  cfg.agentic = true;
  EXPECT_TRUE(b.agentic_enabled(cfg));
}

class HttpBackendTest : public ::testing::Test {
 protected:
  // The request keeps a pointer to cfg, so a test may change cfg later and the next review sees
  // it. Tools and a clone source are already granted, which leaves cfg.agentic as the one switch
  // for the agentic branch.
  HttpBackendTest() {
    cfg.openrouter_api_key = "k";
    cfg.llm_base_url = chat.base_url();
    cfg.model = "main/model";
    req.config = &cfg;
    req.repo = "o/r";
    req.meta.repo = "o/r";
    req.meta.pr = 9;
    req.diff = "diff";
    req.allow_tools = true;
    req.clone_source = ProviderKind::GitHub;
  }
  // The system prompt of the i-th request the server received; at() throws if there were not that
  // many.
  std::string system_sent(size_t i = 0) {
    return nlohmann::json::parse(chat.requests().at(i).body)["messages"][0]["content"];
  }

  FakeChatServer chat;
  Config cfg = test::config_for_fakes();
  ReviewRequest req;
  // Counted by the functions that tests pass to HttpBackend in place of the real agentic call.
  int agentic_calls = 0;
};

// Rules made only of white space add nothing. Others follow the prompt after a blank line and keep
// their own leading newlines, hence four in a row.
TEST_F(HttpBackendTest, PlainSystemPromptWithRules) {
  HttpBackend b;
  chat.push(ChatReply::content(kGood));
  chat.push(ChatReply::content(kGood));
  req.injected_rules = " \n ";
  b.review(req);
  EXPECT_EQ(system_sent(0), llm::REVIEW_SYSTEM_PROMPT);
  req.injected_rules = "\n\n## Severity\nrules";
  b.review(req);
  EXPECT_EQ(system_sent(1), std::string(llm::REVIEW_SYSTEM_PROMPT) + "\n\n\n## Severity\nrules");
}

// The agentic branch needs all three conditions; each of the later cases turns off exactly one.
TEST_F(HttpBackendTest, WhenTheAgenticBranchRuns) {
  struct Case {
    const char* name;
    bool agentic_setting, allow_tools, has_source;
    bool agentic_runs;
  };
  const Case cases[] = {
      {"all three hold", true, true, true, true},
      {"local review (no clone source)", true, true, false, false},
      {"author lacks write access", true, false, true, false},
      {"AGENTIC off", false, true, true, false},
  };
  HttpBackend b([&](const ReviewRequest&) {
    ++agentic_calls;
    return llm::ModelReview{{"agentic", "APPROVE", {}}, "agent/model", llm::Usage{1, 1, 2}};
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::log::Capture cap;
    agentic_calls = 0;
    cfg.agentic = c.agentic_setting;
    req.allow_tools = c.allow_tools;
    req.clone_source = c.has_source ? std::optional(ProviderKind::GitLab) : std::nullopt;
    // Queued only where the plain call will use it; a leftover reply would be served to a later
    // case.
    if (!c.agentic_runs) chat.push(ChatReply::content(kGood));
    auto got = b.review(req);
    EXPECT_EQ(agentic_calls, c.agentic_runs ? 1 : 0);
    EXPECT_EQ(got.review.summary, c.agentic_runs ? "agentic" : "plain");
    // Taking the plain branch by choice is not a failure, so it must not warn.
    EXPECT_TRUE(cap.lines().empty());
  }
}

TEST_F(HttpBackendTest, AgenticFailureFallsBackToPlain) {
  cfg.agentic = true;
  HttpBackend b([&](const ReviewRequest&) -> llm::ModelReview {
    ++agentic_calls;
    Error e("git clone exited 128");
    // Context goes in front of the message, which gives the "cloning o/r: git clone exited 128"
    // expected in the warning.
    e.add_context("cloning o/r");
    throw e;
  });
  chat.push(ChatReply::content(kGood, R"({"total_tokens":11})"));
  platform::log::Capture cap;
  auto got = b.review(req);
  EXPECT_EQ(agentic_calls, 1);
  EXPECT_EQ(got.review.summary, "plain");
  // Model and usage come from the plain call alone; nothing of the failed attempt is mixed in.
  EXPECT_EQ(got.model, "main/model");
  EXPECT_EQ(got.usage, (llm::Usage{std::nullopt, std::nullopt, 11}));
  EXPECT_EQ(cap.lines(), std::vector<std::string>{"WARN agentic review failed for o/r#9 (cloning "
                                                  "o/r: git clone exited 128); falling back to "
                                                  "diff-only"});
  EXPECT_EQ(system_sent(0), llm::REVIEW_SYSTEM_PROMPT);

  // Both failing: the caller gets the plain call's error only.
  chat.push(ChatReply::raw(500, R"({"error":{"message":"down"}})"));
  try {
    b.review(req);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "OpenRouter 500 Internal Server Error: down");
  }
}

// Without a function argument HttpBackend makes the real agentic call. The fixture sets no GitHub
// token, so that call fails before it sends the model anything, and the single queued reply goes
// to the plain review.
TEST_F(HttpBackendTest, TheRealAgenticCallFallsBackWhenItCannotClone) {
  cfg.agentic = true;
  HttpBackend b;
  chat.push(ChatReply::content(kGood));
  platform::log::Capture cap;
  EXPECT_EQ(b.review(req).review.summary, "plain");
  EXPECT_EQ(cap.lines(), std::vector<std::string>{"WARN agentic review failed for o/r#9 (Missing "
                                                  "required env var: GH_TOKEN); falling back to "
                                                  "diff-only"});
}

// One backend serves several calls, each using the config it is given. The reply's outer spaces
// are trimmed, and complete returns just the text where complete_metered adds model and usage.
TEST_F(HttpBackendTest, CompletionsUseAFreshClient) {
  HttpBackend b;
  chat.push(ChatReply::content("  text  ",
                               R"({"prompt_tokens":4,"completion_tokens":5,"total_tokens":9})"));
  chat.push(ChatReply::content("plain"));
  auto metered = b.complete_metered(cfg, "sys", "usr");
  EXPECT_EQ(metered, (llm::Completion{"text", "main/model", llm::Usage{4, 5, 9}}));
  EXPECT_EQ(b.complete(cfg, "sys", "usr"), "plain");
  auto body = nlohmann::json::parse(chat.requests().at(1).body);
  EXPECT_EQ(body["messages"][0]["content"], "sys");
  EXPECT_EQ(body["messages"][1]["content"], "usr");
  // The missing key is noticed before anything is sent, so the server's count stays at 2.
  cfg.openrouter_api_key.clear();
  EXPECT_THROW(b.complete(cfg, "s", "u"), Error);
  EXPECT_EQ(chat.request_count(), 2u);
}

}  // namespace
}  // namespace zentrivo::review
