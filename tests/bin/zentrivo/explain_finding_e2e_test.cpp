// explain-finding end to end: the real binary in a temporary checkout against a
// fake chat-completions endpoint.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/chat_server.hpp"
#include "support/git_repo.hpp"
#include "support/local_review.hpp"
#include "support/run_binary.hpp"

namespace zentrivo {
namespace {

using fakes::ChatReply;
using fakes::FakeChatServer;
using test::run_zentrivo;

// GoogleTest builds a new fixture for each test, so the repository, the queued replies and the
// request count never carry over from one test to the next.
class ExplainFindingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("src/a.c", "int f(int *p) {\n  return *p;\n}\n");
    repo_.commit_all("base");
  }
  test::BinaryOptions opts() { return test::local_review_options(repo_.path(), chat_.base_url()); }
  test::GitRepo repo_;
  FakeChatServer chat_;
};

TEST_F(ExplainFindingE2E, ReadsTheFindingFromAFileAndPrintsTheExplanation) {
  repo_.write("finding.json",
              R"({"file":"src/a.c","line":2,"body":"p may be null","originalCommit":"aaa"})");
  // The model's answer comes wrapped in a Markdown code fence, so this run also shows that the
  // JSON inside the fence is found.
  chat_.push(ChatReply::content(
      R"(```json
{"claim":"p may be null","evidence":"2: return *p;","affectedBehavior":"crash",)"
      R"("uncertainty":"callers unseen","suggestedVerification":"call with null","verdict":"holds"}
```)"));
  auto run =
      run_zentrivo({"explain-finding", "--finding", "@finding.json", "--head-sha", "bbb"}, opts());
  // An ASSERT and not an EXPECT: parsing the output of a failed run would throw and hide the
  // message on standard error.
  ASSERT_EQ(run.status, 0) << run.err;
  auto out = nlohmann::ordered_json::parse(run.out);
  EXPECT_EQ(out["explanation"]["verdict"], "holds");
  EXPECT_EQ(out["finding"]["severity"], nullptr);
  // The finding names commit aaa while --head-sha gives bbb. The two differ, so the warning names
  // both.
  EXPECT_EQ(out["revisionWarning"],
            "This finding was written against aaa; the code read here is bbb. Its line number "
            "refers to aaa and may not point at the same code now.");
  ASSERT_EQ(chat_.request_count(), 1u);
  // The prompt is a string inside the JSON request body, so the body is parsed first and the text
  // is then searched unescaped. Index 1 is the second message.
  std::string user = nlohmann::json::parse(chat_.requests()[0].body)["messages"][1]["content"];
  // The code is sent with line numbers: "2: " followed by the source line with its own two spaces
  // of indent, which makes three spaces after the colon.
  EXPECT_NE(user.find("2:   return *p;"), std::string::npos);
}

// Standard input is a pipe here: `@-` reads it, and so does a path naming it, as a
// path from `<(…)` names a pipe.
TEST_F(ExplainFindingE2E, ReadsTheFindingFromStandardInput) {
  // Repeated and not pushed once, because the loop runs the binary once for each name and each run
  // needs an answer.
  chat_.repeat(ChatReply::content(
      R"({"claim":"c","evidence":"e","uncertainty":"u","verdict":"inconclusive"})"));
  auto o = opts();
  o.stdin_data = R"({"file":"src/a.c","body":"b"})";
#ifdef _WIN32
  const char* names[] = {"@-"};
#else
  const char* names[] = {"@-", "@/dev/stdin"};
#endif
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto run = run_zentrivo({"explain-finding", "--finding", name}, o);
    ASSERT_EQ(run.status, 0) << run.err;
    auto out = nlohmann::ordered_json::parse(run.out);
    EXPECT_EQ(out["explanation"]["verdict"], "inconclusive");
    // Neither an original commit nor --head-sha is given, so there are no two revisions to warn
    // about.
    EXPECT_EQ(out["revisionWarning"], nullptr);
  }
}

// A finding is held to one bound however it arrives: `@-` as a named file is.
TEST_F(ExplainFindingE2E, AFindingPastItsBoundIsRefusedFromStandardInputToo) {
  auto o = opts();
  // The body alone is 1 << 20 = 1048576 bytes, exactly 1 MiB. The 28 bytes of JSON around it bring
  // the input to 1048604, just past the limit.
  o.stdin_data = R"({"file":"src/a.c","body":")" + std::string(size_t{1} << 20, 'b') + R"("})";
  auto run = run_zentrivo({"explain-finding", "--finding", "@-"}, o);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("larger than the 1 MiB limit"), std::string::npos) << run.err;
  EXPECT_EQ(chat_.request_count(), 0u);
}

// The values are taken by position: file, line, body, severity, original commit. The output record
// names them in that same order, with the null kept as null.
TEST_F(ExplainFindingE2E, AnArrayOfTheFiveValuesIsAFinding) {
  chat_.push(ChatReply::content(
      R"({"claim":"c","evidence":"e","uncertainty":"u","verdict":"inconclusive"})"));
  auto run = run_zentrivo(
      {"explain-finding", "--finding", R"(["src/a.c", 2, "p may be null", "HIGH", null])"}, opts());
  ASSERT_EQ(run.status, 0) << run.err;
  // The ordered JSON type keeps keys as they were written, so comparing the dumped text checks the
  // field order as well as the values.
  EXPECT_EQ(nlohmann::ordered_json::parse(run.out)["finding"].dump(),
            R"({"file":"src/a.c","line":2,"body":"p may be null","severity":"HIGH",)"
            R"("originalCommit":null})");
}

TEST_F(ExplainFindingE2E, RefusalsExitWithStatusOneAndAskNoModel) {
  struct Case {
    std::string finding, message;
  };
  // Three stages of refusal: an array whose first value is a number where the file name belongs,
  // text that is not JSON at all, and a well-formed finding whose path climbs out of the
  // repository. For the second only the fixed start of the message is compared, not the parser's
  // own words.
  for (const Case& c : {
           Case{"[1, 2]",
                "--finding must be a finding JSON object: invalid type: integer `1`, expected a "
                "string"},
           Case{"check the null", "--finding must be a finding JSON object: "},
           Case{R"({"file":"../x.c","body":"b"})",
                "`../x.c` must be a path inside the repository, relative to its root."},
       }) {
    auto run = run_zentrivo({"explain-finding", "--finding", c.finding}, opts());
    EXPECT_EQ(run.status, 1) << c.finding;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
  // Checked after the loop, so the zero covers all three runs.
  EXPECT_EQ(chat_.request_count(), 0u);
}

TEST_F(ExplainFindingE2E, SchemaNamesTheOutputRecord) {
  auto run = run_zentrivo({"schema", "explain-finding"}, opts());
  ASSERT_EQ(run.status, 0) << run.err;
  auto doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["title"], "ExplainOutput");
  // The verdict type must be defined under $defs, not only the top-level record named by the
  // title.
  EXPECT_TRUE(doc["$defs"].contains("ExplanationVerdict"));
}

}  // namespace
}  // namespace zentrivo
