/*
 * Checks how a Config is built from environment variables: parsing of numbers, booleans, text,
 * lists and paths, the fallback to defaults, and the one warning an unreadable value produces.
 * Table tests give check() a set of variables and an edit of the default Config; from() turns the
 * variables into a real Config and the two records are compared. from() works on the process-wide
 * environment and unsets what it set, so one case does not leak into the next, but these tests
 * must not run concurrently in one process. The last tests call the single-variable readers
 * directly.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "config/env_guard.hpp"
#include "config/settings_table.hpp"
#include "core/error.hpp"
#include "platform/env.hpp"
#include "platform/log.hpp"
#include "platform/temp_dir.hpp"

namespace zentrivo {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Brackets make blank and padded values visible in a failure trace: a MAX_FINDINGS of "15 " prints
// as MAX_FINDINGS=[15 ].
std::string describe(const Env& env) {
  std::string out;
  for (const auto& [k, v] : env) out += k + "=[" + v + "] ";
  return out;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// test reads it. Binary mode keeps line feeds and non-UTF-8 bytes exactly as given.
void write_file(const std::filesystem::path& p, std::string_view data) {
  std::ofstream(p, std::ios::binary) << data;
}

// GoogleTest builds a new fixture for each test, so every test starts with cleared settings and
// its own directory holding one readable and one badly encoded prompt file.
class ConfigFromEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.path() / "prompt.md", "  house rules\n");
    // A lone 0xE9 at the end is an incomplete UTF-8 sequence, which gives the prompt-file cases a
    // file that exists but cannot be taken as text.
    write_file(dir_.path() / "latin1.md", "caf\xE9");
  }
  // Builds the Config of `env` on top of a scrubbed environment.
  Config from(const Env& env) {
    // Names passed here should be ones that scrub_ recorded. The loop below unsets them rather
    // than restoring them, so the shell's value of any other variable would be lost.
    for (const auto& [k, v] : env) {
      std::string value = v;
      // The directory differs from run to run, so tables write {dir} in its place. The 5 is the
      // length of that marker, and only its first occurrence is replaced: "{dir}/prompt.md"
      // becomes the temporary path followed by "/prompt.md".
      if (auto at = value.find("{dir}"); at != std::string::npos) {
        value.replace(at, 5, dir_.path().string());
      }
      platform::set_env(k, value);
    }
    Config c = Config::from_env();
    for (const auto& [k, v] : env) platform::unset_env(k);
    return c;
  }

  // Each case: variables to set, and how the result differs from the defaults. The
  // whole record is compared, so a case also proves nothing else moved.
  struct Case {
    Env env;
    std::function<void(Config&)> expect;
  };
  void check(const std::vector<Case>& cases) {
    for (const Case& tc : cases) {
      SCOPED_TRACE(describe(tc.env));
      // The expected record starts as a default Config and the case edits it, so an empty lambda
      // means the value must be ignored and the default kept.
      Config want;
      tc.expect(want);
      EXPECT_TRUE(from(tc.env) == want);
    }
  }

  // Declared first, so it is destroyed last and puts the environment back once the directory is
  // gone. Its default argument also clears BITBUCKET_API_BASE, which a case below sets to show
  // that from_env ignores it.
  test::ScrubbedSettingsEnv scrub_;
  platform::TempDir dir_;
};

TEST_F(ConfigFromEnv, EmptyEnvironmentGivesTheDocumentedDefaults) {
  // Must exist before from_env runs, or the closing check for silence would miss warnings logged
  // during the load.
  platform::log::Capture cap;
  Config c = Config::from_env();
  // This alone would still pass if a default changed, since both sides would change together. The
  // literals that follow pin the actual values.
  EXPECT_TRUE(c == Config{});
  EXPECT_EQ(c.port, 8088);
  EXPECT_EQ(c.max_tokens, 4000u);
  EXPECT_FLOAT_EQ(c.temperature, 0.2f);
  EXPECT_EQ(c.timeout_secs, 120u);
  EXPECT_EQ(c.max_retries, 3u);
  EXPECT_EQ(c.max_diff_chars, 200000u);
  EXPECT_EQ(c.max_findings, 20u);
  EXPECT_EQ(c.review_samples, 1u);
  EXPECT_EQ(c.min_confidence, 0);
  EXPECT_TRUE(c.include_globs.empty());
  EXPECT_TRUE(c.vendored_globs.empty());
  // ASSERT rather than EXPECT, because front(), back() and index 12 are undefined on a list that
  // is too short.
  ASSERT_EQ(c.exclude_globs.size(), 21u);
  EXPECT_EQ(c.exclude_globs.front(), "**/*.lock");
  EXPECT_EQ(c.exclude_globs[12], "**/dist/**");
  EXPECT_EQ(c.exclude_globs.back(), "**/*.generated.*");
  for (const std::string* secret : {&c.openrouter_api_key, &c.github_token, &c.gitlab_token,
                                    &c.bitbucket_token, &c.worker_token, &c.github_webhook_secret,
                                    &c.bitbucket_webhook_secret, &c.gitlab_webhook_secret}) {
    EXPECT_TRUE(secret->empty());
  }
  EXPECT_FALSE(c.run_log.has_value());
  EXPECT_EQ(c.comment_marker, "\xF0\x9F\xA4\x96 quorbel");
  EXPECT_EQ(c.llm_base_url, "https://openrouter.ai/api/v1");
  EXPECT_EQ(c.bitbucket_api_base, "https://api.bitbucket.org/2.0");
  EXPECT_EQ(c.gitlab_api_base, "https://gitlab.com/api/v4");
  EXPECT_TRUE(cap.lines().empty());
}

