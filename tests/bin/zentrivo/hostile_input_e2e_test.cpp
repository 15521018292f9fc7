// The local review as a newcomer meets it: the real binary against hostile model
// replies, a user's own git configuration, odd --json-out targets, devices named
// as input files and base URLs written with a final "/".
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "fakes/chat_server.hpp"
#include "platform/files.hpp"
#include "support/git_repo.hpp"
#include "support/local_review.hpp"
#include "support/run_binary.hpp"

namespace zentrivo {
namespace {

using fakes::ChatReply;
using fakes::FakeChatServer;
using test::run_zentrivo;

const char* kClean = R"({"summary":"ok","recommendation":"APPROVE","findings":[]})";

class HostileInputE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("src/lib.rs", "pub fn mul(a: u32, b: u32) -> u32 {\n    a + b\n}\n");
    repo_.commit_all("base");
    repo_.write("src/lib.rs", "pub fn mul(a: u32, b: u32) -> u32 {\n    a * b\n}\n");
  }
  test::BinaryOptions opts(std::vector<std::pair<std::string, std::string>> extra = {}) {
    return test::local_review_options(repo_.path(), chat_.base_url(), std::move(extra));
  }
  std::string user_message(size_t i) {
    return nlohmann::json::parse(chat_.requests().at(i).body)["messages"][1]["content"];
  }
  test::GitRepo repo_;
  FakeChatServer chat_;
};

