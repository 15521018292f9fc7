/*
 * Calls the tool layer in-process through `call_tool` and checks either the text of the `Error` it
 * throws or the JSON record it returns as text in `content[0]`. Refusals go through
 * `call_failure`, while successful calls are first checked for the absence of `isError` and then
 * parsed. The reviewer is decided by which `ToolContext` slot a test fills: the configured backend
 * comes first, the sampling one second. Scripted answers and the fake host's pulls, files and
 * threads must be in place before the call that uses them.
 */
#include "mcp/tools.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fakes/github_server.hpp"
#include "findings/listing.hpp"
#include "platform/temp_dir.hpp"
#include "review/fake_backend.hpp"
#include "support/fake_limits.hpp"
#include "support/git_repo.hpp"

namespace zentrivo::mcp {
namespace {

// The text of a tool call's failure, or "" when it succeeded.
std::string call_failure(const json::Sorted& params, review::Backend* configured = nullptr,
                         review::Backend* sampling = nullptr) {
  Config config;
  try {
    // The returned record is dropped, so only a thrown `Error` yields text. An exception of
    // another type is not caught here and fails the test.
    call_tool(params, ToolContext{config, configured, sampling});
    return "";
  } catch (const Error& e) {
    return e.full();
  }
}

json::Sorted call(std::string name, json::Sorted args) {
  return {{"name", std::move(name)}, {"arguments", std::move(args)}};
}

// Only the beginning of the refusal, so it has to be compared with `starts_with`, not for
// equality.
const std::string kNoReviewer = "no reviewer is available: this server was started without";
const std::string kPrText =
    "`pr` is required for a pull-request scope and must be a non-negative number";

// `name` also becomes the generated test's name, so it must be unique among the cases and free of
// spaces and punctuation.
struct ArgCase {
  const char* name;
  json::Sorted params;
  // Must not be empty: a call that succeeds gives "", and every string starts with an empty
  // prefix, so such a case could not fail.
  std::string failure;  // prefix of the expected failure text
};

class ToolArguments : public ::testing::TestWithParam<ArgCase> {};

// With a configured backend supplied, a refusal for want of a reviewer cannot take the place of
// the argument error a case expects.
TEST_P(ToolArguments, RefuseWithTheirOwnText) {
  review::testing::ScriptedBackend backend;
  std::string got = call_failure(GetParam().params, &backend);
  EXPECT_TRUE(got.starts_with(GetParam().failure)) << got;
}

// The scope cases pin the order of the checks: `pr` alone is refused for `provider`, `provider`
// with `pr` for `repo`, and only with both present is the value of `pr` judged. There 12.0 is
// refused although it equals a whole number, as are -1 and the string "12". An explicit null
// counts as absent in a pull-request scope, but an empty `base` still counts as a selector and
// clashes with `staged`. Host names are case-sensitive, so "GitHub" is unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolArguments,
    ::testing::Values(
        ArgCase{"NoName", {{"arguments", json::Sorted::object()}}, "tools/call needs a tool name"},
        ArgCase{"NameNotString", {{"name", 3}}, "tools/call needs a tool name"},
        ArgCase{"UnknownTool", call("Review_Local", {}), "unknown tool Review_Local"},
        ArgCase{"FilePathMissing", call("review_file", {{"path", 3}}), "`path` is required"},
        ArgCase{"FindingMissing", call("explain_finding", {}), "`finding` is required"},
        ArgCase{"PrAlone", call("get_rules", {{"pr", 1}}),
                "`provider` is required for a pull-request scope"},
        ArgCase{"RepoMissing", call("get_rules", {{"provider", "github"}, {"pr", 1}}),
                "`repo` is required for a pull-request scope"},
        ArgCase{"PrFraction",
                call("get_rules", {{"provider", "github"}, {"repo", "o/r"}, {"pr", 12.0}}),
                kPrText},
        ArgCase{"PrNegative",
                call("get_rules", {{"provider", "github"}, {"repo", "o/r"}, {"pr", -1}}), kPrText},
        ArgCase{"PrString",
                call("get_rules", {{"provider", "github"}, {"repo", "o/r"}, {"pr", "12"}}),
                kPrText},
        ArgCase{"ReviewPrNoScope", call("review_pr", {}),
                "`provider`, `repo` and `pr` are required for this tool"},
        ArgCase{"FindingsNullScope",
                call("get_findings", {{"provider", nullptr}, {"repo", nullptr}, {"pr", nullptr}}),
                "`provider`, `repo` and `pr` are required for this tool"},
        ArgCase{"ResolveNoScope", call("resolve_findings", {{"fingerprints", {"a"}}}),
                "`provider`, `repo` and `pr` are required for this tool"},
        ArgCase{"TwoSelectors", call("review_local", {{"base", ""}, {"staged", true}}),
                "give at most one of `base`, `staged` or `workingTree`"},
        ArgCase{"OptionBase", call("review_local", {{"base", "-p"}}),
                "`base` must be a ref, not an option (got -p)"},
        ArgCase{"ReviewPrUnknownHost",
                call("review_pr", {{"provider", "GitHub"}, {"repo", "o/r"}, {"pr", 12}}),
                "Unknown provider \"GitHub\" (expected: github | bitbucket | gitlab)"},
        ArgCase{"FindingsUnknownHost",
                call("get_findings", {{"provider", "GitHub"}, {"repo", "o/r"}, {"pr", 1}}),
                "Unknown provider \"GitHub\" (expected: github | bitbucket | gitlab)"},
        ArgCase{"ResolvePrString",
                call("resolve_findings", {{"provider", "github"}, {"repo", "o/r"}, {"pr", "1"}}),
                kPrText},
        ArgCase{"ExplainNullFinding", call("explain_finding", {{"finding", nullptr}}),
                "invalid type: null, expected struct ExplainInput"},
        ArgCase{"ExplainNoBody", call("explain_finding", {{"finding", {{"file", "a.c"}}}}),
                "missing field `body`"},
        ArgCase{
            "ExplainNegativeLine",
            call("explain_finding", {{"finding", {{"file", "a.c"}, {"body", "b"}, {"line", -3}}}}),
            "invalid value: integer `-3`"}),
    [](const auto& info) { return info.param.name; });

// A value of the wrong type reads as absent instead of raising an error: the label 5 gives
// nullopt, and [1, "a", null, "b"] gives a and b. An empty string is a value of its own, so
// `default_label` replaces only a missing label. Sharing the suite's name is allowed because the
// parameterised tests register under `Cases/ToolArguments`.
TEST(ToolArguments, ReadersTakeOnlyTheirOwnTypes) {
  json::Sorted args = {{"label", 5}, {"repoRoot", ""}, {"fingerprints", {1, "a", nullptr, "b"}}};
  EXPECT_EQ(string_arg(args, "label"), std::nullopt);
  EXPECT_EQ(string_arg(json::Sorted::array({1}), "label"), std::nullopt);
  EXPECT_EQ(repo_root_arg(args), "");
  EXPECT_EQ(default_label(std::nullopt), "local changes");
  EXPECT_EQ(default_label(""), "");
  EXPECT_EQ(fingerprint_list_arg(args), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(fingerprint_list_arg({{"fingerprints", "a"}}).empty());
  auto scope = pr_scope_args({{"provider", "gitlab"}, {"repo", "g/p"}, {"pr", 12}});
  // Fatal, because the next lines dereference the optional.
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->pr, 12u);
  EXPECT_EQ(scope->provider, "gitlab");
}

TEST(GetRules, PullRequestScopeReadsTheBaseBranchThroughTheHost) {
  fakes::GitHubServer gh;
  gh.put_pull("o/r", 4, "t", "main", "h", "alice");
  // The file is stored only under `main`, the pull request's base, so the `applied` status and the
  // limit of 2 below depend on that branch being read.
  gh.put_file("o/r", "main", ".vexil.toml", "max_findings = 2\n");
  Config config = test::config_for_fakes();
  config.github_api_base = gh.base_url();
  config.github_token = "ghp_test";
  config.ci_status = false;
  auto result = call_tool(call("get_rules", {{"provider", "github"}, {"repo", "o/r"}, {"pr", 4}}),
                          ToolContext{config});
  ASSERT_FALSE(result.contains("isError")) << result.dump();
  auto rules = json::Sorted::parse(result["content"][0]["text"].get<std::string>());
  EXPECT_EQ(rules["scope"]["kind"], "pr");
  EXPECT_EQ(rules["repoConfig"]["status"], "applied");
  EXPECT_EQ(rules["settings"]["maxFindings"], 2);
}

TEST(FindingTools, ReturnTheRecordsTheOperationsBuild) {
  fakes::GitHubServer gh;
  gh.put_pull("o/r", 4, "t", "main", "h", "alice");
  Config config = test::config_for_fakes();
  config.github_api_base = gh.base_url();
  config.github_token = "ghp_test";
  config.ci_status = false;
  // The body carries the configured marker and a hidden comment with the fingerprint. The twelve
  // letters must match the ones requested further down, or the first handoff would not be
  // `investigate`.
  gh.add_thread("o/r", 4,
                fakes::GitHubServer::Thread{
                    "",
                    false,
                    "a.c",
                    2,
                    std::nullopt,
                    {{0, "Bug.\n\n_" + config.comment_marker + "_\n<!-- vexil-fp:aaaaaaaaaaaa -->",
                      "zentrivo-bot", "h"}}});
  const json::Sorted scope = {{"provider", "github"}, {"repo", "o/r"}, {"pr", 4}};
  auto listed = call_tool(call("get_findings", scope), ToolContext{config});
  ASSERT_FALSE(listed.contains("isError")) << listed.dump();
  // Compared as text, so the tool must pass the operation's JSON on unchanged, key order and
  // spacing included.
  EXPECT_EQ(listed["content"][0]["text"],
            findings::get_findings(config, "github", "o/r", 4).to_json());

  // Only the string elements of `fingerprints` are asked for.
  json::Sorted args = scope;
  // Four elements leave two requests. The known fingerprint gives `investigate`, and the unknown
  // one gets its own `notFound` entry instead of being dropped.
  args["fingerprints"] = {1, "aaaaaaaaaaaa", nullptr, "ffffffffffff"};
  auto handed = call_tool(call("resolve_findings", args), ToolContext{config});
  auto out = json::Sorted::parse(handed["content"][0]["text"].get<std::string>());
  ASSERT_EQ(out["handoffs"].size(), 2u);
  EXPECT_EQ(out["handoffs"][0]["action"], "investigate");
  EXPECT_EQ(out["handoffs"][1]["action"], "notFound");
  // Absent, a string or an empty array: every active finding.
  for (json::Sorted fps : {json::Sorted(), json::Sorted("aaaaaaaaaaaa"), json::Sorted::array()}) {
    json::Sorted a = scope;
    // A null `fps` stands for leaving the key out, so the first round tests a missing argument and
    // not a null one.
    if (!fps.is_null()) a["fingerprints"] = fps;
    auto all = json::Sorted::parse(
        call_tool(call("resolve_findings", a), ToolContext{config})["content"][0]["text"]
            .get<std::string>());
    EXPECT_EQ(all["handoffs"].size(), 1u) << fps.dump();
  }
}

TEST(ReviewPr, AlwaysADryRunThatCountsTheCommentsItWouldPost) {
  fakes::GitHubServer gh;
  gh.put_pull("o/r", 4, "t", "main", "h", "alice");
  gh.put_diff("o/r", 4,
              "diff --git a/a.py b/a.py\n--- a/a.py\n+++ b/a.py\n@@ -1 +1 @@\n-x = 1\n+x = 2\n");
  review::testing::ScriptedBackend backend;
  llm::Finding f;
  f.severity = "HIGH";
  f.file = "a.py";
  f.line = 1;
  f.body = "Wrong value.";
  f.confidence = 90;
  backend.answer(llm::ModelReview{{"one problem", "APPROVE WITH CHANGES", {f}}, "m", std::nullopt});
  Config config = test::config_for_fakes();
  config.github_api_base = gh.base_url();
  config.github_token = "ghp_test";
  config.ci_status = false;
  config.cve_scan = false;
  config.self_critique = false;
  auto result = call_tool(call("review_pr", {{"provider", "github"}, {"repo", "o/r"}, {"pr", 4}}),
                          ToolContext{config, &backend});
  ASSERT_FALSE(result.contains("isError")) << result.dump();
  auto out = json::Ordered::parse(result["content"][0]["text"].get<std::string>());
  EXPECT_EQ(out["provider"], "github");
  EXPECT_EQ(out["posted"], false);
  EXPECT_TRUE(out["commentUrl"].is_null());
  // Counts what would be posted, which is why it is 1 while `posted` is false.
  EXPECT_EQ(out["inlinePosted"], 1);
  // Posting a comment would need a method other than GET, so the fake's request log shows that
  // nothing was written to the host.
  for (const auto& r : gh.requests()) EXPECT_EQ(r.method, "GET") << r.target;
}

// A null `provider` counts as not given, so the scope is local. The context holds no backend at
// all, and the call must still succeed.
TEST(GetRules, WithoutArgumentsReadsTheWorkingDirectoryAndNeedsNoModel) {
  Config config;
  auto result = call_tool(call("get_rules", {{"provider", nullptr}}), ToolContext{config});
  EXPECT_FALSE(result.contains("isError"));
  auto rules = json::Sorted::parse(result["content"][0]["text"].get<std::string>());
  EXPECT_EQ(rules["scope"]["kind"], "local");
  EXPECT_EQ(result["content"][0]["type"], "text");
}

TEST(ReviewLocal, SelectorsChooseTheGitCommand) {
  // Outside a repository git fails, and its message names the command it ran.
  platform::TempDir dir("zentrivo-not-a-repo");
  // `args` stays modifiable because the loop adds `repoRoot` to it. In the third case
  // `workingTree` is 1, not a boolean, so it does not count as a selector; if it did, it would
  // clash with `staged` and be refused before git ran.
  struct Case {
    json::Sorted args;
    std::string command;
  } cases[] = {{json::Sorted::object(), "git diff HEAD -- failed: "},
               {{{"staged", false}, {"workingTree", true}}, "git diff -- failed: "},
               {{{"staged", true}, {"workingTree", 1}}, "git diff --cached -- failed: "},
               {{{"base", "main"}}, "git diff main -- failed: "}};
  for (auto& c : cases) {
    c.args["repoRoot"] = dir.path().string();
    // No backend is passed, so getting git's message also shows that the diff is taken before a
    // reviewer is looked for.
    std::string got = call_failure(call("review_local", c.args));
    EXPECT_TRUE(got.starts_with(c.command)) << got;
    // Limits how much may follow the prefix to 1600 bytes: for the 20 characters of `git diff --
    // failed: ` the whole message may have 1620.
    EXPECT_LE(got.size(), c.command.size() + 400 * 4);
  }
}

// Neither backend is given, yet the text names the empty diff and not the missing reviewer, so the
// diff is checked first.
TEST(ReviewLocal, CleanCheckoutFailsBeforeAnyReviewerIsChosen) {
  test::GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("init");
  EXPECT_EQ(call_failure(call("review_local", {{"repoRoot", repo.path().string()}})),
            "no changes to review in " + repo.path().string());
}

// The file is committed before it is changed because `git diff HEAD` needs a commit to compare
// with and does not show untracked files.
TEST(ReviewLocal, ChangesWithoutAnyReviewerRunGitThenRefuse) {
  test::GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("init");
  repo.write("a.txt", "two\n");
  EXPECT_TRUE(call_failure(call("review_local", {{"repoRoot", repo.path().string()}}))
                  .starts_with(kNoReviewer));
}

TEST(ReviewLocal, ReviewsTheWorkingTreeAgainstHeadWithTheDefaultLabel) {
  test::GitRepo repo;
  repo.write("a.py", "x = 1\n");
  repo.commit_all("init");
  repo.write("a.py", "x = 2\n");
  review::testing::ScriptedBackend backend;
  backend.answer(llm::ModelReview{{"looks fine", "APPROVE", {}}, "m", std::nullopt});
  Config config;
  config.self_critique = false;
  auto result = call_tool(call("review_local", {{"repoRoot", repo.path().string()}}),
                          ToolContext{config, &backend});
  ASSERT_FALSE(result.contains("isError")) << result.dump();
  const std::string text = result["content"][0]["text"];
  // Parsed with key order kept, since the comparison below writes the record out again and sorted
  // keys could change the text.
  auto out = json::Ordered::parse(text);
  EXPECT_EQ(out["recommendation"], "APPROVE");
  EXPECT_NE(text.find("local changes"), std::string::npos);
  // The tool result is the record's own compact text.
  EXPECT_EQ(json::compact(out), text);
}

// The backend fills the sampling slot and the configured one is null, so the explanation has to
// come through sampling. The finding's commit o1 differs from `headSha` h2, which brings the
// warning about the revision.
TEST(ExplainFinding, ReadsTheFileInTheCheckoutAndReportsTheRevision) {
  test::GitRepo repo;
  repo.write("a.c", "int x;\n");
  review::testing::ScriptedBackend backend;
  backend.answer(
      R"({"claim":"c","evidence":"1: int x;","uncertainty":"u","verdict":"doesNotHold"})");
  Config config;
  auto result = call_tool(
      call("explain_finding",
           {{"finding",
             {{"file", "a.c"}, {"body", "unused"}, {"confidence", 80}, {"originalCommit", "o1"}}},
            {"repoRoot", repo.path().string()},
            {"headSha", "h2"}}),
      ToolContext{config, nullptr, &backend});
  ASSERT_FALSE(result.contains("isError")) << result.dump();
  auto out = json::Ordered::parse(std::string(result["content"][0]["text"]));
  EXPECT_EQ(out["explanation"]["verdict"], "doesNotHold");
  // The echoed finding has a fixed set of keys: the missing `line` and `severity` appear as null,
  // and the `confidence` that was passed in is left out.
  EXPECT_EQ(json::compact(out["finding"]),
            R"({"file":"a.c","line":null,"body":"unused","severity":null,"originalCommit":"o1"})");
  EXPECT_TRUE(
      std::string(out["revisionWarning"]).starts_with("This finding was written against o1"));
  // Fatal, because the next line indexes the first call. That call must contain the checkout's
  // source with its line number in front.
  ASSERT_EQ(backend.complete_calls.size(), 1u);
  EXPECT_NE(backend.complete_calls[0].second.find("1: int x;"), std::string::npos);
}

// Values are taken by position: file, line, body, severity, original commit. The result is the
// same object that the named form gives, with the null in fourth place read as no severity.
TEST(ExplainFinding, TakesTheFindingAsAnArrayOfItsFiveValues) {
  test::GitRepo repo;
  repo.write("a.c", "int x;\n");
  review::testing::ScriptedBackend backend;
  backend.answer(R"({"claim":"c","evidence":"e","uncertainty":"u","verdict":"holds"})");
  Config config;
  auto result = call_tool(call("explain_finding", {{"finding", {"a.c", 1, "unused", nullptr, "o1"}},
                                                   {"repoRoot", repo.path().string()}}),
                          ToolContext{config, &backend});
  ASSERT_FALSE(result.contains("isError")) << result.dump();
  auto out = json::Ordered::parse(std::string(result["content"][0]["text"]));
  EXPECT_EQ(json::compact(out["finding"]),
            R"({"file":"a.c","line":1,"body":"unused","severity":null,"originalCommit":"o1"})");
}

// Addresses are compared because the function returns a reference to the caller's own backend.
// With neither present it throws, as there is nothing to refer to.
TEST(ChooseReviewer, PrefersTheConfiguredBackend) {
  review::testing::ScriptedBackend configured, sampling;
  EXPECT_EQ(&choose_reviewer(&configured, &sampling), &configured);
  EXPECT_EQ(&choose_reviewer(nullptr, &sampling), &sampling);
  EXPECT_THROW(choose_reviewer(nullptr, nullptr), Error);
}

}  // namespace
}  // namespace zentrivo::mcp