// One leading plus and leading zeros are accepted, so "+15" is 15 and "007" is 7. Surrounding
// blanks, any minus sign (even "-0"), exponents, hex and digit separators make the value
// unreadable and leave the default.
TEST_F(ConfigFromEnv, IntegersParseStrictlyPerWidth) {
  // The upper limit follows the width of the field, not its meaning: MIN_CONFIDENCE takes 101 and
  // 255 but refuses 256, and PORT stops at 65535. Out-of-range values are ignored, not clamped.
  // Zero is raised to 1 for REVIEW_SAMPLES and SAMPLE_MIN_AGREEMENT, yet kept for MAX_TURNS and
  // COMPLEXITY_MIN_CYCLOMATIC.
  const std::vector<Case> cases = {
      {{{"MAX_FINDINGS", "+15"}}, [](Config& c) { c.max_findings = 15; }},
      {{{"MAX_FINDINGS", "007"}}, [](Config& c) { c.max_findings = 7; }},
      {{{"MAX_FINDINGS", "15 "}}, [](Config&) {}},
      {{{"MAX_FINDINGS", " 15"}}, [](Config&) {}},
      {{{"MAX_FINDINGS", "-1"}}, [](Config&) {}},
      {{{"MAX_FINDINGS", "-0"}}, [](Config&) {}},
      {{{"MAX_FINDINGS", "1e3"}}, [](Config&) {}},
      {{{"MAX_FINDINGS", "0x10"}}, [](Config&) {}},
      {{{"MAX_FINDINGS", "1_000"}}, [](Config&) {}},
      {{{"MAX_FINDINGS", ""}}, [](Config&) {}},
      {{{"MAX_FINDINGS", "+"}}, [](Config&) {}},
      {{{"MAX_FINDINGS", "++5"}}, [](Config&) {}},
      {{{"MAX_FINDINGS", "\xEF\xBC\x91"}}, [](Config&) {}},  // fullwidth digit one
      {{{"MAX_FINDINGS", "\xFF"}}, [](Config&) {}},
      {{{"PORT", "65535"}}, [](Config& c) { c.port = 65535; }},
      {{{"PORT", "65536"}}, [](Config&) {}},
      {{{"PORT", "0"}}, [](Config& c) { c.port = 0; }},
      {{{"MIN_CONFIDENCE", "255"}}, [](Config& c) { c.min_confidence = 255; }},
      {{{"MIN_CONFIDENCE", "101"}}, [](Config& c) { c.min_confidence = 101; }},
      {{{"MIN_CONFIDENCE", "256"}}, [](Config&) {}},
      {{{"OPENROUTER_MAX_TOKENS", "4294967295"}}, [](Config& c) { c.max_tokens = 4294967295u; }},
      {{{"OPENROUTER_MAX_TOKENS", "4294967296"}}, [](Config&) {}},
      {{{"MAX_DIFF_CHARS", "18446744073709551615"}},
       [](Config& c) { c.max_diff_chars = std::numeric_limits<uint64_t>::max(); }},
      {{{"MAX_DIFF_CHARS", "18446744073709551616"}}, [](Config&) {}},
      {{{"REVIEW_SAMPLES", "0"}}, [](Config& c) { c.review_samples = 1; }},
      {{{"REVIEW_SAMPLES", "3"}}, [](Config& c) { c.review_samples = 3; }},
      {{{"SAMPLE_MIN_AGREEMENT", "0"}}, [](Config& c) { c.sample_min_agreement = 1; }},
      {{{"SAMPLE_MIN_AGREEMENT", "+2"}}, [](Config& c) { c.sample_min_agreement = 2; }},
      {{{"MAX_TURNS", "0"}}, [](Config& c) { c.max_turns = 0; }},
      {{{"COMPLEXITY_MIN_CYCLOMATIC", "0"}}, [](Config& c) { c.complexity_min_cyclomatic = 0; }},
  };
  check(cases);
}

