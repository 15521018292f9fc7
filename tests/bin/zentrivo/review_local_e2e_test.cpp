// The local review end to end: the real binary against a temporary git checkout
// and a fake chat-completions endpoint.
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

const char* kReview =
    R"({"summary":"One problem.","recommendation":"APPROVE WITH CHANGES","findings":[)"
    R"({"severity":"HIGH","file":"src/lib.rs","line":2,"body":"Overflow on large input.",)"
    R"("confidence":90,"existing_code":"    a * b"}]})";

// GoogleTest builds the fixture anew for each test, so every test starts with its own checkout and
// its own fake endpoint with no replies queued and no requests counted.
class LocalReviewE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("src/lib.rs", "pub fn mul(a: u32, b: u32) -> u32 {\n    a + b\n}\n");
    repo_.write("package-lock.json", "{}\n");
    repo_.commit_all("base");
    // Written after the commit and left uncommitted, so the diff against "main" is exactly one
    // line, "a + b" turned into "a * b".
    repo_.write("src/lib.rs", "pub fn mul(a: u32, b: u32) -> u32 {\n    a * b\n}\n");
  }
  test::BinaryOptions opts(std::vector<std::pair<std::string, std::string>> extra = {}) {
    return test::local_review_options(repo_.path(), chat_.base_url(), std::move(extra));
  }
  test::GitRepo repo_;
  FakeChatServer chat_;
};

TEST_F(LocalReviewE2E, ReviewLocalPrintsOneJsonLineAndSendsTheDiff) {
  chat_.push(ChatReply::content(
      kReview, R"({"prompt_tokens":100,"completion_tokens":20,"total_tokens":120})"));
  auto run =
      run_zentrivo({"review-local", "--base", "main", "--intent", "Multiply, not add."}, opts());
  ASSERT_EQ(run.status, 0) << run.err;
  // A caller may read the output line by line, so the whole document must fit on one line and
  // nothing else may be printed with it.
  ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
  auto out = nlohmann::ordered_json::parse(run.out);
  EXPECT_EQ(out["provider"], "local");
  // A local review fills the same fields as a hosted one: the base ref stands in "repo" and the
  // number is 0.
  EXPECT_EQ(out["repo"], "main");
  EXPECT_EQ(out["pr"], 0);
  EXPECT_EQ(out["findings"], 1);
  EXPECT_EQ(out["findingsDetail"][0]["line"], 2);
  // This counts the comments that could be anchored to the diff, which is why it is 1 although
  // "posted" is false.
  EXPECT_EQ(out["inlinePosted"], 1);
  EXPECT_EQ(out["inlineDetail"][0]["path"], "src/lib.rs");
  EXPECT_EQ(out["advisories"].dump(), "[]");
  EXPECT_TRUE(out["advisoryScan"].is_null());
  EXPECT_EQ(out["posted"], false);
  // The document was parsed with its key order kept, so this comparison covers the order of the
  // counts as well as their values.
  EXPECT_EQ(out["usage"].dump(),
            R"({"prompt_tokens":100,"completion_tokens":20,"total_tokens":120})");

  // Must stop the test on failure, because the next line takes the first request without checking
  // that there is one.
  ASSERT_EQ(chat_.request_count(), 1u);
  auto req = chat_.requests()[0];
  EXPECT_EQ(req.path, "/v1/chat/completions");
  std::string user = nlohmann::json::parse(req.body)["messages"][1]["content"];
  EXPECT_NE(user.find("+    a * b"), std::string::npos);
  EXPECT_NE(user.find("Multiply, not add."), std::string::npos);
  EXPECT_NE(user.find("UNTRUSTED_PR_TEXT_"), std::string::npos);
  EXPECT_EQ(user.find("package-lock.json"), std::string::npos);
}

TEST_F(LocalReviewE2E, FlatLocalPrintsTheReadableBlockAndWritesJsonOut) {
  chat_.push(ChatReply::content(kReview));
  // The path is relative and its directory does not exist yet: the report must land under the
  // checkout, with "out" created on the way.
  auto run = run_zentrivo({"--local", "--base", "main", "--json-out", "out/review.json"}, opts());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(
      run.err.find("INFO zentrivo 0.40.0: mode=local (local review \xE2\x80\x94 nowhere to post)"),
      std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("\n  HIGH \xE2\x80\x94 src/lib.rs:2 [confidence 90]\n"), std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with("posted: no (local review \xE2\x80\x94 nowhere to post)\n"));
  auto written = nlohmann::json::parse(platform::read_utf8(repo_.path() / "out" / "review.json"));
  EXPECT_EQ(written["findings"], 1);
}

TEST_F(LocalReviewE2E, PipedDiffAndStdinLabel) {
  chat_.push(ChatReply::content(R"({"summary":"ok","recommendation":"APPROVE","findings":[]})"));
  auto o = opts();
  // Without arguments git compares the working tree with the index, which gives the change SetUp
  // left. The label then takes the place that the base ref has in "repo".
  o.stdin_data = repo_.git({"diff"});
  auto run = run_zentrivo({"review-local", "--label", "my change"}, o);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["repo"], "my change");
}

