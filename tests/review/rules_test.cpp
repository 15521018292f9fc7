/*
 * Checks how the rules in force for a review are worked out and reported, for a local checkout and
 * for a pull request. A Config built from an empty environment goes in, a `.vexil.toml` from a
 * temporary directory or a scripted host may be laid over it, and the result is compared as
 * settings, injected prompt text, source status and warnings. Expected settings mostly come from
 * running ReviewSettings::from_config on a hand-merged Config, while golden files pin the whole
 * JSON form. The settings table ties the two sides together, since its rows say which Config
 * member feeds which JSON key.
 */
#include "review/rules.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "config/repo_config_fixtures.hpp"
#include "config/settings_table.hpp"
#include "core/error.hpp"
#include "platform/env.hpp"
#include "platform/temp_dir.hpp"
#include "providers/mod.hpp"
#include "review/prompt.hpp"
#include "test_paths.hpp"

namespace zentrivo::review {
namespace {

namespace fs = std::filesystem;
using test::empty_env_config;
using test::write_file;

TEST(ReviewSettings, AllowlistedKeysInOrder) {
  auto j = ReviewSettings::from_config(empty_env_config()).to_json();
  std::vector<std::string> keys;
  // Walking the object, instead of looking names up, puts the order of the keys under test as well
  // as their presence.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "model",
                      "modelExplore",
                      "maxTokens",
                      "temperature",
                      "maxDiffChars",
                      "includeGlobs",
                      "excludeGlobs",
                      "vendoredGlobs",
                      "fileBundling",
                      "selfCritique",
                      "minConfidence",
                      "maxFindings",
                      "reviewSamples",
                      "sampleMinAgreement",
                      "sampleLineTolerance",
                      "reanchorFindings",
                      "suggestions",
                      "prBody",
                      "prBodyMaxChars",
                      "changeIntentMaxChars",
                      "grepContext",
                      "agentic",
                      "maxTurns",
                      "maxHistoryChars",
                      "structuralContext",
                      "structuralMaxFiles",
                      "complexityMetrics",
                      "complexityMinCyclomatic",
                      "walkthrough",
                      "walkthroughMaxSymbols",
                      "diagram",
                      "diagramMaxNodes",
                      "blastRadius",
                      "blastMaxSymbols",
                      "blastMaxRefs",
                      "ciStatus",
                      "cveScan",
                      "cveMaxPackages",
                      "commentMarker",
                  }));
  auto schema = ReviewSettings::json_schema();
  // The schema has to keep pace with the list above: 39 names there, 39 properties here, and all
  // of them required. A new shown setting changes the list and both counts.
  EXPECT_EQ(schema["required"].size(), 39u);
  EXPECT_EQ(schema["properties"].size(), 39u);
}

// The allowlist is the settings table's: each row it shows reaches exactly its own
// key, and no other setting has one.
TEST(ReviewSettings, EachShownRowReachesItsOwnKey) {
  const Config base = empty_env_config();
  const auto base_json = ReviewSettings::from_config(base).to_json();
  size_t shown = 0;
  for (const auto& row : config::rows()) {
    // An empty rules_key marks a setting that is not reported, so there is no JSON key to look
    // for.
    if (row.rules_key.empty()) continue;
    ++shown;
    SCOPED_TRACE(std::string(row.name));
    Config changed = base;
    // The row holds a pointer to a Config member of one of several types. Visiting it gives the
    // typed pointer, and each branch makes a small change that differs from the base value.
    std::visit(
        [&](auto member) {
          auto& v = changed.*member;
          using T = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            v += "x";
          } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            v.push_back("x/**");
          } else if constexpr (std::is_same_v<T, bool>) {
            // This branch must come before the arithmetic one, because bool counts as arithmetic:
            // true + 1 cast back to bool is still true, and the row would seem to reach no key.
            v = !v;
          } else if constexpr (std::is_arithmetic_v<T>) {
            // Integer types narrower than int are promoted by the addition, so the sum is cast
            // back to the member's own type.
            v = static_cast<T>(v + 1);
          } else {
            // The lambda is compiled for every type the variant can hold, including those of rows
            // that are skipped. Failing at run time limits the complaint to a row that is really
            // shown.
            ADD_FAILURE() << "a setting of this type cannot be shown";
          }
        },
        row.member);
    auto got = ReviewSettings::from_config(changed).to_json();
    std::vector<std::string> differing;
    for (auto it = got.begin(); it != got.end(); ++it) {
      if (*it != base_json[it.key()]) differing.push_back(it.key());
    }
    // Comparing the whole list catches both kinds of mistake: an empty list means the change was
    // lost, and an extra or different name means it landed under another key.
    EXPECT_EQ(differing, std::vector<std::string>{std::string(row.rules_key)});
  }
  // The loop starts from the rows, so it cannot notice a JSON key that no row feeds. Such a key
  // would make this count fall short.
  EXPECT_EQ(shown, base_json.size());
}

