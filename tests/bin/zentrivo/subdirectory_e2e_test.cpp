// Commands that default to the current checkout, run from its top and from a
// subdirectory: both read the same repository (its rules, its files, git's paths
// relative to its top), through the real binary and a fake chat endpoint.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fakes/chat_server.hpp"
#include "support/git_repo.hpp"
#include "support/local_review.hpp"
#include "support/run_binary.hpp"

namespace zentrivo {
namespace {

using fakes::ChatReply;
using fakes::FakeChatServer;
using test::run_zentrivo;

// A finding anchored by its quote, so the review reads the file's new side.
const char* kReview =
    R"({"summary":"s","recommendation":"APPROVE WITH CHANGES","findings":[)"
    R"({"file":"src/lib.rs","line":2,"body":"Overflow.","existing_code":"    a * b"}]})";
const char* kExplanation =
    R"({"claim":"c","evidence":"2:     a * b","uncertainty":"u","verdict":"holds"})";

// A request's messages with the per-run random fence made constant.
std::string messages_of(const fakes::FakeChatServer& chat, size_t i) {
  static const std::regex fence("UNTRUSTED_PR_TEXT_[0-9a-f]+");
  const std::string messages = nlohmann::json::parse(chat.requests().at(i).body)["messages"].dump();
  return std::regex_replace(messages, fence, "UNTRUSTED_PR_TEXT_x");
}

class FromASubdirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write(".vexil.toml", "instructions = \"Be strict about overflow.\"\n");
    repo_.write("src/lib.rs", "pub fn mul(a: u32, b: u32) -> u32 {\n    a + b\n}\n");
    repo_.commit_all("base");
    repo_.write("src/lib.rs", "pub fn mul(a: u32, b: u32) -> u32 {\n    a * b\n}\n");
  }
  test::BinaryRun run_in(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                         const std::optional<std::string>& input) {
    auto o = test::local_review_options(cwd, chat_.base_url());
    o.stdin_data = input;
    return run_zentrivo(args, o);
  }
  test::GitRepo repo_;
  FakeChatServer chat_;
};

TEST_F(FromASubdirectory, CommandsReadTheWholeCheckout) {
  const std::string mcp_get_rules =
      R"({"id":1,"method":"tools/call","params":{"name":"get_rules","arguments":{}}})"
      "\n";
  struct Case {
    std::vector<std::string> args;
    const char* reply;  // nullptr: no model call
    std::optional<std::string> input;
    bool shows_rules;  // in the model's prompt, or in the output without one
  } cases[] = {
      {{"review-local", "--base", "main"}, kReview, std::nullopt, true},
      {{"--local", "--json", "--base", "main"}, kReview, std::nullopt, true},
      {{"get-rules"}, nullptr, std::nullopt, true},
      {{"review-file", "--path", "src/lib.rs"}, kReview, std::nullopt, true},
      {{"explain-finding", "--finding", R"({"file":"src/lib.rs","line":2,"body":"overflow"})"},
       kExplanation,
       std::nullopt,
       false},
      {{"mcp"}, nullptr, mcp_get_rules, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const size_t before = chat_.request_count();
    if (c.reply) {
      chat_.push(ChatReply::content(c.reply));
      chat_.push(ChatReply::content(c.reply));
    }
    auto top = run_in(repo_.path(), c.args, c.input);
    auto sub = run_in(repo_.path() / "src", c.args, c.input);
    ASSERT_EQ(top.status, 0) << top.err;
    ASSERT_EQ(sub.status, 0) << sub.err;
    EXPECT_EQ(sub.out, top.out);
    ASSERT_EQ(chat_.request_count(), before + (c.reply ? 2 : 0));
    if (c.reply) {
      EXPECT_EQ(messages_of(chat_, before + 1), messages_of(chat_, before));
    }
    // The checkout's rules are in force from anywhere inside it.
    const std::string seen = c.reply ? messages_of(chat_, before) : top.out;
    if (c.shows_rules) {
      EXPECT_NE(seen.find("Be strict about overflow."), std::string::npos) << seen;
    }
  }
}

}  // namespace
}  // namespace zentrivo