TEST_F(ConfigFromEnv, BooleansAreExactlyTrueOrFalse) {
  // AGENTIC defaults to false and SELF_CRITIQUE to true. Using both shows that a rejected word
  // restores the default instead of counting as false.
  const std::vector<Case> cases = {
      {{{"AGENTIC", "true"}}, [](Config& c) { c.agentic = true; }},
      {{{"AGENTIC", "True"}}, [](Config&) {}},
      {{{"AGENTIC", "1"}}, [](Config&) {}},
      {{{"AGENTIC", "yes"}}, [](Config&) {}},
      {{{"AGENTIC", " true"}}, [](Config&) {}},
      {{{"SELF_CRITIQUE", "no"}}, [](Config&) {}},
      {{{"SELF_CRITIQUE", "FALSE"}}, [](Config&) {}},
      {{{"SELF_CRITIQUE", ""}}, [](Config&) {}},
      {{{"SELF_CRITIQUE", "false"}}, [](Config& c) { c.self_critique = false; }},
      {{{"WALKTHROUGH", "true"}, {"DIAGRAM", "true"}, {"CVE_SCAN", "false"}},
       [](Config& c) {
         c.walkthrough = true;
         c.diagram = true;
         c.cve_scan = false;
       }},
  };
  check(cases);
}

TEST_F(ConfigFromEnv, TextsAliasesAndFixedRoot) {
  // Text is kept untrimmed, and an empty value still counts as set: an empty OPENROUTER_API_KEY
  // hides LLM_API_KEY and the key stays empty. A value that is not UTF-8 counts as unset, so there
  // the alias is used. For the base URL, LLM_BASE_URL wins over OPENROUTER_BASE_URL in the same
  // way.
  const std::vector<Case> cases = {
      {{{"OPENROUTER_MODEL", ""}}, [](Config& c) { c.model.clear(); }},
      {{{"OPENROUTER_MODEL", "\xFF"}}, [](Config&) {}},
      {{{"OPENROUTER_MODEL", " m "}}, [](Config& c) { c.model = " m "; }},
      {{{"GH_TOKEN", ""}}, [](Config&) {}},
      {{{"GH_TOKEN", "ghp"}}, [](Config& c) { c.github_token = "ghp"; }},
      {{{"LLM_API_KEY", "alias-key"}}, [](Config& c) { c.openrouter_api_key = "alias-key"; }},
      {{{"OPENROUTER_API_KEY", ""}, {"LLM_API_KEY", "alias-key"}}, [](Config&) {}},
      {{{"OPENROUTER_API_KEY", "k"}, {"LLM_API_KEY", "alias-key"}},
       [](Config& c) { c.openrouter_api_key = "k"; }},
      {{{"OPENROUTER_API_KEY", "\xFF"}, {"LLM_API_KEY", "alias-key"}},
       [](Config& c) { c.openrouter_api_key = "alias-key"; }},
      {{{"OPENROUTER_BASE_URL", "http://b"}}, [](Config& c) { c.llm_base_url = "http://b"; }},
      {{{"LLM_BASE_URL", ""}, {"OPENROUTER_BASE_URL", "http://b"}},
       [](Config& c) { c.llm_base_url.clear(); }},
      {{{"LLM_BASE_URL", "http://a"}, {"OPENROUTER_BASE_URL", "http://b"}},
       [](Config& c) { c.llm_base_url = "http://a"; }},
      {{{"BITBUCKET_API_BASE", "http://elsewhere"}}, [](Config&) {}},
  };
  check(cases);
}