TEST(ReviewSettings, CopiesFieldsAndWritesTemperatureShortest) {
  Config c = empty_env_config();
  // These are the largest unsigned values of 32, 8 and 64 bits. A copy that narrows them or passes
  // through a signed type would change the number in the JSON.
  c.max_tokens = 4294967295u;
  c.min_confidence = 255;
  c.sample_line_tolerance = std::numeric_limits<uint64_t>::max();
  c.walkthrough = true;
  c.comment_marker = "sig";
  auto j = ReviewSettings::from_config(c).to_json();
  EXPECT_EQ(j["maxTokens"], 4294967295u);
  EXPECT_EQ(j["minConfidence"], 255);
  EXPECT_EQ(j["sampleLineTolerance"], std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(j["walkthrough"], true);
  EXPECT_EQ(j["commentMarker"], "sig");

  // The temperature is a float. Widened to double, 0.2f would print as 0.20000000298..., so "0.2"
  // shows that the shortest text for the float is used. NaN and infinity have no JSON number and
  // come out as null.
  struct Case {
    float t;
    std::string want;
  } cases[] = {
      {0.2f, "0.2"},
      {-1.5f, "-1.5"},
      {1e-7f, "1e-07"},
      {std::nanf(""), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.want);
    c.temperature = tc.t;
    EXPECT_EQ(json::compact(ReviewSettings::from_config(c).to_json()["temperature"]), tc.want);
  }
}

TEST(EffectiveRules, NoSecretReachesTheOutput) {
  Config c = empty_env_config();
  // The values share the prefix "S-", so one search of the output covers them all. The run log
  // path and the describe instructions set further down carry it too. A new private setting needs
  // a value with the same prefix here.
  const std::vector<std::string> secrets = {
      "S-openrouter", "S-github",   "S-gitlab", "S-bitbucket", "S-worker", "S-whgh",  "S-whbb",
      "S-whgl",       "S-bb-email", "S-osv",    "S-llm-base",  "S-gh-api", "S-gl-api"};
  c.openrouter_api_key = secrets[0];
  c.github_token = secrets[1];
  c.gitlab_token = secrets[2];
  c.bitbucket_token = secrets[3];
  c.worker_token = secrets[4];
  c.github_webhook_secret = secrets[5];
  c.bitbucket_webhook_secret = secrets[6];
  c.gitlab_webhook_secret = secrets[7];
  c.bitbucket_email = secrets[8];
  c.osv_api_base = secrets[9];
  c.llm_base_url = secrets[10];
  c.github_api_base = secrets[11];
  c.gitlab_api_base = secrets[12];
  c.run_log = config::RunLogSink{config::RunLogSink::Kind::File, "/S-runlog"};
  c.describe_instructions = "S-describe";
  platform::TempDir dir;
  // A repository file is present so that the answer is searched with its source details filled in,
  // not just in the form it has without a file.
  write_file(dir.path() / ".vexil.toml", "agentic = true\n");
  std::string out = json::compact(get_rules_local(c, dir.path()).to_json());
  EXPECT_EQ(out.find("S-"), std::string::npos) << out;
}

TEST(EffectiveRules, Checkout) {
  platform::TempDir dir;
  fs::path file = dir.path() / ".vexil.toml";
  std::string location = file.string();
  Config env = empty_env_config();
  env.extra_system_prompt = "P";
  Config env_no_prompt = empty_env_config();

  // Each case names the Config that should result, and the loop derives the expected settings and
  // prompt from it. For "unknown key" that is the untouched env: one bad key discards the whole
  // file, including the agentic line before it.
  struct Case {
    const char* name;
    std::optional<std::string> file_text;
    Config base;
    std::string status;
    Config effective;  // what settings and injectedRules must come from
    bool warns;
  } cases[] = {
      {"no file", std::nullopt, env, "absent", env, false},
      {"unknown key", "agentic = true\nbogus = 1\n", env, "invalid", env, true},
      {"suggestions off", "suggestions = false\n", env, "applied",
       [&] {
         Config c = env;
         c.suggestions = false;
         return c;
       }(),
       false},
      {"instructions extend the prompt", "instructions = \"  be strict\\n\"\n", env, "applied",
       [&] {
         Config c = env;
         // The instructions are trimmed at both ends and joined to the existing prompt by one
         // newline: "P" and "  be strict\n" give "P\nbe strict".
         c.extra_system_prompt = "P\nbe strict";
         return c;
       }(),
       false},
      {"instructions without an env prompt", "instructions = \"be strict\"\n", env_no_prompt,
       "applied",
       [&] {
         Config c = env_no_prompt;
         // With no prompt to extend, the instructions stand alone, without a leading newline.
         c.extra_system_prompt = "be strict";
         return c;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is shared by the cases, so a file left by the previous one must go first.
    // Removing a file that does not exist is not an error.
    fs::remove(file);
    if (c.file_text) write_file(file, *c.file_text);
    EffectiveRules got = get_rules_local(c.base, dir.path());
    EXPECT_EQ(got.repo_config.status(), c.status);
    EXPECT_EQ(json::compact(got.scope.to_json()),
              json::compact(json::Ordered{{"kind", "local"}, {"repoRoot", dir.path().string()}}));
    EXPECT_EQ(got.settings.to_json(), ReviewSettings::from_config(c.effective).to_json());
    EXPECT_EQ(got.injected_rules, injected_rules(c.effective));
    if (c.warns) {
      // The count is asserted because the next checks index the first warning.
      ASSERT_EQ(got.warnings.size(), 1u);
      // Finding the text at position 0 is a prefix test. It pins the file's location and the line
      // of the bogus key, which is the second, and leaves the parser's further wording open.
      EXPECT_EQ(got.warnings[0].rfind(location + " was ignored (TOML parse error at line 2", 0),
                0u);
      EXPECT_TRUE(got.warnings[0].ends_with(
          ") — this review ran on the environment configuration alone, without this "
          "repository's own rules."));
    } else {
      EXPECT_TRUE(got.warnings.empty());
    }
  }
}

TEST(EffectiveRules, CheckoutSuggestionsOffDropsTheSection) {
  platform::TempDir dir;
  write_file(dir.path() / ".vexil.toml", "suggestions = false\n");
  EffectiveRules got = get_rules_local(empty_env_config(), dir.path());
  EXPECT_EQ(got.settings.to_json()["suggestions"], false);
  EXPECT_EQ(got.injected_rules.find("## Suggestions"), std::string::npos);
  // This is the control for the check above: the heading does appear when suggestions are left at
  // their default, so its absence there comes from the file and not from a renamed heading.
  EXPECT_NE(get_rules_local(empty_env_config(), std::nullopt).injected_rules.find("## Suggestions"),
            std::string::npos);
}

TEST(EffectiveRules, NoRoot) {
  auto got = get_rules_local(empty_env_config(), std::nullopt);
  EXPECT_EQ(json::compact(got.scope.to_json()), R"({"kind":"local","repoRoot":""})");
  // Without a root there is nowhere to look, which is reported as "unavailable" and not as
  // "absent", the status for a checkout that was searched and has no file. Neither one warns.
  EXPECT_EQ(got.repo_config.status(), "unavailable");
  EXPECT_TRUE(got.warnings.empty());
}

TEST(EffectiveRules, JsonMembersInOrder) {
  // The parts are handed over ready made, so the JSON shape is tested without a disk or a host.
  // The two strings in Invalid are the location and the reason, and both reappear in the warning
  // below.
  EffectiveRules r = build_effective_rules(
      RulesScope{RulesScope::Pr{"github", "o/r", 7}},
      RepoConfigSource{RepoConfigSource::Invalid{"o/r@main:.vexil.toml", "boom"}},
      empty_env_config());
  auto j = r.to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"scope", "repoConfig", "settings", "injectedRules",
                                            "warnings"}));
  EXPECT_EQ(json::compact(j["scope"]), R"({"kind":"pr","provider":"github","repo":"o/r","pr":7})");
  EXPECT_EQ(json::compact(j["warnings"]),
            R"(["o/r@main:.vexil.toml was ignored (boom) — this review ran on the environment )"
            R"(configuration alone, without this repository's own rules."])");
}