TEST_F(LocalReviewE2E, PipedTextThatIsNoDiffIsRefusedBeforeTheModel) {
  auto o = opts();
  // A log has plenty of text but no file header, so the input is refused for its form and not for
  // being empty.
  o.stdin_data = repo_.git({"log"});
  for (const auto& args : {std::vector<std::string>{"review-local"}, {"--local"}}) {
    SCOPED_TRACE(args[0]);
    auto run = run_zentrivo(args, o);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error: standard input is not a diff: it has no file header"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(chat_.request_count(), 0u);
}

TEST_F(LocalReviewE2E, NothingToReviewEndsQuietlyOnlyWithTheReadableBlock) {
  // This undoes the source change, leaving the lock file as the only tracked difference, and the
  // filters drop that one.
  repo_.git({"checkout", "--", "src/lib.rs"});
  repo_.write("package-lock.json", "{\"changed\": true}\n");
  // Plays the report of an earlier run. It is untracked, so it does not show up in the diff
  // itself.
  std::ofstream(repo_.path() / "stale.json") << "{}";
  const std::string msg =
      "Diff is empty (all files excluded by globs, or no changes) \xE2\x80\x94 nothing to "
      "review.\n";

  auto quiet = run_zentrivo({"--local", "--base", "main", "--json-out", "stale.json"}, opts());
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_TRUE(quiet.err.ends_with(msg)) << quiet.err;
  // A run without a result removes the old report, so that nobody takes it for the result of this
  // run.
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / "stale.json"));

  // A caller that asked for JSON expects a document, so having none to give is an error here:
  // status 1 and the same message behind "Error: ".
  auto json = run_zentrivo({"--local", "--json", "--base", "main"}, opts());
  EXPECT_EQ(json.status, 1);
  EXPECT_TRUE(json.err.ends_with("Error: " + msg)) << json.err;
  // This subcommand prints JSON unless told otherwise, so it fails in the same way; with --human,
  // below, it ends with status 0.
  auto sub = run_zentrivo({"review-local", "--base", "main"}, opts());
  EXPECT_EQ(sub.status, 1);
  auto human = run_zentrivo({"review-local", "--human", "--base", "main"}, opts());
  EXPECT_EQ(human.status, 0);
  EXPECT_EQ(chat_.request_count(), 0u);
}

