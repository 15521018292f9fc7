// Paths that are not ASCII, end to end: a checkout, its .vexil.toml, an output
// directory and input files named with é, ✓, 日本 and 𝄞 (outside the Basic
// Multilingual Plane: a surrogate pair in UTF-16), through every road that turns text
// into a path. No git here (under wine the Linux git does not start), so the root is
// always named. On Windows also the letter case of excluded files, the device names
// and the \\?\, \\.\ and drive-relative forms.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/chat_server.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/temp_dir.hpp"
#include "repo/grep.hpp"
#include "support/local_review.hpp"
#include "support/run_binary.hpp"

namespace zentrivo {
namespace {

namespace fs = std::filesystem;
using fakes::ChatReply;
using fakes::FakeChatServer;
using platform::path_from_utf8;
using platform::path_to_utf8;
using test::run_zentrivo;

// é, ✓, 日本 and U+1D11E.
const std::string kName = "r\xC3\xA9po-\xE2\x9C\x93-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9D\x84\x9E";
const std::string kFile =
    "src/na\xC3\xAFve-\xE2\x9C\x93\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9D\x84\x9E.py";

const char* kReview = R"({"summary":"Fine.","recommendation":"APPROVE","findings":[]})";

// The file's one function is named only far from the changed line, outside the
// diff's context: it reaches the prompt through the file read alone.
std::string python_file() {
  std::string text = "def only_in_the_file(name):\n";
  for (int i = 0; i < 12; ++i) text += "    name = name + " + std::to_string(i) + "\n";
  return text + "    return name\n";
}

class UnicodePathsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / path_from_utf8(kName);
    write(".vexil.toml", "exclude_globs = [\"secret/**\"]\nmin_confidence = 10\n");
    write(kFile, python_file());
    write("secret/key.py", "TOKEN = 'do-not-send'\n");
  }
  void write(const std::string& rel, const std::string& text) {
    const fs::path p = (root_ / path_from_utf8(rel)).make_preferred();
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  test::BinaryOptions opts() { return test::local_review_options(root_, chat_.base_url()); }
  std::string root_text() const { return path_to_utf8(root_); }
  // The user message of the model request `i`.
  std::string prompt(size_t i) const {
    return nlohmann::json::parse(chat_.requests().at(i).body)["messages"][1]["content"];
  }

  platform::TempDir dir_;
  fs::path root_;
  FakeChatServer chat_;
};

TEST_F(UnicodePathsE2E, GetRulesReadsTheCheckoutsSettings) {
  auto run = run_zentrivo({"get-rules", "--repo-root", root_text()}, opts());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto out = nlohmann::json::parse(run.out);
  EXPECT_EQ(out["repoConfig"]["status"], "applied") << run.out;
  EXPECT_EQ(out["repoConfig"]["location"], path_to_utf8(root_ / path_from_utf8(".vexil.toml")));
  EXPECT_EQ(out["repoConfig"]["overrides"]["min_confidence"], 10) << run.out;
}

TEST_F(UnicodePathsE2E, ReviewFileAndExplainFindingReadTheFile) {
  chat_.push(ChatReply::content(kReview));
  auto file = run_zentrivo({"review-file", "--path", kFile, "--repo-root", root_text()}, opts());
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(nlohmann::json::parse(file.out)["outcome"]["status"], "reviewed") << file.out;
  EXPECT_NE(prompt(0).find("File: " + kFile), std::string::npos);
  EXPECT_NE(prompt(0).find("1: def only_in_the_file(name):"), std::string::npos);

  // The finding comes from a file named with the same characters (--finding @file).
  const fs::path finding = dir_.path() / path_from_utf8("finding-" + kName + ".json");
  std::ofstream(finding, std::ios::binary)
      << nlohmann::json{{"file", kFile}, {"line", 1}, {"body", "b"}}.dump();
  chat_.push(ChatReply::content(
      R"({"claim":"c","evidence":"e","uncertainty":"u","verdict":"inconclusive"})"));
  auto explain = run_zentrivo(
      {"explain-finding", "--finding", "@" + path_to_utf8(finding), "--repo-root", root_text()},
      opts());
  ASSERT_EQ(explain.status, 0) << explain.err;
  EXPECT_EQ(nlohmann::json::parse(explain.out)["explanation"]["verdict"], "inconclusive");
  EXPECT_NE(prompt(1).find("1: def only_in_the_file(name):"), std::string::npos);
}

TEST_F(UnicodePathsE2E, McpReviewFileToolReadsTheFile) {
  chat_.push(ChatReply::content(kReview));
  const nlohmann::json call = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params",
       {{"name", "review_file"}, {"arguments", {{"path", kFile}, {"repoRoot", root_text()}}}}}};
  auto o = opts();
  o.stdin_data = call.dump() + "\n";
  auto run = run_zentrivo({"mcp"}, o);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto reply = nlohmann::json::parse(run.out);
  const auto result =
      nlohmann::json::parse(reply["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(result["outcome"]["status"], "reviewed") << run.out;
  EXPECT_NE(prompt(0).find("1: def only_in_the_file(name):"), std::string::npos);
}

// A diff from standard input: the changed file's structure comes from the working
// tree, the intent from a file, and the result goes to a directory the run makes.
TEST_F(UnicodePathsE2E, LocalReviewReadsTheTreeAndWritesTheResultWhereNamed) {
  const std::string diff = "diff --git a/" + kFile + " b/" + kFile + "\n--- a/" + kFile +
                           "\n+++ b/" + kFile +
                           "\n@@ -11,3 +11,4 @@\n     name = name + 9\n     name = name + 10\n"
                           "+    name = name + 11\n     name = name + 11\n";
  const fs::path intent = dir_.path() / path_from_utf8("intent-" + kName + ".txt");
  std::ofstream(intent, std::ios::binary) << "Count to eleven.";
  const fs::path out = dir_.path() / path_from_utf8("sortie-" + kName) / path_from_utf8(kName) /
                       path_from_utf8("r.json");
  chat_.push(ChatReply::content(kReview));
  auto o = opts();
  o.stdin_data = diff;
  auto run = run_zentrivo({"review-local", "--repo-root", root_text(), "--intent-file",
                           path_to_utf8(intent), "--json-out", path_to_utf8(out)},
                          o);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string written;
  ASSERT_EQ(platform::read_regular_file(out, written).status, platform::FileRead::Ok);
  EXPECT_EQ(nlohmann::json::parse(written)["recommendation"], "APPROVE");
  EXPECT_NE(prompt(0).find("only_in_the_file"), std::string::npos) << prompt(0);
  EXPECT_NE(prompt(0).find("Count to eleven."), std::string::npos);
}

// The checkout search names files by their own characters.
TEST_F(UnicodePathsE2E, SearchNamesTheFiles) {
  const auto hits = repo::grep(root_, "only_in_the_file", 10, 0);
  ASSERT_EQ(hits.lines.size(), 1u);
  EXPECT_EQ(hits.lines[0], kFile + ":1: def only_in_the_file(name):");
}

#ifdef _WIN32

// The filters judge the file where it really is: another letter case names the same
// file on Windows, and must not carry an excluded one to the model, on any road.
TEST_F(UnicodePathsE2E, LetterCaseDoesNotPassTheFilters) {
  write("Cargo.lock", "# lock\n");
  const fs::path plain = dir_.path() / "plain";  // no .vexil.toml: the default excludes
  for (const char* rel : {"Cargo.lock", "vendor/x/lib.py"}) {
    const fs::path p = (plain / rel).make_preferred();
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x\n";
  }
  struct Case {
    fs::path root;
    std::string path, real;
    bool by_settings;  // excluded by the checkout's .vexil.toml, which explain-finding skips
  };
  const std::vector<Case> cases = {{root_, "SECRET/key.py", "secret/key.py", true},
                                   {root_, "Secret/KEY.py", "secret/key.py", true},
                                   {plain, "CARGO.LOCK", "Cargo.lock", false},
                                   {plain, "Vendor/x/lib.py", "vendor/x/lib.py", false},
                                   {plain, "VENDOR/X/LIB.PY", "vendor/x/lib.py", false}};
  const auto mcp_call = [&](const std::string& tool, const nlohmann::json& arguments) {
    const nlohmann::json call = {{"jsonrpc", "2.0"},
                                 {"id", 1},
                                 {"method", "tools/call"},
                                 {"params", {{"name", tool}, {"arguments", arguments}}}};
    auto o = opts();
    o.stdin_data = call.dump() + "\n";
    auto run = run_zentrivo({"mcp"}, o);
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out)["result"]["content"][0]["text"].get<std::string>();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string root = path_to_utf8(c.root);
    const std::string reason = "`" + c.real + "` is excluded";
    auto file = run_zentrivo({"review-file", "--path", c.path, "--repo-root", root}, opts());
    ASSERT_EQ(file.status, 0) << file.err;
    const auto out = nlohmann::json::parse(file.out);
    EXPECT_EQ(out["outcome"]["status"], "excluded") << file.out;
    EXPECT_NE(out["outcome"]["reason"].get<std::string>().find(reason), std::string::npos)
        << file.out;
    EXPECT_NE(mcp_call("review_file", {{"path", c.path}, {"repoRoot", root}}).find(reason),
              std::string::npos);
    if (c.by_settings) continue;

    auto o = opts();
    o.stdin_data = nlohmann::json{{"file", c.path}, {"body", "b"}}.dump();
    auto explain = run_zentrivo({"explain-finding", "--finding", "@-", "--repo-root", root}, o);
    EXPECT_EQ(explain.status, 1) << explain.out;
    EXPECT_NE(explain.err.find(reason), std::string::npos) << explain.err;
    EXPECT_NE(mcp_call("explain_finding",
                       {{"finding", {{"file", c.path}, {"body", "b"}}}, {"repoRoot", root}})
                  .find(reason),
              std::string::npos);
  }
  EXPECT_EQ(chat_.request_count(), 0u);  // nothing of them reached the model
}