// ---- the pull-request form over a scripted host ----------------------------------------

// A scripted host session: the metadata and the file answers, with a log of what
// was asked.
struct FakeHost : providers::Session {
  FakeHost(ProviderKind kind, std::string_view repo, uint64_t pr) : Session(kind, repo, pr) {}
  std::optional<std::string> base_branch = "main";
  bool meta_fails = false;
  // A function rather than a stored value, so that a case can answer with text, with nothing, or
  // by throwing.
  std::function<std::optional<std::string>()> file = [] { return std::nullopt; };
  // The session methods are const, so the log has to be mutable for them to write to it.
  mutable std::vector<std::string> requests;

  PrMeta meta() const override {
    // The request is logged before the scripted failure, so a call that throws still leaves its
    // trace.
    requests.push_back(fmt::format("meta {} {} {}", providers::kind_name(kind()), repo(), pr()));
    if (meta_fails) throw Error("GitHub getMeta o/r: HTTP 404");
    PrMeta m;
    m.repo = repo();
    m.pr = pr();
    m.base_branch = base_branch;
    return m;
  }
  std::optional<std::string> file_at(std::string_view ref, std::string_view path) const override {
    requests.push_back(fmt::format("file {} {} {}", repo(), ref, path));
    return file();
  }
  // The remaining calls have no scripted answer and throw instead of returning made-up data.
  PrDiff diff() const override { throw Error("not scripted"); }
  providers::ThreadListing review_threads() const override { throw Error("not scripted"); }
  std::optional<std::string> post_review(const ReviewPost&,
                                         const std::optional<std::string>&) const override {
    throw Error("not scripted");
  }
};