TEST_F(ConfigFromEnv, ListsReplaceTheirDefaultWhole) {
  using V = std::vector<std::string>;
  const std::vector<Case> cases = {
      {{{"EXCLUDE_GLOBS", " a/** , ,b ,, c "}},
       [](Config& c) {
         c.exclude_globs = {"a/**", "b", "c"};
       }},
      {{{"EXCLUDE_GLOBS", "   "}}, [](Config&) {}},
      {{{"EXCLUDE_GLOBS", ""}}, [](Config&) {}},
      {{{"EXCLUDE_GLOBS", "\xFF"}}, [](Config&) {}},
      {{{"EXCLUDE_GLOBS", ","}}, [](Config& c) { c.exclude_globs.clear(); }},
      {{{"INCLUDE_GLOBS", "src/**,src/**"}},
       [](Config& c) {
         c.include_globs = V{"src/**", "src/**"};
       }},
      // No-break space and ideographic space are Unicode white space too.
      {{{"VENDORED_GLOBS", "\xC2\xA0lib/**\xE3\x80\x80,\tthird/**\n"}},
       [](Config& c) {
         c.vendored_globs = V{"lib/**", "third/**"};
       }},
  };
  check(cases);
}

TEST_F(ConfigFromEnv, ExtraSystemPromptAndRunLog) {
  // Inline text wins over the file unless it is empty; two spaces are enough to win. File text is
  // kept with its blanks and final line feed, and a missing file, a directory or bad UTF-8 leaves
  // the default. The run log value is trimmed first: exactly "-" selects standard output, blank
  // selects no log, and anything else, even "--", is a file path.
  const std::vector<Case> cases = {
      {{{"EXTRA_SYSTEM_PROMPT", "  "}}, [](Config& c) { c.extra_system_prompt = "  "; }},
      {{{"EXTRA_SYSTEM_PROMPT", ""}, {"EXTRA_SYSTEM_PROMPT_FILE", "{dir}/prompt.md"}},
       [](Config& c) { c.extra_system_prompt = "  house rules\n"; }},
      {{{"EXTRA_SYSTEM_PROMPT", "inline"}, {"EXTRA_SYSTEM_PROMPT_FILE", "{dir}/prompt.md"}},
       [](Config& c) { c.extra_system_prompt = "inline"; }},
      {{{"EXTRA_SYSTEM_PROMPT_FILE", "{dir}/missing.md"}}, [](Config&) {}},
      {{{"EXTRA_SYSTEM_PROMPT_FILE", "{dir}/latin1.md"}}, [](Config&) {}},
      {{{"EXTRA_SYSTEM_PROMPT_FILE", "{dir}"}}, [](Config&) {}},
      {{{"EXTRA_SYSTEM_PROMPT_FILE", ""}}, [](Config&) {}},
      {{{"VEXIL_RUN_LOG", " - "}},
       [](Config& c) {
         c.run_log = config::RunLogSink{config::RunLogSink::Kind::Stdout, {}};
       }},
      {{{"VEXIL_RUN_LOG", "   "}}, [](Config&) {}},
      {{{"VEXIL_RUN_LOG", ""}}, [](Config&) {}},
      {{{"VEXIL_RUN_LOG", "\xFF"}}, [](Config&) {}},
      {{{"VEXIL_RUN_LOG", "  /var/log/runs.jsonl\t"}},
       [](Config& c) {
         c.run_log = config::RunLogSink{config::RunLogSink::Kind::File, "/var/log/runs.jsonl"};
       }},
      {{{"VEXIL_RUN_LOG", "--"}},
       [](Config& c) {
         c.run_log = config::RunLogSink{config::RunLogSink::Kind::File, "--"};
       }},
  };
  check(cases);
}