namespace zentrivo::mcp {
namespace {

// A helper that runs leaves two traces: EXTERNAL in its output and the marker file. The marker
// also catches a run whose output never reaches the diff, as with `core.fsmonitor`.
TEST(ReviewLocal, TheCheckoutsGitHelpersNeverRun) {
  test::GitRepo repo;
  const auto marker = repo.path() / "helper-ran";
  const std::string helper = "#!/bin/sh\necho EXTERNAL\ntouch '" + marker.string() + "'\n";
  repo.write("helper.sh", helper);
  // Git has to be able to execute the script; without this the test would pass even if git tried
  // to run it.
  std::filesystem::permissions(repo.path() / "helper.sh", std::filesystem::perms::owner_all);
  // Ties .txt files to the `upper` driver; otherwise the `textconv` setting below would not apply
  // to a.txt.
  repo.write(".gitattributes", "*.txt diff=upper\n");
  repo.write("a.txt", "one\n");
  repo.commit_all("init");
  const std::string script = (repo.path() / "helper.sh").string();
  // The helpers are configured only after the commit, because staging and committing can consult
  // `core.fsmonitor` themselves and would leave the marker before the diff is taken.
  repo.git({"config", "diff.external", script});
  repo.git({"config", "diff.upper.textconv", script});
  repo.git({"config", "core.fsmonitor", script});
  repo.write("a.txt", "two\n");

  std::string diff = local_diff_from_args(repo.path().string(), json::Sorted::object());
  // Shows that a real diff came back, so the absence of EXTERNAL is not just the result of empty
  // output.
  EXPECT_NE(diff.find("+two"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("EXTERNAL"), std::string::npos) << diff;
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace zentrivo::mcp