TEST(EffectiveRulesPr, MetadataFailureIsTheError) {
  FakeHost host(ProviderKind::GitHub, "o/r", 1);
  host.meta_fails = true;
  EXPECT_THROW(get_rules_pr(host, empty_env_config()), Error);
  // The single entry shows that work stops at the failed metadata call and no file is requested.
  EXPECT_EQ(host.requests, (std::vector<std::string>{"meta github o/r 1"}));
}

TEST(EffectiveRulesPr, Outcomes) {
  // One request means metadata alone, and two mean metadata followed by the file. Without a base
  // branch there is no ref to read the file at, so the second is not made. A host error on the
  // file is softer than one on the metadata: it gives "invalid" and one warning, and the rules are
  // still returned.
  struct Case {
    const char* name;
    std::optional<std::string> base_branch;
    std::function<std::optional<std::string>()> file;
    std::string status;
    size_t warnings;
    size_t requests;
  } cases[] = {
      {"no base branch", std::nullopt, [] { return std::nullopt; }, "unavailable", 0, 1},
      {"absent", "main", [] { return std::nullopt; }, "absent", 0, 2},
      {"host error", "main",
       []() -> std::optional<std::string> { throw Error("GitHub getFileContents o/r: HTTP 500"); },
       "invalid", 1, 2},
      {"applied", "main", [] { return std::optional<std::string>("max_findings = 2"); }, "applied",
       0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host(ProviderKind::GitLab, "group/proj", 9);
    host.base_branch = c.base_branch;
    host.file = c.file;
    EffectiveRules got = get_rules_pr(host, empty_env_config());
    EXPECT_EQ(got.repo_config.status(), c.status);
    EXPECT_EQ(got.warnings.size(), c.warnings);
    EXPECT_EQ(host.requests.size(), c.requests);
    if (c.requests == 2) {
      // The ref is the base branch from the metadata, so the rules come from the branch being
      // merged into.
      EXPECT_EQ(host.requests[1], "file group/proj main .vexil.toml");
    }
    EXPECT_EQ(json::compact(got.scope.to_json()),
              R"({"kind":"pr","provider":"gitlab","repo":"group/proj","pr":9})");
    // The applied file sets 2. The other outcomes fall back to the Config's own value, which is 20
    // in an empty environment.
    EXPECT_EQ(got.settings.to_json()["maxFindings"], c.status == "applied" ? 2u : 20u);
  }
}

// Compares with tests/testdata/rules/`name`; ZENTRIVO_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& name, const std::string& actual) {
  const fs::path path = fs::path(ZENTRIVO_TESTDATA) / "rules" / name;
  // Unset and empty both mean compare. Any other value, even 0, rewrites the file and returns
  // without checking anything.
  if (!platform::get_env("ZENTRIVO_UPDATE_GOLDEN").value_or("").empty()) {
    // Binary mode here and in the read below keeps line endings untouched, so the comparison is
    // byte for byte on each platform.
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // A golden file that cannot be opened reads as an empty string, which then fails the comparison,
  // as the callers' texts end in a newline and are not empty.
  std::string golden((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(actual, golden) << "golden " << path;
}

TEST(EffectiveRulesSchema, MatchesGolden) {
  expect_golden("effective_rules_schema.json", json::pretty(effective_rules_schema()) + "\n");
}

// What a caller sees out of the box: every allowlisted setting at its default.
TEST(ReviewSettings, DefaultsMatchGolden) {
  expect_golden("settings_defaults.json",
                json::pretty(ReviewSettings::from_config(empty_env_config()).to_json()) + "\n");
}

// A whole answer in which no shown setting keeps its default: the environment moves
// the settings a repository cannot reach, and a `.vexil.toml` sets all twenty keys,
// so a value that lands under another key, or an override that is lost, shows.
TEST(EffectiveRules, EveryKeyOverriddenMatchesGolden) {
  // A setting added to the shown list needs a value other than its default here or in the shared
  // TOML text, or this test stops proving that it is carried through.
  Config env = empty_env_config();
  env.max_tokens = 4294967295u;
  env.temperature = 0.7f;
  env.max_diff_chars = 123456;
  env.review_samples = 3;
  env.sample_min_agreement = 2;
  env.sample_line_tolerance = std::numeric_limits<uint64_t>::max();
  env.max_turns = 9;
  env.max_history_chars = 777;
  env.structural_context = false;
  env.structural_max_files = 4;
  env.complexity_metrics = false;
  env.complexity_min_cyclomatic = 13;
  env.walkthrough = true;
  env.walkthrough_max_symbols = 6;
  env.diagram = true;
  env.diagram_max_nodes = 21;
  env.blast_radius = false;
  env.blast_max_symbols = 5;
  env.blast_max_refs = 3;
  env.cve_max_packages = 42;
  env.comment_marker = "<!-- bot -->";
  // The repository's instructions are appended to this prompt and do not replace it, so both texts
  // belong in the injected rules.
  env.extra_system_prompt = "Env conventions.";
  env.describe_instructions = "Env describe.";
  platform::TempDir dir;
  write_file(dir.path() / ".vexil.toml", std::string(test::kEveryKeyToml));
  auto j = get_rules_local(env, dir.path()).to_json();
  // This stops before the golden step if the file was rejected. Otherwise an update run would
  // store an answer without the repository's overrides.
  ASSERT_EQ(j["repoConfig"]["status"], "applied");
  // The temporary directory's name is the one part that changes from run to run.
  j["scope"]["repoRoot"] = "checkout";
  j["repoConfig"]["location"] = "checkout/.vexil.toml";
  expect_golden("get_rules_every_key.json", json::pretty(j) + "\n");
}

}  // namespace
}  // namespace zentrivo::review
