// get-rules through the real binary, in fresh directories with a scrubbed
// environment (only what each case sets).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/repo_config_fixtures.hpp"
#include "core/json.hpp"
#include "platform/temp_dir.hpp"
#include "review/rules.hpp"
#include "support/run_binary.hpp"

namespace zentrivo {
namespace {

namespace fs = std::filesystem;
using test::empty_env_config;
using test::write_file;

using test::BinaryOptions;
using test::run_zentrivo;

// The environment holds only what the caller lists plus NO_COLOR, which keeps the log lines plain
// enough to be searched as whole phrases.
BinaryOptions in_dir(const fs::path& cwd,
                     std::vector<std::pair<std::string, std::string>> env = {}) {
  env.emplace_back("NO_COLOR", "1");
  return {.env = std::move(env), .cwd = cwd, .stdin_data = std::nullopt};
}

class GetRulesCli : public ::testing::Test {
 protected:
  platform::TempDir dir;
};

TEST_F(GetRulesCli, CurrentDirectoryByDefault) {
  write_file(dir.path() / ".vexil.toml", "max_findings = 4\n");
  auto r = run_zentrivo({"get-rules"}, in_dir(dir.path()));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // one compact line

  // The expected record is built by the library from the same setting: an empty environment's
  // configuration with max_findings raised to the file's 4. The binary must print exactly that
  // record.
  Config want = empty_env_config();
  want.max_findings = 4;
  // The path is shown relative to the default root ".", so on POSIX it reads ./.vexil.toml.
  const std::string shown = (fs::path(".") / ".vexil.toml").string();  // native separators
  review::EffectiveRules expected = review::build_effective_rules(
      review::RulesScope{review::RulesScope::Local{"."}},
      RepoConfigSource{RepoConfigSource::Applied{shown, RepoConfig::parse("max_findings = 4")}},
      want);
  EXPECT_EQ(r.out, json::compact(expected.to_json()) + "\n");
  EXPECT_NE(r.err.find("INFO applied " + shown + " overrides"), std::string::npos) << r.err;
}

// One bad part drops the whole file: agentic = true is valid by itself, yet the settings still
// show false because of the table after it. The run succeeds, and the problem appears both in the
// warnings and in the log.
TEST_F(GetRulesCli, InvalidFileFailsOpenWithAWarning) {
  fs::path repo = dir.path() / "checkout";
  fs::create_directory(repo);
  write_file(repo / ".vexil.toml", "agentic = true\n[review]\nx = 1\n");
  auto r = run_zentrivo({"get-rules", "--repo-root", repo.string()}, in_dir(dir.path()));
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = json::parse_ordered(r.out);
  EXPECT_EQ(j["scope"]["repoRoot"], repo.string());
  EXPECT_EQ(j["repoConfig"]["status"], "invalid");
  ASSERT_EQ(j["warnings"].size(), 1u);
  // A reverse search from position 0 can match only at the start, so this tests the beginning of
  // the warning and leaves the reason in parentheses open.
  EXPECT_EQ(j["warnings"][0].get<std::string>().rfind(
                (repo / ".vexil.toml").string() + " was ignored (", 0),
            0u);
  EXPECT_EQ(j["settings"]["agentic"], false);
  EXPECT_NE(r.err.find("WARN ignoring invalid"), std::string::npos) << r.err;
}

TEST_F(GetRulesCli, LinkLeadingOutOfTheCheckoutIsNotFollowed) {
  fs::path repo = dir.path() / "checkout";
  fs::create_directory(repo);
  // The file lies beside the checkout, not in it, so the link made below leads out of the
  // repository root.
  write_file(dir.path() / "secret.txt", "S3CRET-LINE root:x:0:0 hunter2\nmore\n");
  fs::create_symlink(dir.path() / "secret.txt", repo / ".vexil.toml");
  auto r = run_zentrivo({"get-rules", "--repo-root", repo.string()}, in_dir(dir.path()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("S3CRET"), std::string::npos) << r.out;
  // Standard error is searched as well, since a parse error that quoted the offending line would
  // give the content away there.
  EXPECT_EQ(r.err.find("S3CRET"), std::string::npos) << r.err;
  auto j = json::parse_ordered(r.out);
  EXPECT_EQ(j["repoConfig"]["status"], "invalid");
  EXPECT_EQ(j["warnings"].size(), 1u);
}

// Each secret value starts with "S-", so one search of the output covers them all. A new secret
// added to this list needs the same prefix, or the search would miss it.
TEST_F(GetRulesCli, EnvironmentSettingsShowButSecretsDoNot) {
  auto r = run_zentrivo({"get-rules", "--repo-root", "no-such-dir"},
                        in_dir(dir.path(), {{"OPENROUTER_API_KEY", "S-key"},
                                            {"GH_TOKEN", "S-gh"},
                                            {"GITLAB_TOKEN", "S-gl"},
                                            {"BB_API_TOKEN", "S-bb"},
                                            {"WORKER_TOKEN", "S-w"},
                                            {"GITHUB_WEBHOOK_SECRET", "S-wh"},
                                            {"VEXIL_RUN_LOG", "S-log"},
                                            {"OPENROUTER_TEMPERATURE", "nan"},
                                            {"MAX_FINDINGS", "7"}}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("S-"), std::string::npos) << r.out;
  auto j = json::parse_ordered(r.out);
  // JSON has no way to write NaN, so the temperature appears as null.
  EXPECT_TRUE(j["settings"]["temperature"].is_null());
  EXPECT_EQ(j["settings"]["maxFindings"], 7);
  // A root that does not exist is reported as an absent file with the place that was looked at.
  // The path goes through the JSON writer so that Windows backslashes are escaped as in the
  // output.
  EXPECT_EQ(json::compact(j["repoConfig"]),
            R"({"status":"absent","location":)" +
                json::compact(json::Ordered((fs::path("no-such-dir") / ".vexil.toml").string())) +
                "}");
  // The run log's relative path would land in the working directory, so its absence shows that
  // printing the rules did not create it.
  EXPECT_FALSE(fs::exists(dir.path() / "S-log"));
}

}  // namespace
}  // namespace zentrivo
