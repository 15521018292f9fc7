/*
 * Checks the settings table from several sides. The printed Markdown and JSON are compared byte
 * for byte with golden files, first as the functions return them and then as the binary prints
 * them under bad settings. The JSON is also read back as data, and documented defaults are parsed
 * and compared with a default-built Config. A new row needs both goldens and the counts of 65 and
 * 63 updated.
 */
#include "config/settings_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <type_traits>
#include <variant>

#include "config/config.hpp"
#include "core/json.hpp"
#include "support/run_binary.hpp"
#include "test_paths.hpp"

namespace zentrivo::config {
namespace {

std::string golden(const char* name) {
  // Binary mode keeps line ends as stored, so the comparison is of exact bytes. A file that does
  // not open is recorded as a failure and then reads as an empty string.
  std::ifstream in(std::string(ZENTRIVO_TESTDATA) + "/config/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The goldens hold exactly what the two flags print on standard output.
TEST(ConfigSpec, DocsTableMatchesGolden) {
  std::string docs = docs_table();
  EXPECT_EQ(docs, golden("config-docs.md"));
  // Two more line ends than the 63 variables counted in the JSON test, so both numbers move
  // together when a row is added.
  EXPECT_EQ(std::count(docs.begin(), docs.end(), '\n'), 65);
  EXPECT_EQ(docs.back(), '\n');
}

TEST(ConfigSpec, SettingsJsonMatchesGolden) {
  std::string text = settings_json();
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  // The function returns its text without a final line end, while the golden holds the one the
  // flag prints.
  EXPECT_EQ(text + "\n", golden("config.json"));
}

// The printed documentation is the static table, whatever the settings in force:
// defaults overridden, malformed or non-UTF-8 values change nothing.
TEST(ConfigSpec, BinaryPrintsTheSameWhateverTheSettings) {
  test::BinaryOptions opts;
  opts.env = {{"GH_API_BASE", "http://ghe.example"},
              {"OPENROUTER_TEMPERATURE", "abc"},
              {"PORT", "\xFF"},
              {"COMMENT_MARKER", "bot"},
              {"EXCLUDE_GLOBS", ","},
              {"EXTRA_SYSTEM_PROMPT_FILE", "/nonexistent/prompt.md"}};
  const std::pair<const char*, const char*> cases[] = {{"--config-docs", "config-docs.md"},
                                                       {"--config-json", "config.json"}};
  for (const auto& [flag, file] : cases) {
    SCOPED_TRACE(flag);
    // Status 0 and an empty standard error show that none of the bad values above is reported or
    // stops the run when a documentation flag is given.
    auto run = test::run_zentrivo({flag}, opts);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == golden(file));
    EXPECT_EQ(run.err, "");
  }
}

// Spot checks read the JSON as data, so a wrong golden cannot hide them.
TEST(ConfigSpec, JsonEntriesCarryKindTypesAndSecrecy) {
  auto doc = json::Sorted::parse(settings_json());
  ASSERT_EQ(doc.size(), 1u);
  const auto& vars = doc.at("vars");
  ASSERT_EQ(vars.size(), 63u);
  auto find = [&](const std::string& env) {
    for (const auto& v : vars) {
      if (v.at("env") == env) return v;
    }
    // ADD_FAILURE does not return, unlike FAIL, whose bare return would not compile in a lambda
    // that yields a value.
    ADD_FAILURE() << env;
    return json::Sorted();
  };
  auto key = find("OPENROUTER_API_KEY");
  EXPECT_EQ(key.at("aliases"), json::Sorted::array({"LLM_API_KEY"}));
  EXPECT_EQ(key.at("secret"), true);
  EXPECT_TRUE(key.at("default").is_null());
  EXPECT_EQ(key.at("kind"), "Secret");
  EXPECT_EQ(key.at("ts"), "string");
  EXPECT_EQ(key.at("py"), "str");
  auto ex = find("EXCLUDE_GLOBS");
  EXPECT_EQ(ex.at("kind"), "Globs");
  EXPECT_EQ(ex.at("ts"), "string[]");
  EXPECT_EQ(ex.at("py"), "List[str]");
  EXPECT_TRUE(ex.at("default").is_null());
  auto temp = find("OPENROUTER_TEMPERATURE");
  EXPECT_EQ(temp.at("kind"), "Float");
  EXPECT_EQ(temp.at("ts"), "number");
  EXPECT_EQ(temp.at("py"), "float");
  // Defaults are documented as text, so this is the string `0.2` even though the setting's type is
  // a number.
  EXPECT_EQ(temp.at("default"), "0.2");
  auto body = find("PR_BODY_MAX_CHARS");
  EXPECT_EQ(body.at("camel"), "prBodyMaxChars");
  EXPECT_EQ(body.at("snake"), "pr_body_max_chars");
  EXPECT_EQ(find("COMMENT_MARKER").at("default"), "\xF0\x9F\xA4\x96 quorbel");
  for (const auto& v : vars) {
    EXPECT_EQ(v.at("secret"), v.at("kind") == "Secret");
    if (v.at("secret") == true) {
      EXPECT_TRUE(v.at("default").is_null());
    }
  }
}

// A row's documented default is what the record starts from; a row documented
// without one starts empty, except the exclude list, whose built-in globs setting
// the variable replaces.
TEST(ConfigSpec, EveryRowsDefaultIsWhatADefaultBuiltConfigHolds) {
  const Config defaults;
  for (const SettingRow& row : rows()) {
    SCOPED_TRACE(std::string(row.name));
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(defaults.*member)>;
          if (row.default_text) {
            Config got;
            // Clears the field that default construction filled, so the comparison can succeed
            // only through what parse_setting writes. For OPENROUTER_TEMPERATURE, the text `0.2`
            // must give back exactly the value that defaults holds.
            got.*member = T{};
            EXPECT_TRUE(config::parse_setting(row, *row.default_text, got));
            EXPECT_TRUE(got.*member == defaults.*member);
          } else if (row.name == "EXCLUDE_GLOBS") {
            EXPECT_TRUE(defaults.exclude_globs == config::DEFAULT_EXCLUDE_GLOBS);
          } else {
            EXPECT_TRUE(defaults.*member == T{});
          }
        },
        row.member);
  }
}

// Underscores vanish and the next character is raised, a doubled one counting once. In `X_9Y` the
// digit takes that turn and has no upper case, so `Y` is lowered: `x9y`.
TEST(ConfigSpec, CamelCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"PR_BODY_MAX_CHARS", "prBodyMaxChars"},
      {"MAX_DIFF_CHARS", "maxDiffChars"},
      {"AGENTIC", "agentic"},
      {"GH_API_BASE", "ghApiBase"},
      {"A__B", "aB"},
      {"X_9Y", "x9y"},
      {"TRAILING_", "trailing"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(camel_case_env(in), want);
  }
}

}  // namespace
}  // namespace zentrivo::config