TEST_F(ConfigFromEnv, TemperatureParsesDecimalFloats) {
  const float inf = std::numeric_limits<float>::infinity();
  // Overflow and underflow are accepted results, not errors: "1e50" becomes infinity and "1e-50"
  // becomes 0. "3.4028236e38" lies just past the point where rounding still gives the largest
  // float, so it becomes infinity too. Forms a C parser would take, such as "0x1p3" and "nan(1)",
  // are refused and give 0.2.
  const std::vector<std::pair<std::string, float>> cases = {
      {"abc", 0.2f},
      {"-1.5", -1.5f},
      {"+0.7", 0.7f},
      {"1.", 1.0f},
      {".5", 0.5f},
      {"2E-1", 0.2f},
      {"1e+1", 10.0f},
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e50", inf},
      {"-1e400", -inf},
      {"1e-50", 0.0f},
      {"0e999999999999", 0.0f},
      {"", 0.2f},
      {".", 0.2f},
      {"1e", 0.2f},
      {"e5", 0.2f},
      {"--1", 0.2f},
      {" 1", 0.2f},
      {"1 ", 0.2f},
      {"1,5", 0.2f},
      {"0x1p3", 0.2f},
      {"nan(1)", 0.2f},
      {"infinit", 0.2f},
      {"1.0f", 0.2f},
      {"1e-40", 1e-40f},
      {"3.4028236e38", inf},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Config c = from({{"OPENROUTER_TEMPERATURE", text}});
    // Exact comparison is deliberate: it tells the tiny 1e-40f from 0 and holds for infinities.
    EXPECT_EQ(c.temperature, want);
  }
  // NaN is unequal to everything, itself included, so these texts cannot go in the table above.
  for (const char* text : {"nan", "NaN", "-nan"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::isnan(from({{"OPENROUTER_TEMPERATURE", text}}).temperature));
  }
}

// A value that cannot be read falls back as if unset and says so once, naming the
// variable and the form it wanted, never the value: it may be a secret.
TEST_F(ConfigFromEnv, UnreadableValueWarnsOnceWithoutTheValue) {
  // The second member is the complete log line expected, or empty when the load must be silent. An
  // unreadable OPENROUTER_API_KEY is reported even though its alias supplies a key.
  const std::vector<std::pair<Env, std::string>> cases = {
      {{{"MAX_DIFF_CHARS", "abc"}},
       "WARN ignoring MAX_DIFF_CHARS: expected a whole number from 0 to 18446744073709551615; "
       "using the default 200000"},
      {{{"SELF_CRITIQUE", "yes"}},
       "WARN ignoring SELF_CRITIQUE: expected \"true\" or \"false\"; using the default true"},
      {{{"PORT", "65536"}},
       "WARN ignoring PORT: expected a whole number from 0 to 65535; using the default 8088"},
      {{{"OPENROUTER_TEMPERATURE", "warm"}},
       "WARN ignoring OPENROUTER_TEMPERATURE: expected a decimal number; using the default 0.2"},
      {{{"GH_TOKEN", "ghp-\xFF-secret"}},
       "WARN ignoring GH_TOKEN: expected UTF-8 text; treating it as unset"},
      {{{"OPENROUTER_API_KEY", "sk-\xFF"}, {"LLM_API_KEY", "sk-alias"}},
       "WARN ignoring OPENROUTER_API_KEY: expected UTF-8 text; treating it as unset"},
      // Empty text is how an env file leaves a setting alone; valid values are quiet.
      {{{"MAX_FINDINGS", ""}, {"AGENTIC", ""}, {"OPENROUTER_TEMPERATURE", ""}}, ""},
      {{{"MAX_FINDINGS", "+15"}, {"AGENTIC", "true"}, {"GH_TOKEN", "ghp-secret"}}, ""},
  };
  for (const auto& [env, warning] : cases) {
    SCOPED_TRACE(describe(env));
    platform::log::Capture cap;
    from(env);
    std::vector<std::string> want;
    if (!warning.empty()) want.push_back(warning);
    // Comparing the whole list catches a repeated warning as well as a value that slipped into the
    // text.
    EXPECT_EQ(cap.lines(), want);
  }
}