TEST_F(HostileInputE2E, JsonOutWritesIntoWhatIsThereAndKeepsPermissions) {
  namespace fs = std::filesystem;
  chat_.repeat(ChatReply::content(kClean));
  // Standard output is a pipe here: /dev/fd/1 names it, as `>(jq .)` names one.
  auto piped = run_zentrivo(
      {"review-local", "--human", "--base", "main", "--json-out", "/dev/fd/1"}, opts());
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_NE(piped.out.find("posted: no"), std::string::npos) << piped.out;
  const std::string after_block = piped.out.substr(piped.out.rfind("\n") + 1);
  EXPECT_EQ(nlohmann::json::parse(after_block)["recommendation"], "APPROVE") << piped.out;

  const fs::path result = repo_.path() / "private.json";
  std::ofstream(result) << "{}";
  fs::permissions(result, fs::perms::owner_read | fs::perms::owner_write);
  auto run = run_zentrivo({"review-local", "--base", "main", "--json-out", "private.json"}, opts());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(platform::read_utf8(result))["recommendation"], "APPROVE");
  EXPECT_EQ(fs::status(result).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& entry : fs::directory_iterator(repo_.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
}

TEST_F(HostileInputE2E, ControlCharactersFromOutsideAreShownEscaped) {
  const std::string summary =
      "Done.\x1b]0;owned\x07\r\nSecond\tline \xC2\x9B"
      "2J";
  nlohmann::json review = {{"summary", summary},
                           {"recommendation", "APPROVE"},
                           {"findings",
                            {{{"severity", "LOW"},
                              {"file", "src/lib.rs"},
                              {"line", 2},
                              {"body", std::string("Bell\x07 and NUL\0!", 15)}},
                             // A right-to-left override and an isolate would show this
                             // line reordered.
                             {{"severity", "LOW"},
                              {"file", "src/lib.rs"},
                              {"line", 2},
                              {"body", "if (admin\u202E \u2066// check\u2069\u2066) {"}}}}};
  chat_.push(ChatReply::content(review.dump()));
  auto human = run_zentrivo({"review-local", "--human", "--base", "main"}, opts());
  ASSERT_EQ(human.status, 0) << human.err;
  EXPECT_NE(human.out.find("Done.\\x1b]0;owned\\x07\nSecond\tline \\u009b2J"), std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find("Bell\\x07 and NUL\\x00!"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("if (admin\\u202e \\u2066// check\\u2069\\u2066) {"), std::string::npos)
      << human.out;
  EXPECT_EQ(human.out.find("\u202E"), std::string::npos);
  EXPECT_EQ(human.out.find("\u2066"), std::string::npos);

  // JSON escapes them already and stays as it is.
  chat_.push(ChatReply::content(review.dump()));
  auto json = run_zentrivo({"review-local", "--base", "main"}, opts());
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(nlohmann::json::parse(json.out)["summaryMarkdown"].get<std::string>().find(summary),
            std::string::npos);

  // A server's words quoted in an error line.
  chat_.push(ChatReply::raw(500, R"({"error":{"message":"\u001b[2Jgone\rfake"}})"));
  auto failed = run_zentrivo({"review-local", "--base", "main"}, opts());
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Error: OpenRouter 500 Internal Server Error: \\x1b[2Jgone\\x0dfake\n"),
            std::string::npos)
      << failed.err;
  // A log line quoting a path the environment named.
  std::filesystem::create_directory(repo_.path() / "d\x1b[31m");
  auto logged = run_zentrivo({"get-rules"}, opts({{"EXTRA_SYSTEM_PROMPT_FILE", "d\x1b[31m"}}));
  EXPECT_EQ(logged.status, 0) << logged.err;
  EXPECT_NE(logged.err.find("WARN EXTRA_SYSTEM_PROMPT_FILE d\\x1b[31m: is a directory"),
            std::string::npos)
      << logged.err;
  for (const auto* run : {&human, &json, &failed, &logged}) {
    EXPECT_EQ(run->err.find('\x1b'), std::string::npos) << run->err;
    EXPECT_EQ(run->err.find('\r'), std::string::npos) << run->err;
  }
  EXPECT_EQ(human.out.find('\x1b'), std::string::npos);
}

#ifndef _WIN32
// A directory name holding a line feed is a checkout path like any other; in a log
// line it stays on that line.
TEST_F(HostileInputE2E, APathCannotForgeALogLine) {
  const std::string forged = "co\nINFO forged";
  std::filesystem::create_directory(repo_.path() / forged);
  std::ofstream(repo_.path() / forged / ".vexil.toml") << "max_findings = 4\n";
  auto run = run_zentrivo({"get-rules", "--repo-root", forged}, opts());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("INFO applied co\\x0aINFO forged/.vexil.toml overrides\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("\nINFO forged"), std::string::npos) << run.err;
}
#endif

TEST_F(HostileInputE2E, UserGitConfigurationDoesNotChangeTheDiff) {
  chat_.repeat(ChatReply::content(kClean));
  // A change beside a blank line, which diff.suppressBlankEmpty would write empty.
  repo_.write("src/blank.rs", "fn a() {}\n\nfn b() {}\n");
  repo_.git({"add", "src/blank.rs"});
  repo_.git({"commit", "-q", "-m", "blank", "--", "src/blank.rs"});
  repo_.write("src/blank.rs", "fn a() {}\n\nfn c() {}\n");
  platform::TempDir home;
  const std::filesystem::path global = home.path() / "gitconfig";
  std::ofstream(global) << "[color]\n\tui = always\n[diff]\n\tmnemonicPrefix = true\n"
                           "\tnoprefix = true\n\texternal = /bin/false\n"
                           "\tsuppressBlankEmpty = true\n";
  for (const auto& mode :
       std::vector<std::vector<std::string>>{{"review-local", "--base", "main"},
                                             {"review-local", "--working-tree"},
                                             {"--local", "--json", "--base", "main"}}) {
    SCOPED_TRACE(mode[1]);
    const size_t before = chat_.request_count();
    auto plain = run_zentrivo(mode, opts());
    auto steered = run_zentrivo(mode, opts({{"GIT_CONFIG_GLOBAL", global.string()}}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(steered.status, 0) << steered.err;
    ASSERT_EQ(chat_.request_count(), before + 2);
    EXPECT_NE(user_message(before).find("+    a * b"), std::string::npos);
    EXPECT_NE(user_message(before).find(" fn a() {}\n \n-fn b() {}"), std::string::npos);
    EXPECT_EQ(user_message(before + 1), user_message(before));
  }
}

TEST_F(HostileInputE2E, NotACheckoutOrAMissingRootSaysSoInOneLine) {
  platform::TempDir not_git;
  auto o = opts();
  o.cwd = not_git.path();
  for (const char* flag : {"--staged", "--working-tree"}) {
    SCOPED_TRACE(flag);
    auto run = run_zentrivo({"review-local", flag}, o);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.err.starts_with("Error: git diff ")) << run.err;
    EXPECT_NE(run.err.find("not a git repository"), std::string::npos) << run.err;
  }
  auto missing =
      run_zentrivo({"review-local", "--staged", "--repo-root", "/no/such/checkout"}, opts());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "Error: could not run git: repository root /no/such/checkout does not exist\n");
  EXPECT_EQ(chat_.request_count(), 0u);
}

TEST_F(HostileInputE2E, EndlessReplyStopsAtTheCap) {
  chat_.push(ChatReply::endless());
  auto run = run_zentrivo({"review-local", "--base", "main"}, opts());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("reply too large for url (" + chat_.base_url() +
                         "/chat/completions): over the 32 MiB limit"),
            std::string::npos)
      << run.err;
}

// A reply of a million malformed findings: the first few are named, the rest
// counted in one line, so standard error stays small and the run quick (one warning
// each wrote 108 MB in 14 s).
TEST_F(HostileInputE2E, AMillionMalformedFindingsAreNamedAFewAndCounted) {
  constexpr size_t kMalformed = 1'000'000;
  std::string findings = "[";
  for (size_t i = 0; i < kMalformed; ++i) findings += i ? ",{}" : "{}";
  chat_.push(ChatReply::content(R"({"summary":"ok","recommendation":"APPROVE","findings":)" +
                                findings + "]}"));
  auto run = run_zentrivo({"review-local", "--base", "main"}, opts());
  ASSERT_EQ(run.status, 0) << run.err.substr(0, 2000);
  EXPECT_EQ(nlohmann::json::parse(run.out)["findings"], 0);
  EXPECT_LT(run.err.size(), size_t{1} << 20);
  size_t named = 0;
  for (size_t at = run.err.find("dropping malformed finding ("); at != std::string::npos;
       at = run.err.find("dropping malformed finding (", at + 1))
    ++named;
  EXPECT_EQ(named, 10u) << run.err.substr(0, 2000);
  EXPECT_NE(run.err.find("dropping 999990 more malformed findings (the first 10 are named above)"),
            std::string::npos)
      << run.err.substr(0, 2000);
}

#ifndef _WIN32
// Standard input is a pipe here, as `<(…)` or a FIFO gives one: what the user names is
// read as the shell's `<` would read it.
TEST_F(HostileInputE2E, NamedInputsMayBeStreams) {
  chat_.repeat(ChatReply::content(kClean));
  auto piped = opts({{"EXTRA_SYSTEM_PROMPT_FILE", "/dev/stdin"}});
  piped.stdin_data = "Multiply, do not add.";
  auto rules = run_zentrivo({"get-rules"}, piped);
  ASSERT_EQ(rules.status, 0) << rules.err;
  EXPECT_TRUE(nlohmann::json::parse(rules.out)["injectedRules"].get<std::string>().ends_with(
      "\nMultiply, do not add."))
      << rules.out;

  piped.env.pop_back();
  auto intent =
      run_zentrivo({"review-local", "--base", "main", "--intent-file", "/dev/stdin"}, piped);
  ASSERT_EQ(intent.status, 0) << intent.err;
  ASSERT_EQ(chat_.request_count(), 1u);
  EXPECT_NE(user_message(0).find("\nMultiply, do not add.\n"), std::string::npos);
}

// A diff piped in takes standard input whole: an input named elsewhere that is
// standard input too, by any of its names, would read empty. The run is refused
// before any model call instead of reviewing without it.
TEST_F(HostileInputE2E, AnInputNamedAsStandardInputIsRefusedWhileTheDiffIsPiped) {
  chat_.repeat(ChatReply::content(kClean));
  const std::string diff =
      "diff --git a/src/lib.rs b/src/lib.rs\n--- a/src/lib.rs\n+++ b/src/lib.rs\n"
      "@@ -1,3 +1,3 @@\n pub fn mul(a: u32, b: u32) -> u32 {\n-    a + b\n+    a * b\n }\n";
  std::ofstream(repo_.path() / "change.diff") << diff;
  const std::string intent_refused =
      " names standard input, which already carries the diff. Give the intent with --intent "
      "or another file, or have git produce the diff (--base <ref>).\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string error;            // the whole last line of standard error
    const char* shell = nullptr;  // how standard input is set up, when not a pipe
  } cases[] = {
      {{"review-local", "--intent-file", "/dev/stdin"},
       {},
       "Error: --intent-file /dev/stdin" + intent_refused},
      {{"review-local", "--intent-file", "/dev/fd/0"},
       {},
       "Error: --intent-file /dev/fd/0" + intent_refused},
      {{"--local", "--intent-file", "/dev/stdin"},
       {},
       "Error: --intent-file /dev/stdin" + intent_refused},
      {{"review-local", "--intent-file", "change.diff"},
       {},
       "Error: --intent-file change.diff" + intent_refused,
       R"(exec "$0" "$@" < change.diff)"},
      {{"review-local"},
       {{"EXTRA_SYSTEM_PROMPT_FILE", "/dev/stdin"}},
       "Error: EXTRA_SYSTEM_PROMPT_FILE /dev/stdin names standard input, which already "
       "carries the diff. Point it at another file, or have git produce the diff "
       "(--base <ref>).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto o = opts(c.env);
    o.stdin_data = diff;
    if (c.shell) o.posix_shell = c.shell;
    auto run = run_zentrivo(c.args, o);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with(c.error)) << run.err;
  }
  EXPECT_EQ(chat_.request_count(), 0u);
}

// Standard input carries the MCP client's messages to `mcp`, and the finding to
// `explain-finding --finding @-`: the extra prompt's file, read with the settings
// first, would take them instead when it names standard input too.
TEST_F(HostileInputE2E, ASettingsFileNamedAsStandardInputIsRefusedWhereStandardInputCarriesMore) {
  chat_.repeat(ChatReply::content("It multiplies."));
  const std::string refused = "Error: EXTRA_SYSTEM_PROMPT_FILE /dev/stdin names standard input, ";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;  // the whole last line of standard error, after `refused`
  } cases[] = {
      {{"mcp"},
       R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
       "\n",
       "which already carries the MCP client's messages. Point it at another file.\n"},
      {{"explain-finding", "--finding", "@-"},
       R"({"file":"src/lib.rs","line":2,"body":"b"})",
       "which already carries the finding. Point it at another file, or give the finding "
       "as JSON or as @<file>.\n"},
      {{"explain-finding", "--finding", "@/dev/fd/0"},
       R"({"file":"src/lib.rs","line":2,"body":"b"})",
       "which already carries the finding. Point it at another file, or give the finding "
       "as JSON or as @<file>.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto o = opts({{"EXTRA_SYSTEM_PROMPT_FILE", "/dev/stdin"}});
    o.stdin_data = c.input;
    auto run = run_zentrivo(c.args, o);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(run.err.ends_with(refused + c.error)) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(chat_.request_count(), 0u);
}

// A stream that never ends, or a file larger than anything kept, is read only as far
// as it is kept: the intent to what the checkout's own cap keeps, then cut with the
// notice; the extra prompt to 1 MiB, past which it is left out with a warning.
TEST_F(HostileInputE2E, NamedInputsAreReadNoFurtherThanKept) {
  chat_.repeat(ChatReply::content(kClean));
  repo_.write(".vexil.toml", "change_intent_max_chars = 100\n");
  const auto big = repo_.path() / "big.md";
  std::ofstream(big) << std::string(2 * platform::kMaxNamedTextBytes, 'x');
  for (const std::string path : {"/dev/zero", "big.md"}) {
    SCOPED_TRACE(path);
    const size_t before = chat_.request_count();
    // Read only as far as the environment's cap keeps, the checkout's larger one would
    // be left short.
    auto intent = run_zentrivo({"review-local", "--base", "main", "--intent-file", path},
                               opts({{"CHANGE_INTENT_MAX_CHARS", "10"}}));
    ASSERT_EQ(intent.status, 0) << intent.err;
    ASSERT_EQ(chat_.request_count(), before + 1);
    EXPECT_NE(user_message(before).find("This statement is TRUNCATED: you have the first 100 of "),
              std::string::npos)
        << user_message(before).substr(0, 2000);

    auto rules = run_zentrivo({"get-rules"}, opts({{"EXTRA_SYSTEM_PROMPT_FILE", path}}));
    EXPECT_EQ(rules.status, 0) << rules.err;
    EXPECT_NE(rules.err.find("WARN EXTRA_SYSTEM_PROMPT_FILE " + path +
                             ": larger than the 1 MiB limit; no extra system prompt"),
              std::string::npos)
        << rules.err;
  }
}
#endif

TEST_F(HostileInputE2E, BaseUrlWithFinalSlashPostsToTheEndpoint) {
  chat_.push(ChatReply::content(kClean));
  auto run = run_zentrivo({"review-local", "--base", "main"},
                          opts({{"LLM_BASE_URL", chat_.base_url() + "/"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(chat_.requests().at(0).path, "/v1/chat/completions");
}

TEST_F(HostileInputE2E, WalkthroughAndDiagramStandApartFromTheSummary) {
  repo_.write("src/lib.rs",
              "pub fn mul(a: u32, b: u32) -> u32 {\n    a * b\n}\n\n"
              "pub fn square(a: u32) -> u32 {\n    mul(a, a)\n}\n");
  chat_.push(
      ChatReply::content(R"({"summary":"Looks fine.","recommendation":"APPROVE","findings":[]})"));
  auto run = run_zentrivo({"review-local", "--base", "main"},
                          opts({{"WALKTHROUGH", "true"}, {"DIAGRAM", "true"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  std::string summary = nlohmann::json::parse(run.out)["summaryMarkdown"];
  EXPECT_NE(summary.find("merge decision._\n\n<details>\n<summary>\xF0\x9F\x97\xBA"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("</details>\n\n<details>\n<summary>\xF0\x9F\x94\x97 <b>Change diagram"),
            std::string::npos)
      << summary;
}

}  // namespace
}  // namespace zentrivo