// \\?\ and \\.\ name the checkout as the API reads them: its settings apply, and its
// excluded file stays out.
TEST_F(UnicodePathsE2E, LongAndDeviceFormsOfTheRootFindItsSettings) {
  for (const std::wstring prefix : {LR"(\\?\)", LR"(\\.\)"}) {
    const std::string root = path_to_utf8(fs::path(prefix + root_.native()));
    SCOPED_TRACE(root);
    auto rules = run_zentrivo({"get-rules", "--repo-root", root}, opts());
    ASSERT_EQ(rules.status, 0) << rules.err;
    EXPECT_EQ(nlohmann::json::parse(rules.out)["repoConfig"]["status"], "applied") << rules.out;
    auto file =
        run_zentrivo({"review-file", "--path", "secret/key.py", "--repo-root", root}, opts());
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(nlohmann::json::parse(file.out)["outcome"]["status"], "excluded") << file.out;
  }
  EXPECT_EQ(chat_.request_count(), 0u);
}

// A device is written into as on Linux; a drive-relative path is relative to that
// drive's current directory (here the working directory's drive).
TEST_F(UnicodePathsE2E, DeviceAndDriveRelativeResultPaths) {
  const std::string diff =
      "diff --git a/x.py b/x.py\n--- a/x.py\n+++ b/x.py\n@@ -1 +1 @@\n-a\n+b\n";
  auto review = [&](std::vector<std::string> args,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
    chat_.push(ChatReply::content(kReview));
    auto o = opts();
    for (auto& e : env) o.env.push_back(e);
    o.stdin_data = diff;
    args.insert(args.begin(), {"review-local", "--repo-root", root_text()});
    return run_zentrivo(args, o);
  };
  for (const char* device : {R"(\\.\NUL)", "//./NUL", "NUL", "nul"}) {
    SCOPED_TRACE(device);
    auto run = review({"--json-out", device});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["recommendation"], "APPROVE");
    auto logged = review({}, {{"VEXIL_RUN_LOG", device}});
    EXPECT_EQ(logged.status, 0) << logged.err;
    EXPECT_EQ(logged.err.find("run log"), std::string::npos) << logged.err;
  }
  const std::string drive = path_to_utf8(root_).substr(0, 2);  // "C:"
  auto run = review({"--json-out", drive + "o.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(root_ / "o.json"));
}

#endif  // _WIN32

}  // namespace
}  // namespace zentrivo
