// Commands that default to the current checkout, run from its top and from a
// subdirectory: both read the same repository (its rules, its files, git's paths
// relative to its top), through the real binary and a fake chat endpoint.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fakes/chat_server.hpp"
#include "platform/temp_dir.hpp"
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

// Where no checkout is named, git says where it is. A git that is there but does not
// answer is an error that names it, never the working directory taken for the top
// (the subdirectory's files read as the checkout's, its rules missed); no git
// installed at all is as outside any checkout.
TEST_F(FromASubdirectory, AGitThatDoesNotAnswerIsAnErrorNotAGuess) {
  struct Case {
    const char* name;
    const char* file;     // what stands as git on PATH; nullptr: nothing
    const char* content;  // its bytes
    bool runnable;
    const char* error;  // nullptr: the run succeeds, as outside any checkout
  } cases[] = {
      {"no git installed", nullptr, "", false, nullptr},
#ifdef _WIN32
      {"no program", "git.exe", "MZ but not a program", false,
       "Error: could not run git: starting git: "},
#else
      {"not runnable", "git", "#!/bin/sh\n", false,
       "Error: could not run git: starting git: Permission denied"},
      {"killed", "git", "#!/bin/sh\nkill -KILL $$\n", true,
       "Error: git rev-parse --show-toplevel failed: ended by signal 9"},
      {"could not run git itself", "git",
       "#!/bin/sh\necho 'git.exe: the git did not run' >&2\nexit 127\n", true,
       "Error: git rev-parse --show-toplevel failed: git.exe: the git did not run"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TempDir bin("zentrivo-path");
    if (c.file) {
      std::ofstream(bin.path() / c.file, std::ios::binary) << c.content;
      std::filesystem::permissions(
          bin.path() / c.file,
          c.runnable ? std::filesystem::perms::owner_all
                     : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    auto o = test::local_review_options(repo_.path() / "src", chat_.base_url(),
                                        {{"PATH", bin.path().string()}});
    auto run = run_zentrivo({"get-rules"}, o);
    if (!c.error) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out.find("Be strict about overflow."), std::string::npos) << run.out;
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.out.substr(0, 200);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace zentrivo