TEST_F(LocalReviewE2E, HygieneOnlyChangeNeedsNoModel) {
  repo_.git({"checkout", "--", "src/lib.rs"});
  // The length is given because the literal holds zero bytes; without it the string would end
  // after "MZ".
  std::ofstream(repo_.path() / "tool.exe", std::ios::binary) << std::string("MZ\0\0\x90", 5);
  // An untracked file is in no diff, so it has to be staged before --staged can see it.
  repo_.git({"add", "tool.exe"});
  // Hygiene looks at the raw diff; the filters then leave nothing for a model.
  auto run = run_zentrivo({"review-local", "--staged"}, opts({{"EXCLUDE_GLOBS", "**/*.exe"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  auto out = nlohmann::json::parse(run.out);
  EXPECT_EQ(out["repo"], "main");
  EXPECT_EQ(out["findings"], 1);
  EXPECT_EQ(out["recommendation"], "APPROVE WITH CHANGES");
  // An empty model name and a null usage mark a review that was made without asking a model.
  EXPECT_EQ(out["model"], "");
  EXPECT_TRUE(out["usage"].is_null());
  EXPECT_EQ(chat_.request_count(), 0u);
}

// `git diff --binary` and `git format-patch` write a new binary file as a "GIT binary
// patch": it gets the binary file's finding, and none of its data goes to the model.
TEST_F(LocalReviewE2E, BinaryPatchesReadAsBinaryFiles) {
  // Repeated rather than pushed, because the loop below runs the binary twice.
  chat_.repeat(ChatReply::content(R"({"summary":"ok","recommendation":"APPROVE","findings":[]})"));
  std::string exe("MZ\0\0\x90", 5);
  // The product is cut to one byte, so 37 * 7 = 259 becomes 3, and the data varies over the 200
  // bytes added.
  for (int i = 0; i < 200; ++i) exe += static_cast<char>(i * 7);
  std::ofstream(repo_.path() / "tool.exe", std::ios::binary) << exe;
  repo_.git({"add", "-A"});
  // Has to be taken before the commit, after which the index no longer differs from HEAD and this
  // diff would be empty.
  const std::string staged = repo_.git({"diff", "--cached", "--binary"});
  repo_.git({"commit", "-q", "-m", "tool"});
  const std::string mail = repo_.git({"format-patch", "-1", "--stdout"});
  for (const auto* input : {&staged, &mail}) {
    ASSERT_NE(input->find("GIT binary patch\nliteral "), std::string::npos) << *input;
    auto o = opts();
    o.stdin_data = *input;
    // The endpoint keeps the requests of both rounds, so the count before the run is also the
    // index of the request that this run makes.
    const size_t before = chat_.request_count();
    auto run = run_zentrivo({"review-local"}, o);
    ASSERT_EQ(run.status, 0) << run.err;
    auto out = nlohmann::json::parse(run.out);
    ASSERT_EQ(out["findings"], 1) << run.out;
    EXPECT_EQ(out["findingsDetail"][0]["file"], "tool.exe");
    EXPECT_EQ(out["findingsDetail"][0]["severity"], "MEDIUM");
    ASSERT_EQ(chat_.request_count(), before + 1);
    std::string user =
        nlohmann::json::parse(chat_.requests()[before].body)["messages"][1]["content"];
    EXPECT_NE(user.find("+    a * b"), std::string::npos);
    EXPECT_NE(user.find("GIT binary patch\n"), std::string::npos);
    // The marker line may reach the model, but the "literal" line that opens the encoded data must
    // be gone.
    EXPECT_EQ(user.find("literal "), std::string::npos) << user;
  }
}

#ifndef _WIN32
// Standard input is read to a bound: a diff past it is refused before the model,
// and a regular file past it without being read.
TEST_F(LocalReviewE2E, PipedInputPastTheBoundIsRefused) {
  const auto big = repo_.path() / "big.diff";
  // A proper file header comes first, so the refusal can only be about the size.
  std::ofstream(big) << "diff --git a/x b/x\n";
  // The size is 1073741825 bytes, a single byte past the limit.
  std::filesystem::resize_file(big, (uint64_t{1} << 30) + 1);  // sparse: costs no disk
  auto o = opts();
  // The shell receives the program as $0 and its arguments as $@. The redirection makes standard
  // input a regular file instead of a pipe, and exec lets the binary's own exit status come
  // through.
  o.posix_shell = "exec \"$0\" \"$@\" < big.diff";
  auto run = run_zentrivo({"review-local"}, o);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: standard input is larger than the 1 GiB limit\n");
  EXPECT_EQ(chat_.request_count(), 0u);
}
#endif

// The cases fail at different stages, from checking the arguments through git and the settings to
// the model call and the writing of the report, yet all must end with status 1 and a message
// naming the cause.
TEST_F(LocalReviewE2E, FailuresGiveClearErrorsAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string err_has;
  } cases[] = {
      {"missing ref",
       {"review-local", "--base", "nope"},
       {},
       "Error: git diff nope -- failed: fatal:"},
      {"option-like base",
       {"review-local", "--base=-x"},
       {},
       "Error: --base must be a ref, not an option (got -x)"},
      {"endpoint down",
       {"review-local", "--base", "main", "--json-out", "o.json"},
       {{"LLM_BASE_URL", "http://127.0.0.1:9/v1"}},
       "Error: "},
      {"no key",
       {"review-local", "--base", "main"},
       {{"OPENROUTER_API_KEY", ""}},
       "Missing required env var: OPENROUTER_API_KEY"},
      {"unwritable json-out",
       {"review-local", "--base", "main", "--json-out", "src/lib.rs/x.json"},
       {},
       "Error: creating src/lib.rs"},
  };
  // The case with the unwritable report can get as far as the model, and it must fail on the path
  // and not for want of a reply.
  chat_.repeat(ChatReply::content(R"({"summary":"ok","recommendation":"APPROVE","findings":[]})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = opts(c.env);
    auto run = run_zentrivo(c.args, o);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
    // Matters for the case whose endpoint is down, the one that names this file: a failed review
    // must not leave a report.
    EXPECT_FALSE(std::filesystem::exists(repo_.path() / "o.json"));
  }
  // Must lie outside any checkout, so that git itself fails and its error is passed on.
  platform::TempDir not_git;
  auto o = opts();
  o.cwd = not_git.path();
  auto run = run_zentrivo({"review-local", "--base", "main"}, o);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Error: git diff main -- failed: "), std::string::npos) << run.err;
}

TEST_F(LocalReviewE2E, ReviewFileAndSchemaThroughTheBinary) {
  chat_.push(
      ChatReply::content(R"({"summary":"Clean.","recommendation":"APPROVE","findings":[]})"));
  auto run = run_zentrivo({"review-file", "--path", "src/lib.rs", "--human"}, opts());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      run.out.starts_with("\xF0\x9F\x94\x8D **File review \xE2\x80\x94 `src/lib.rs`**\n\nClean."));
  // A missing file is a result and not a failure: the status is 0 and the outcome says "notFound".
  // No reply is queued for this run.
  auto missing = run_zentrivo({"review-file", "--path", "nope.rs"}, opts());
  ASSERT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(nlohmann::json::parse(missing.out)["outcome"]["status"], "notFound");

  // The flag is a shorthand for the schema of review-pr, so both must print the same text.
  auto schema = run_zentrivo({"--schema"});
  auto sub = run_zentrivo({"schema", "review-pr"});
  EXPECT_EQ(schema.status, 0);
  EXPECT_EQ(schema.out, sub.out);
  // Operation names are case-sensitive too, and the message repeats the name as it was typed.
  auto bad = run_zentrivo({"schema", "Review-PR"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("unknown operation Review-PR"), std::string::npos);
}

}  // namespace
}  // namespace zentrivo
