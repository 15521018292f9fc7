// The agentic review call end to end: a pull request's repository published on a
// stand-in host (real git), the scripted chat endpoint answering with tool calls,
// HttpBackend choosing the agentic branch and falling back when it fails.
#include "review/agentic.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "fakes/chat_server.hpp"
#include "platform/log.hpp"
#include "review/backend.hpp"
#include "support/fake_limits.hpp"
#include "support/git_host.hpp"
#include "support/git_repo.hpp"
#include "support/hang_guard.hpp"

namespace zentrivo::review {
namespace {

using fakes::ChatReply;
using fakes::FakeChatServer;
using nlohmann::json;

const std::string kReview =
    R"({"summary":"agentic","recommendation":"APPROVE WITH CHANGES","findings":[{"severity":"HIGH",)"
    R"("file":"src/lib.rs","line":2,"body":"Callers pass raw input. Fix: trim it."}]})";
const std::string kPlain = R"({"summary":"plain","recommendation":"APPROVE"})";

class AgenticTest : public ::testing::Test {
 protected:
  AgenticTest() {
    src.write("src/lib.rs", "pub fn parse_input(s: &str) -> u32 {\n    s.len() as u32\n}\n");
    src.write("src/main.rs", "fn main() {\n    let n = parse_input(\"x\");\n}\n");
    src.write("tests/parse_test.rs", "fn t() { parse_input(\"\"); }\n");
    src.commit_all("first");
    src.write("src/lib.rs", "pub fn parse_input(s: &str) -> u32 {\n    s.trim().len() as u32\n}\n");
    src.commit_all("second");
    host.publish(src, "github.com", "o/r");
    cfg.agentic = true;
    cfg.github_token = "ghp_test_token_0123456789";
    cfg.openrouter_api_key = "k";
    cfg.llm_base_url = chat.base_url();
    cfg.model = "main/model";
    cfg.model_explore = "explore/model";
    cfg.max_retries = 0;
    req.config = &cfg;
    req.repo = "o/r";
    req.meta.repo = "o/r";
    req.meta.pr = 9;
    req.meta.title = "Trim input";
    req.meta.head_sha = head();
    req.diff = src.git({"diff", "HEAD~1", "HEAD"});
    req.allow_tools = true;
    req.clone_source = ProviderKind::GitHub;
    req.clone_cell = &cell;
  }
  std::string head() {
    std::string s = src.git({"rev-parse", "HEAD"});
    s.pop_back();
    return s;
  }
  json request(size_t i) const { return json::parse(chat.requests().at(i).body); }
  // One investigation: two tool calls, an answer, then the main model's review.
  void script_investigation(const std::string& final_text = kReview) {
    chat.push(ChatReply::tool_calls({{"c1", "grep", R"({"pattern":"parse_input\\("})"},
                                     {"c2", "read_file", R"({"path":"src/main.rs","start":2})"}},
                                    R"({"total_tokens":100})"));
    chat.push(ChatReply::content("Callers look fine.", R"({"total_tokens":20})"));
    chat.push(ChatReply::content(final_text, R"({"total_tokens":5})"));
  }

  test::GitHost host;
  test::GitRepo src;
  FakeChatServer chat;
  Config cfg = test::config_for_fakes();
  AgenticCloneCell cell;
  ReviewRequest req;
};

TEST_F(AgenticTest, InvestigatesTheCloneAndSharesIt) {
  HttpBackend backend;
  script_investigation();
  platform::log::Capture cap;
  llm::ModelReview got = backend.review(req);
  EXPECT_TRUE(cap.lines().empty()) << cap.lines().front();
  EXPECT_EQ(got.review.summary, "agentic");
  ASSERT_EQ(got.review.findings.size(), 1u);
  EXPECT_EQ(got.model, "main/model (explore: explore/model)");
  EXPECT_EQ(got.usage, (llm::Usage{std::nullopt, std::nullopt, 125}));

  json first = request(0);
  EXPECT_EQ(first["model"], "explore/model");
  EXPECT_EQ(first["tools"].size(), 4u);
  const std::string system = first["messages"][0]["content"];
  EXPECT_EQ(system, AGENTIC_SYSTEM_PROMPT);
  const std::string user = first["messages"][1]["content"];
  EXPECT_TRUE(user.starts_with("Repository: o/r\nPull request: #9 — Trim input")) << user;
  EXPECT_NE(user.find("## Blast radius"), std::string::npos) << user;
  EXPECT_NE(user.find("src/main.rs:2"), std::string::npos) << user;
  // The tools ran on the clone at the head.
  json second = request(1);
  const auto& msgs = second["messages"];
  EXPECT_EQ(msgs[3]["tool_call_id"], "c1");
  EXPECT_NE(msgs[3]["content"].get<std::string>().find("src/main.rs:2: let n = parse_input"),
            std::string::npos);
  EXPECT_EQ(msgs[4]["content"], "2:     let n = parse_input(\"x\");\n3: }");
  json last = request(2);
  EXPECT_EQ(last["model"], "main/model");
  EXPECT_EQ(last["tool_choice"], "none");
  EXPECT_EQ(chat.requests().at(0).header("Authorization"), "Bearer k");

  // A second sample reuses the clone; it goes when the cell goes.
  CloneHandle shared = cell.get();
  ASSERT_NE(shared, nullptr);
  const std::filesystem::path checkout = shared->path();
  std::ifstream in(checkout / "src/lib.rs");
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  EXPECT_EQ(line, "    s.trim().len() as u32");
  shared.reset();
  script_investigation();
  EXPECT_EQ(backend.review(req).review.summary, "agentic");
  EXPECT_EQ(cell.get()->path(), checkout);
  EXPECT_TRUE(std::filesystem::exists(checkout));
}

TEST_F(AgenticTest, WithoutACellTheCheckoutLastsOneCall) {
  platform::TempDir tmp("zentrivo-agentic-tmp");
  test::EnvOverride env({{"TMPDIR", tmp.path().string()}});
  req.clone_cell = nullptr;
  script_investigation();
  EXPECT_EQ(HttpBackend().review(req).review.summary, "agentic");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(AgenticTest, FailuresFallBackToTheDiffOnlyReview) {
  HttpBackend backend;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string warning;  // what the fallback warning quotes
    bool cloned;
  };
  const Case cases[] = {
      {"missing token", [&] { cfg.github_token.clear(); }, "Missing required env var: GH_TOKEN",
       false},
      {"no JSON", [&] { script_investigation(std::string(400, 'w')); },
       "agent returned no JSON: " + std::string(300, 'w'), true},
      {"model down", [&] { chat.push(ChatReply::raw(503, R"({"error":{"message":"down"}})")); },
       "provider returned 503: down", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgenticCloneCell fresh;
    req.clone_cell = &fresh;
    const Config saved = cfg;
    c.arrange();
    chat.push(ChatReply::content(kPlain));
    platform::log::Capture cap;
    EXPECT_EQ(backend.review(req).review.summary, "plain");
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_EQ(cap.lines().back(), "WARN agentic review failed for o/r#9 (" + c.warning +
                                      "); falling back to diff-only");
    EXPECT_EQ(fresh.get() != nullptr, c.cloned);
    EXPECT_EQ(chat.replies_left(), 0u);
    cfg = saved;
  }

  // No model key: no clone is made; the plain call then fails too, and only its
  // error reaches the caller.
  AgenticCloneCell fresh;
  req.clone_cell = &fresh;
  cfg.openrouter_api_key.clear();
  platform::log::Capture cap;
  try {
    backend.review(req);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "Missing required env var: OPENROUTER_API_KEY");
  }
  EXPECT_EQ(cap.lines(), std::vector<std::string>{"WARN agentic review failed for o/r#9 (Missing "
                                                  "required env var: OPENROUTER_API_KEY); falling "
                                                  "back to diff-only"});
  EXPECT_EQ(fresh.get(), nullptr);
}

// A hostile model server during the investigation: each case falls back to the
// diff-only review, with a warning naming what failed, after reading no more than
// the plain call's reply cap. (Its endless pages are tool calls without end, which
// MAX_TURNS ends.)
TEST_F(AgenticTest, HostileModelFallsBackToTheDiffOnlyReview) {
  using namespace std::chrono_literals;
  HttpBackend backend;
  // Valid JSON, so that it is the depth alone that is refused.
  const std::string deep = R"({"choices":[{"message":{"role":"assistant","content":"x","deep":)" +
                           std::string(70'000, '[') + std::string(70'000, ']') + "}}]}";
  struct Case {
    const char* name;
    ChatReply reply;
    std::string warning;  // part of the fallback warning
    // Short where the time limit is the point; elsewhere the hang bound, which a
    // loaded machine reading the cap never meets first.
    uint64_t timeout_secs = std::chrono::seconds(test::kHangBound).count();
  };
  const Case cases[] = {
      {"silent", ChatReply::content(kReview).after(1h), "(request timed out after 1s)", 1},
      {"one byte at a time", ChatReply::trickle(250ms), "(request timed out after 1s)", 1},
      {"endless body", ChatReply::endless(), "over the 32 MiB limit"},
      {"nested 70,000 deep", ChatReply::raw(200, deep),
       "(could not decode provider response: recursion limit exceeded: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg.timeout_secs = c.timeout_secs;
    chat.push(c.reply);
    chat.push(ChatReply::content(kPlain));
    platform::log::Capture cap;
    EXPECT_EQ(backend.review(req).review.summary, "plain");
    ASSERT_FALSE(cap.lines().empty());
    const std::string warning = cap.lines().back();
    EXPECT_EQ(warning.rfind("WARN agentic review failed for o/r#9 (", 0), 0u) << warning;
    EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
    EXPECT_EQ(chat.replies_left(), 0u);
  }
  EXPECT_LT(chat.bytes_streamed(), uint64_t{64} << 20);
}

// An explore model that answers every turn with 40,000 tool calls (14 MB, under the
// reply cap): 32 run per reply, every request carries the model's replies and an
// answer to each call, and the conversation ends at its budget (32 MiB) with the
// diff-only review: no request the model server receives passes it.
TEST_F(AgenticTest, AFloodOfToolCallsEndsAtTheConversationBudget) {
  constexpr size_t kCalls = 40'000;
  const std::string args = R"({"path":"src/)" + std::string(300, 'd') + R"("})";
  std::vector<ChatReply::Call> calls;
  calls.reserve(kCalls);
  for (size_t i = 0; i < kCalls; ++i)
    calls.push_back({"call_" + std::to_string(i), "list_dir", args});
  const ChatReply flood = ChatReply::tool_calls(calls);
  calls.clear();
  ASSERT_GT(flood.body.size(), size_t{14'000'000});
  ASSERT_LT(flood.body.size(), llm::kMaxChatReplyBytes);
  // Two turns fit under the budget; the third request would not. Each carries some
  // 30 MB there and back (85 s under wine beside other work).
  for (int i = 0; i < 2; ++i) chat.push(flood);
  chat.push(ChatReply::content(kPlain));
  platform::log::Capture cap;
  EXPECT_EQ(HttpBackend().review(req).review.summary, "plain");
  ASSERT_EQ(cap.lines().size(), 1u);
  EXPECT_EQ(cap.lines().front().rfind("WARN agentic review failed for o/r#9 (the conversation "
                                      "outgrew its budget: the next request would carry ",
                                      0),
            0u)
      << cap.lines().front();
  EXPECT_TRUE(cap.lines().front().ends_with(" bytes, over 32 MiB); falling back to diff-only"))
      << cap.lines().front();
  EXPECT_EQ(chat.replies_left(), 0u);
  const auto sent = chat.requests();
  for (const auto& r : sent) EXPECT_LE(r.body.size(), uint64_t{32} << 20);
  // The second request answers every one of the calls (counted in the text: parsing
  // it whole would cost the test more than the run).
  const std::string& second = sent.at(1).body;
  size_t answers = 0;
  for (size_t at = second.find(R"("role":"tool")"); at != std::string::npos;
       at = second.find(R"("role":"tool")", at + 1))
    ++answers;
  EXPECT_EQ(answers, kCalls);
}

TEST(AgenticUserMessage, PiecesAndTruncation) {
  ReviewRequest req;
  req.meta.repo = "team/app";
  req.meta.pr = 7;
  EXPECT_EQ(agentic_user_message(req, "X", false, ""),
            "Repository: team/app\nPull request: #7\n\n--- BEGIN DIFF ---\nX\n--- END DIFF ---");
  req.meta.title = "Fix\nlogin";
  req.sections.note = "";
  req.sections.description_section = "\n\nDESC";
  req.sections.structural_context = "  ";
  EXPECT_EQ(agentic_user_message(req, "X", true, "## Blast radius\nb"),
            "Repository: team/app\nPull request: #7 — Fix login\n[NOTE: ]\n\nDESC\n\n## Blast "
            "radius\nb\n\n--- BEGIN DIFF ---\nX\n--- END DIFF ---\n[diff truncated]");
  req.sections.structural_context = "ctx";
  EXPECT_NE(agentic_user_message(req, "X", false, "")
                .find("DESC\n\n## Structural context\nctx\n\n--- BEGIN"),
            std::string::npos);
}

}  // namespace
}  // namespace zentrivo::review
