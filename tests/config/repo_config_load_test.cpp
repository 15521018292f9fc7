/*
 * Checks how a repository's .vexil.toml is laid over a Config that came from the environment. The
 * first tests merge a parsed RepoConfig directly; the next load the file from a checkout on disk;
 * the last get its text from a stubbed fetch callback at a given ref. Both loaders return a Config
 * together with a source whose status is applied, absent, invalid or unavailable, and unless it is
 * applied the Config must equal the base. Log captures are opened just before the load, so that
 * the lines they hold belong to it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "config/config.hpp"
#include "config/repo_config.hpp"
#include "config/repo_config_fixtures.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

namespace zentrivo {
namespace {

namespace fs = std::filesystem;
using test::empty_env_config;
using test::write_file;

// ---- applying overrides ---------------------------------------------------------------

Config base_config() {
  // Fields a repository must not touch get non-default values, so losing one shows up in a
  // comparison. The blanks around the prompt show that a merge leaves the environment's own text
  // untrimmed. Each call builds an equal record, which lets tests compare a result with a fresh
  // base_config().
  Config c = empty_env_config();
  c.openrouter_api_key = "sk-secret";
  c.github_token = "ghp-secret";
  c.run_log = config::RunLogSink{config::RunLogSink::Kind::File, "/tmp/run.log"};
  c.extra_system_prompt = "  env prompt  ";
  c.describe_instructions = "env describe";
  return c;
}

TEST(RepoOverrides, EmptyRecordCopiesTheBase) {
  EXPECT_EQ(base_config().with_repo_overrides(RepoConfig{}), base_config());
}

TEST(RepoOverrides, EveryKeyReachesItsField) {
  // The fixture moves every key off its default, so a key that is parsed but never copied to its
  // field fails the comparison below.
  RepoConfig rc = RepoConfig::parse(test::kEveryKeyToml);
  Config base = base_config();
  // A list already in the base shows that the repository's list replaces it: the result holds two
  // globs, not three.
  base.include_globs = {"src/**"};
  Config got = base.with_repo_overrides(rc);

  // Built from the base, not from the result, so a field changed without an override is caught as
  // well.
  Config want = base;
  want.model = "team/model";
  want.model_explore = "";
  want.include_globs = {"src/**", "lib/**"};
  // An empty list in the file is an override that clears the default globs, unlike a key that is
  // left out.
  want.exclude_globs = {};
  want.vendored_globs = {"third_party/**"};
  want.min_confidence = 255;
  want.max_findings = 0;
  want.self_critique = false;
  want.agentic = true;
  want.file_bundling = false;
  want.ci_status = false;
  want.cve_scan = false;
  want.reanchor_findings = false;
  want.suggestions = false;
  want.pr_body = false;
  // The largest signed 64-bit value, the top of TOML's integer range, must arrive without being
  // narrowed.
  want.pr_body_max_chars = 9223372036854775807;
  want.change_intent_max_chars = 7;
  want.grep_context = false;
  // Instructions are trimmed and added after the environment's prompt on a new line, while
  // describe_instructions is trimmed and replaces the environment's text.
  want.extra_system_prompt = "  env prompt  \nBe strict about SQL.";
  want.describe_instructions = "House layout.";
  EXPECT_EQ(got, want);
  // Secrets, endpoints and the run log are out of a repository's reach.
  EXPECT_EQ(got.openrouter_api_key, "sk-secret");
  EXPECT_EQ(got.run_log, base.run_log);
}

TEST(RepoOverrides, InstructionsAndDescribeInstructions) {
  // The joining line feed appears only when both sides have text: "P" with "  I \n" gives "P\nI",
  // but an empty prompt with "\tI" gives just "I". Blank is judged by Unicode, so the em space
  // U+2003 counts.
  struct Case {
    std::string env_prompt;
    std::string instructions;
    std::string want_prompt;
  } cases[] = {
      {"P", "  I \n", "P\nI"},
      {"", "\tI", "I"},
      {"P", " \n\r\n\u2003", "P"},  // blank instructions change nothing
      {"", "   ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instructions);
    Config base;
    base.extra_system_prompt = c.env_prompt;
    // The JSON string literal of each of these texts is also a TOML one.
    RepoConfig rc =
        RepoConfig::parse("instructions = " + json::compact(json::Ordered(c.instructions)) +
                          "\ndescribe_instructions = \" \\n \"\n");
    Config got = base.with_repo_overrides(rc);
    EXPECT_EQ(got.extra_system_prompt, c.want_prompt);
    // The file's describe_instructions holds only blanks and a line feed, which must not end up in
    // the field.
    EXPECT_EQ(got.describe_instructions, "");
  }
}

// ---- the checkout loader ----------------------------------------------------------------

class LocalLoad : public ::testing::Test {
 protected:
  // Stands in for the checkout root. It is new for each test and has no .vexil.toml until a test
  // creates one.
  platform::TempDir dir;
  fs::path file() const { return dir.path() / ".vexil.toml"; }
  std::string location() const { return (dir.path() / ".vexil.toml").string(); }
  // The location as a log line shows it.
  std::string logged() const { return text::one_line(location()); }
  config::LoadedRepoConfig load() {
    return config::load_local_repo_config(base_config(), dir.path());
  }
};

// No root at all is unavailable, which is kept apart from absent: there was no place to look, so
// the source carries a reason and no location.
TEST_F(LocalLoad, NoRootIsUnavailable) {
  platform::log::Capture cap;
  auto got = config::load_local_repo_config(base_config(), std::nullopt);
  EXPECT_EQ(
      json::compact(got.source.to_json()),
      R"({"status":"unavailable","reason":"no repository root was supplied, so there is no .vexil.toml to read"})");
  EXPECT_EQ(got.config, base_config());
  EXPECT_TRUE(cap.lines().empty());
}

// A checkout without the file and a root that does not exist both count as absent. Having no file
// is the normal case, so neither logs anything.
TEST_F(LocalLoad, MissingFileOrRootIsAbsent) {
  platform::log::Capture cap;
  auto got = load();
  EXPECT_EQ(got.source.status(), "absent");
  EXPECT_EQ(got.source.to_json()["location"], location());
  EXPECT_EQ(got.config, base_config());

  auto gone = config::load_local_repo_config(base_config(), dir.path() / "no" / "such");
  EXPECT_EQ(gone.source.status(), "absent");
  EXPECT_TRUE(cap.lines().empty());
}

TEST_F(LocalLoad, AppliedFileChangesTheCopyAndLogsInfo) {
  write_file(file(), "max_findings = 3\nagentic = true\n");
  platform::log::Capture cap;
  auto got = load();
  // The path goes through the JSON writer here as well, so characters that need escaping, such as
  // backslashes, match.
  EXPECT_EQ(json::compact(got.source.to_json()),
            R"({"status":"applied","location":)" + json::compact(json::Ordered(location())) +
                R"(,"overrides":{"max_findings":3,"agentic":true}})");
  EXPECT_EQ(got.config.max_findings, 3u);
  EXPECT_TRUE(got.config.agentic);
  EXPECT_TRUE(cap.contains("INFO applied " + logged() + " overrides"));
}

// The file's existence decides the status: an empty one is applied with no overrides, not absent.
TEST_F(LocalLoad, EmptyFileIsAppliedWithNoOverrides) {
  write_file(file(), "");
  auto got = load();
  EXPECT_EQ(json::compact(got.source.to_json()), R"({"status":"applied","location":)" +
                                                     json::compact(json::Ordered(location())) +
                                                     R"(,"overrides":{}})");
  EXPECT_EQ(got.config, base_config());
}

TEST_F(LocalLoad, RejectedFileKeepsTheEnvironment) {
  write_file(file(), "max_findings = 3\nbogus = true\n");
  platform::log::Capture cap;
  auto got = load();
  ASSERT_EQ(got.source.status(), "invalid");
  auto j = got.source.to_json();
  EXPECT_EQ(j["location"], location());
  EXPECT_NE(j["error"].get<std::string>().find("unknown field `bogus`"), std::string::npos);
  EXPECT_EQ(got.config, base_config());
  EXPECT_TRUE(cap.contains("WARN ignoring invalid " + logged() + ": TOML parse error at line 2"));
}

TEST_F(LocalLoad, ReadFailuresAreInvalidNotAbsent) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string error_has;
  } cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "directory"},
      {"not utf-8", [](const fs::path& p) { write_file(p, "model = \"\xC3\x28\"\n"); }, "UTF-8"},
      {"50 MB",
       [](const fs::path& p) {
         // 50u << 20 is 52,428,800 characters of otherwise valid TOML, so size is the only ground
         // for refusing it.
         write_file(p, "instructions = \"" + std::string(50u << 20, 'x') + "\"\n");
       },
       "limit"},
      {"fifo",
       [](const fs::path& p) {
         // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
         // here. The loader has to refuse it by file type or this test would hang.
         platform::run_process({"mkfifo", p.string()});
       },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the directory, file or FIFO the previous case left, so make() finds the path free.
    fs::remove_all(file());
    c.make(file());
    platform::log::Capture cap;
    auto got = load();
    // ASSERT, because the next line needs an "error" string, and converting a missing one would
    // throw.
    ASSERT_EQ(got.source.status(), "invalid");
    std::string error = got.source.to_json()["error"];
    EXPECT_NE(error.find(c.error_has), std::string::npos) << error;
    EXPECT_EQ(got.config, base_config());
    // The log line must carry the same error text as the source, so that both describe one
    // failure.
    EXPECT_TRUE(cap.contains("WARN could not read " + logged() + ": " + error));
  }
}

#ifndef _WIN32
// A checkout's name is outside text: a line feed in it must not start a log line.
TEST_F(LocalLoad, ACheckoutPathStaysOnItsLogLine) {
  // The line feed sits inside the directory name, so a raw path in the log would begin a second
  // line that looks like a genuine INFO entry. Windows does not allow such names, hence the
  // surrounding condition.
  const fs::path root = dir.path() / "co\nINFO forged";
  const fs::path at = root / ".vexil.toml";
  fs::create_directory(root);
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string line;
  } cases[] = {
      {"applied", [&] { write_file(at, "max_findings = 3\n"); }, "INFO applied {} overrides"},
      {"invalid", [&] { write_file(at, "bogus = 1\n"); }, "WARN ignoring invalid {}: "},
      {"unreadable", [&] { fs::create_directory(at); }, "WARN could not read {}: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at);
    c.make();
    platform::log::Capture cap;
    config::load_local_repo_config(base_config(), root);
    // Exactly one entry is required, and the ASSERT also guards the index on the next line.
    ASSERT_EQ(cap.lines().size(), 1u);
    const std::string line = cap.lines()[0];
    EXPECT_EQ(line.find("\nINFO forged"), std::string::npos) << line;
    // The pattern comes from the table, so it needs fmt::runtime; fmt otherwise expects a format
    // string known at compile time. Only the start is compared, since error text may follow the
    // path.
    const std::string want = fmt::format(fmt::runtime(c.line), text::one_line(at.string()));
    EXPECT_TRUE(line.starts_with(want)) << line;
  }
}
#endif

TEST_F(LocalLoad, UnreadableFileIsInvalid) {
  write_file(file(), "agentic = true\n");
  fs::permissions(file(), fs::perms::none);
  // Some users, root among them, can read a file whatever its permission bits say, and the failure
  // under test then cannot be produced.
  if (std::ifstream(file()).good()) GTEST_SKIP() << "running with permission to read anything";
  auto got = load();
  EXPECT_EQ(got.source.status(), "invalid");
  EXPECT_FALSE(got.config.agentic);
}

TEST_F(LocalLoad, LinksAreFollowedOnlyWithinTheCheckoutAndOutsideGit) {
  platform::TempDir elsewhere;
  const std::string secret = "S3CRET-LINE hunter2";
  write_file(elsewhere.path() / "secret", secret + "\n");
  fs::create_directories(dir.path() / ".git");
  write_file(dir.path() / ".git" / "config", secret + "\n");
  fs::create_directories(dir.path() / "conf");
  write_file(dir.path() / "conf" / "vexil.toml", "max_findings = 7\n");
  // Relative targets resolve from the link's own directory, here the checkout root. A dangling
  // link is absent even when it points outside, because there is nothing to read; an existing
  // target outside the root or under .git is invalid.
  struct Case {
    const char* name;
    fs::path target;
    std::string status, error_has;
  } cases[] = {
      {"outside", elsewhere.path() / "secret", "invalid", "outside the repository"},
      {"into .git", ".git/config", "invalid", ".git directory"},
      {"dangling", elsewhere.path() / "gone", "absent", ""},
      {"inside", "conf/vexil.toml", "applied", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link itself and not its target, so the files prepared above survive for later
    // cases.
    fs::remove(file());
    fs::create_symlink(c.target, file());
    platform::log::Capture cap;
    auto got = load();
    EXPECT_EQ(got.source.status(), c.status);
    const std::string shown = json::compact(got.source.to_json());
    if (!c.error_has.empty()) {
      EXPECT_NE(shown.find(c.error_has), std::string::npos) << shown;
      EXPECT_EQ(got.config, base_config());
    }
    // A parse error may quote the line it failed on. Had the loader parsed a forbidden target, its
    // content could surface in the source or the log, so both are searched.
    EXPECT_EQ(shown.find("S3CRET"), std::string::npos) << shown;
    for (const auto& line : cap.lines()) EXPECT_EQ(line.find("S3CRET"), std::string::npos) << line;
  }
}

// ---- the pull-request form, with the code host stubbed --------------------------------

TEST(PrLoad, NoBaseBranchIsUnavailableWithoutAFetch) {
  // A missing branch name and an empty one must be treated alike.
  for (std::optional<std::string> branch :
       {std::optional<std::string>{}, std::optional<std::string>("")}) {
    bool fetched = false;
    auto got =
        config::load_repo_config_at_ref(base_config(), "owner/name", branch, branch,
                                        [&](const std::string&) -> std::optional<std::string> {
                                          fetched = true;
                                          return std::nullopt;
                                        });
    // Checked separately because a loader that fetched first and then gave up could return the
    // same result.
    EXPECT_FALSE(fetched);
    EXPECT_EQ(
        json::compact(got.source.to_json()),
        R"({"status":"unavailable","reason":"owner/name reported no base branch, so there is no trusted ref to read .vexil.toml from"})");
  }
}

// The branch's file is fetched at the ref its host reads the branch at, and named
// by the branch; a branch its host gave no such ref for has nothing to read.
TEST(PrLoad, TheFileIsReadAtTheBranchsRef) {
  std::vector<std::string> asked;
  const auto fetch = [&](const std::string& ref) -> std::optional<std::string> {
    asked.push_back(ref);
    return "max_findings = 2";
  };
  // Branch and ref differ on purpose: the callback must receive the ref, while the location shown
  // to people names the branch.
  auto got =
      config::load_repo_config_at_ref(base_config(), "ws/r", "release/2.0", "0123456789ab", fetch);
  EXPECT_EQ(asked, std::vector<std::string>{"0123456789ab"});
  EXPECT_EQ(got.source.to_json()["location"], "ws/r@release/2.0:.vexil.toml");
  EXPECT_EQ(got.config.max_findings, 2u);
  for (const std::optional<std::string>& none :
       {std::optional<std::string>{}, std::optional<std::string>("")}) {
    got = config::load_repo_config_at_ref(base_config(), "ws/r", "release/2.0", none, fetch);
    // The count stays at 1 from the first load, so a missing or empty ref leads to no fetch, not
    // even one by branch name.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(
        json::compact(got.source.to_json()),
        R"({"status":"unavailable","reason":"ws/r reported no ref that its base branch release/2.0 can be read at, so there is no trusted ref to read .vexil.toml from"})");
  }
}

TEST(PrLoad, Outcomes) {
  // A nullopt from the callback means the file is absent, while an exception means invalid. The
  // source's error holds only the outermost context of the exception; the log line also has the
  // HTTP failure beneath it. An empty want_json skips the JSON comparison, but an empty want_log
  // demands silence.
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(const std::string&)> fetch;
    std::string want_json;
    std::string want_log;
  } cases[] = {
      {"absent", [](const std::string&) { return std::nullopt; },
       R"({"status":"absent","location":"owner/name@main:.vexil.toml"})", ""},
      {"applied", [](const std::string&) { return std::optional<std::string>("cve_scan = false"); },
       R"({"status":"applied","location":"owner/name@main:.vexil.toml","overrides":{"cve_scan":false}})",
       "INFO applied .vexil.toml overrides for owner/name"},
      {"fetch failed",
       [](const std::string&) -> std::optional<std::string> {
         Error e("HTTP 500 Internal Server Error");
         e.add_context("GitHub getFileContents owner/name");
         throw e;
       },
       R"({"status":"invalid","location":"owner/name@main:.vexil.toml","error":"GitHub getFileContents owner/name"})",
       "WARN could not fetch .vexil.toml for owner/name: GitHub getFileContents owner/name: HTTP "
       "500 Internal Server Error"},
      {"rejected", [](const std::string&) { return std::optional<std::string>("agentic = 1"); }, "",
       "WARN ignoring invalid .vexil.toml for owner/name: TOML parse error at line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::log::Capture cap;
    std::string asked;
    auto got = config::load_repo_config_at_ref(base_config(), "owner/name", "main", "main",
                                               [&](const std::string& ref) {
                                                 // Wraps the case's callback to record the ref, which
                                                 // the callbacks in the table ignore.
                                                 asked = ref;
                                                 return c.fetch(ref);
                                               });
    EXPECT_EQ(asked, "main");
    if (!c.want_json.empty()) {
      EXPECT_EQ(json::compact(got.source.to_json()), c.want_json);
    }
    if (c.want_log.empty()) {
      EXPECT_TRUE(cap.lines().empty());
    } else {
      EXPECT_TRUE(cap.contains(c.want_log));
    }
    if (got.source.status() == "applied") {
      EXPECT_FALSE(got.config.cve_scan);
    } else {
      // An absent file, a failed fetch and a rejected file all have to leave the environment's
      // settings as they were.
      EXPECT_EQ(got.config, base_config());
    }
  }
}

}  // namespace
}  // namespace zentrivo