// The documented table and the record agree: every documented default, set
// explicitly, changes nothing; every documented variable (and alias) is read.
TEST_F(ConfigFromEnv, DocumentedVariablesMatchTheRecord) {
  using config::SpecKind;
  const Config defaults;
  for (const auto& row : config::rows()) {
    SCOPED_TRACE(std::string(row.name));
    std::string name(row.name);
    // Secrets and rows without a default text skip this half; they are only checked for being
    // read.
    if (row.default_text && row.kind != SpecKind::Secret) {
      EXPECT_TRUE(from({{name, std::string(*row.default_text)}}) == defaults);
    }
    std::string other;
    switch (row.kind) {
      case SpecKind::Bool:
        // The replacement has to differ from the default, or the check below could not tell a
        // variable that was read from one that was ignored.
        other = *row.default_text == "true" ? "false" : "true";
        break;
      case SpecKind::Int:
        // Default plus one is always a different number: 8088 becomes 8089. Bool and Int rows must
        // carry a default text, since it is dereferenced here without a test.
        other = std::to_string(std::stoull(std::string(*row.default_text)) + 1);
        break;
      case SpecKind::Float:
        other = "0.5";
        break;
      case SpecKind::Path:
        // This must name a readable file. A path to a missing one can leave the Config at its
        // defaults, as EXTRA_SYSTEM_PROMPT_FILE does, and the check below would fail.
        other = "{dir}/prompt.md";
        break;
      default:
        other = "x";
        break;
    }
    EXPECT_FALSE(from({{name, other}}) == defaults);
    for (std::string_view alias : row.aliases) {
      // The alias is set alone, because the main name would hide it.
      EXPECT_FALSE(from({{std::string(alias), other}}) == defaults);
    }
  }
}

TEST(ConfigEnvReaders, EnvOrAndEnvGlobs) {
  // The explicit list replaces the guard's default extra name, so this variable is cleared now and
  // put back at the end, whatever the lines below set it to.
  test::ScrubbedSettingsEnv scrub({"ZENTRIVO_TEST_VAR"});
  EXPECT_EQ(config::env_or("ZENTRIVO_TEST_VAR", "dflt"), "dflt");
  EXPECT_EQ(config::env_globs("ZENTRIVO_TEST_VAR", {"d"}), std::vector<std::string>{"d"});
  platform::set_env("ZENTRIVO_TEST_VAR", "");
  EXPECT_EQ(config::env_or("ZENTRIVO_TEST_VAR", "dflt"), "");
  platform::set_env("ZENTRIVO_TEST_VAR", " v ");
  EXPECT_EQ(config::env_or("ZENTRIVO_TEST_VAR", "dflt"), " v ");
  platform::set_env("ZENTRIVO_TEST_VAR", "ok\xC3");  // truncated sequence
  EXPECT_EQ(config::env_or("ZENTRIVO_TEST_VAR", "dflt"), "dflt");
  EXPECT_EQ(config::env_globs("ZENTRIVO_TEST_VAR", {"d"}), std::vector<std::string>{"d"});
}

TEST(ConfigEnvReaders, RequireEnvNamesTheVariable) {
  EXPECT_NO_THROW(config::require_env("tok", "GH_TOKEN"));
  // Written out instead of EXPECT_THROW because the message matters: it has to name the variable
  // the user must set.
  try {
    config::require_env("", "OPENROUTER_API_KEY");
    FAIL() << "empty setting accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "Missing required env var: OPENROUTER_API_KEY");
  }
}

}  // namespace
}  // namespace zentrivo
