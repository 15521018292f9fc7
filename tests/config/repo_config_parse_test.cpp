/*
 * Feeds TOML texts to RepoConfig::parse and pins down what comes back: the record's compact JSON
 * for a text that reads, fragments of the Error message for one that must be refused. A table of
 * ParseCase values drives one parameterized test body, which picks its branch by whether json is
 * filled. The tests after it look closer at the messages: the excerpt with its caret, the masking
 * of control characters and the cutting of long lines. The last test ties repo_rows to the JSON
 * schema.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/repo_config.hpp"
#include "config/settings_table.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace zentrivo {
namespace {

// The outcome is told by json alone: even an empty file reads as `{}`, so an empty json is free to
// stand for a refusal. With json filled, error_has is not looked at; with both empty, a refusal
// would pass whatever its message.
struct ParseCase {
  // Becomes the last part of the test's name through the lambda that ends the suite, so it has to
  // be unique in the table and made of letters, digits and underscores.
  const char* name;
  std::string toml;
  // Compact JSON form when the file reads; empty when it must be rejected.
  std::string json;
  // Texts the rejection message must hold (what, where, which key).
  std::vector<std::string> error_has;
};

// The runner lists a case by its name, not by its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class RepoConfigParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RepoConfigParse, Outcome) {
  const ParseCase& c = GetParam();
  if (!c.json.empty()) {
    // Declared outside the macro, because ASSERT_NO_THROW runs its statement in a block of its
    // own. The assertion is fatal, so a text wrongly refused ends the case before the comparison.
    RepoConfig rc;
    ASSERT_NO_THROW(rc = RepoConfig::parse(c.toml));
    EXPECT_EQ(json::compact(rc.to_json()), c.json);
    return;
  }
  try {
    RepoConfig::parse(c.toml);
    // Reached when parse returned normally. An exception of a type other than Error is not caught
    // below and fails the case too.
    FAIL() << "accepted";
  } catch (const Error& e) {
    for (const auto& want : c.error_has) {
      // Not fatal, so one run lists each missing text together with the whole message.
      EXPECT_NE(e.message().find(want), std::string::npos) << "missing: " << want << "\nin:\n"
                                                           << e.message();
    }
  }
}

// The key and ` = ` take 16 columns, so the brackets start at column 17. With 32 levels allowed,
// columns 17 to 48 pass and the 33rd bracket, at column 49, is the place the deep_array case
// expects in the message.
const std::string kDeepArray = "include_globs = " + std::string(40, '[') + std::string(40, ']');
// A dotted key of 100,001 parts, each but the last opening a table inside the one before. A reader
// that recursed once per part without a limit could run out of stack before it reported anything.
const std::string kDeepDotted = [] {
  std::string s = "a";
  for (int i = 0; i < 100000; ++i) s += ".a";
  return s + " = 1\n";
}();
// The same 100,001 parts as a table header, which is a separate way to nest. The
// dots_in_strings_are_text case holds the other side: 200 dots in a string and 99 in a comment are
// no nesting.
const std::string kDeepHeader = [] {
  std::string s = "[a";
  for (int i = 0; i < 100000; ++i) s += ".a";
  return s + "]\n";
}();

INSTANTIATE_TEST_SUITE_P(
    Texts, RepoConfigParse,
    ::testing::Values(
        ParseCase{"empty", "", "{}", {}},
        ParseCase{"comments_only", "# nothing here\n\n   # still nothing\n", "{}", {}},
        ParseCase{"empty_values_are_present",
                  "model = \"\"\ninclude_globs = []\n",
                  R"({"model":"","include_globs":[]})",
                  {}},
        ParseCase{"table_order_not_file_order",
                  "cve_scan = false\nmax_findings = 3\n",
                  R"({"max_findings":3,"cve_scan":false})",
                  {}},
        ParseCase{"text_kept_untrimmed",
                  "instructions = \"  be strict  \\n\"\n",
                  R"({"instructions":"  be strict  \n"})",
                  {}},
        ParseCase{"every_key",
                  R"(model = "m"
model_explore = "e"
include_globs = ["src/**"]
exclude_globs = ["a", "b"]
vendored = ['third/**']
min_confidence = 255
max_findings = 0
self_critique = false
agentic = true
file_bundling = false
ci_status = false
cve_scan = false
reanchor_findings = false
suggestions = false
pr_body = false
pr_body_max_chars = 9223372036854775807
change_intent_max_chars = 7
grep_context = false
instructions = """
multi
line"""
describe_instructions = 'lit'
)",
                  R"({"model":"m","model_explore":"e","include_globs":["src/**"],)"
                  R"("exclude_globs":["a","b"],"vendored":["third/**"],"min_confidence":255,)"
                  R"("max_findings":0,"self_critique":false,"agentic":true,)"
                  R"("file_bundling":false,"ci_status":false,"cve_scan":false,)"
                  R"("reanchor_findings":false,"suggestions":false,"pr_body":false,)"
                  R"("pr_body_max_chars":9223372036854775807,"change_intent_max_chars":7,)"
                  R"("grep_context":false,"instructions":"multi\nline",)"
                  R"("describe_instructions":"lit"})",
                  {}},
        ParseCase{"crlf_and_bom",
                  "\xEF\xBB\xBFmodel = \"x\"\r\nagentic = true\r\n",
                  R"({"model":"x","agentic":true})",
                  {}},
        ParseCase{"u8_over_range",
                  "min_confidence = 256\n",
                  "",
                  {"line 1, column 18", "`256`", "8-bit", "`min_confidence`"}},
        ParseCase{"u8_negative", "min_confidence = -1\n", "", {"`-1`", "`min_confidence`"}},
        ParseCase{"u64_negative", "max_findings = -5\n", "", {"`-5`", "64-bit", "`max_findings`"}},
        ParseCase{"float_for_count",
                  "max_findings = 10.0\n",
                  "",
                  {"found float `10`", "expected an integer", "`max_findings`", "column 16"}},
        ParseCase{"quoted_number",
                  "max_findings = \"10\"\n",
                  "",
                  {"found string \"10\"", "`max_findings`"}},
        ParseCase{"string_for_flag",
                  "agentic = \"true\"\n",
                  "",
                  {"found string \"true\"", "expected a boolean", "`agentic`"}},
        ParseCase{"date_for_flag", "pr_body = 1979-05-27\n", "", {"found a date", "`pr_body`"}},
        ParseCase{"integer_for_text", "model = 4\n", "", {"expected a string", "`model`"}},
        ParseCase{"string_for_list", "vendored = \"x/**\"\n", "", {"an array of strings"}},
        ParseCase{"non_string_element",
                  "include_globs = [\"a\", 1]\n",
                  "",
                  {"line 1, column 23", "found integer `1`", "an element of key `include_globs`"}},
        ParseCase{"key_case_matters",
                  "Model = \"x\"\n",
                  "",
                  {"unknown field `Model`", "expected one of `model`, `model_explore`,",
                   "`instructions`, `describe_instructions`", "line 1, column 1"}},
        ParseCase{
            "table_header", "[review]\nmodel = \"x\"\n", "", {"unknown field `review`", "line 1"}},
        ParseCase{"array_of_tables", "[[rules]]\nx = 1\n", "", {"unknown field `rules`"}},
        ParseCase{"dotted_key", "review.model = \"x\"\n", "", {"unknown field `review`"}},
        ParseCase{"dotted_key_on_a_listed_name",
                  "model.name = \"x\"\n",
                  "",
                  {"found a table", "`model`"}},
        ParseCase{"one_bad_key_spoils_the_file",
                  "model = \"x\"\nagentic = true\nbogus = 1\n",
                  "",
                  {"unknown field `bogus`", "line 3"}},
        ParseCase{"first_fault_by_key_order",
                  "zz_unknown = 1\nagentic = \"yes\"\n",
                  "",
                  {"`agentic`", "line 2"}},
        ParseCase{"duplicate_key", "model = \"a\"\nmodel = \"b\"\n", "", {"line 2", "model"}},
        ParseCase{"syntax_error", "model = \n", "", {"line 1"}},
        ParseCase{"above_i64", "max_findings = 18446744073709551615\n", "", {"64 bits"}},
        ParseCase{"invalid_utf8_inside", "model = \"a\xFF\"\n", "", {"utf-8", "line 1"}},
        // Latin-1 letters where a key or white space is expected (a byte-order mark
        // saved twice as UTF-8) are refused, not taken as white space.
        ParseCase{"latin1_letters_before_a_key",
                  "\xC3\xAF\xC2\xBB\xC2\xBFmodel = \"x\"\r\nagentic = true\r\n",
                  "",
                  {"line 1", "column 1"}},
        // Non-ASCII characters where TOML has only ASCII are refused before the
        // TOML reader sees them (it misreads some of them as white space).
        ParseCase{
            "latin1_after_a_value", "max_findings = 1 \xC2\xA1\n", "", {"U+00A1", "column 18"}},
        ParseCase{"cjk_comma_between_entries",
                  "model = \"x\"\xE3\x80\x81 agentic = true\n",
                  "",
                  {"U+3001", "line 1, column 12"}},
        ParseCase{"in_a_table_header", "[\xD0\x9F]\n", "", {"U+041F", "column 2"}},
        // A quote glued to a bare word opens no string: the TOML reader reads on
        // through it as part of the word.
        ParseCase{"quote_glued_to_a_sign", "model = +\"\xC3\x83(\"\n", "", {"U+00C3", "column 11"}},
        ParseCase{"quote_glued_to_a_number",
                  "max_findings = 1'\xE3\x80\x81'\n",
                  "",
                  {"U+3001", "column 18"}},
        ParseCase{"bracket_and_quote_glued_to_a_number",
                  "max_findings = 18&6744073[\"ex\xD0\x9F\"\n",
                  "",
                  {"U+041F", "column 30"}},
        ParseCase{"quote_after_a_date_and_a_space",
                  "x = 1979-05-27 07\"\xC3\xA9\"\n",
                  "",
                  {"U+00E9", "column 19"}},
        // After a date, a space and a digit the reader takes the next character into
        // the word whatever it is, so a '#' or a line end there opens no comment.
        ParseCase{"comment_sign_after_a_one_digit_hour",
                  "x = 1979-05-27 0#\xC3\x83\xC2\xA9\"\n",
                  "",
                  {"hour", "line 1, column 17"}},
        ParseCase{"line_end_after_a_one_digit_hour_of_an_underscored_date",
                  "x = 19_79-05-27 0\n\xC2\xA1\n",
                  "",
                  {"hour", "line 1, column 18"}},
        ParseCase{"date_time_with_a_space_and_a_date_before_a_comment",
                  "# \xC2\xA1\nx = 1979-05-27 07:32:00 # \xC2\xA1\ny = 1979-05-27 # \xC2\xA1\n",
                  "",
                  {"unknown field `x`"}},
        ParseCase{"strings_right_after_brackets_and_commas",
                  "include_globs=[\"\xC2\xA1\",'\xD0\x9F']\n",
                  "{\"include_globs\":[\"\xC2\xA1\",\"\xD0\x9F\"]}",
                  {}},
        ParseCase{"escape_of_a_letter",
                  "instructions = \"\"\"\\\xC3\xA9\"\"\"\n",
                  "",
                  {"U+00E9", "escape", "column 20"}},
        ParseCase{"letter_after_a_backslash_and_space",
                  "instructions = \"\"\"\\ \xC3\xA9\"\"\"\n",
                  "",
                  {"U+00E9", "column 21"}},
        ParseCase{
            "letters_in_strings_and_comments",
            "# \xC2\xA1 \xE3\x80\x81\nmodel = \"\xC2\xA1\xD0\x9F\xE3\x80\x81\" # \xEF\xBB\xBE\n"
            "instructions = '''\xC2\xA1\n\xD0\x9F'''\n",
            "{\"model\":\"\xC2\xA1\xD0\x9F\xE3\x80\x81\",\"instructions\":\"\xC2\xA1\\n\xD0\x9F\"}",
            {}},
        // A line-ending backslash trims up to the next character; a Cyrillic or CJK
        // one there is kept as written, and a fault after it is placed in the file.
        ParseCase{
            "cyrillic_after_a_line_ending_backslash",
            "instructions = \"\"\"\\\n  \xD0\x9F\xD1\x80\xD0\xBE\\  \r\n\n\t\xE3\x80\x81!\"\"\"\n",
            "{\"instructions\":\"\xD0\x9F\xD1\x80\xD0\xBE\xE3\x80\x81!\"}",
            {}},
        ParseCase{"fault_after_a_kept_letter",
                  "instructions = \"\"\"\\\n  \xD0\x9Fx\\q\"\"\"\n",
                  "",
                  {"line 2, column 6"}},
        // TOML 1.1: the escapes \e and \xHH, and inline tables over several lines
        // (refused here by their key only).
        ParseCase{"escapes_of_toml_1_1",
                  "model = \"\\e[1m\\x41\\xe9\"\ninstructions = \"\"\"\\xC3\\e\"\"\"\n",
                  "{\"model\":\"\\u001b[1mA\xC3\xA9\",\"instructions\":\"\xC3\x83\\u001b\"}",
                  {}},
        ParseCase{"escape_x_takes_two_hex_digits", "model = \"\\x4\"\n", "", {"line 1"}},
        ParseCase{"multiline_inline_table",
                  "x = {a = 1,\n b = 2,\n}\n",
                  "",
                  {"unknown field `x`", "line 1"}},
        ParseCase{"quote_glued_to_a_sign_after_a_multiline_inline_table",
                  "x = [{\na = 1}, +\"\xC3\x83(\"]\n",
                  "",
                  {"U+00C3", "line 2, column 11"}},
        ParseCase{"deep_array", kDeepArray, "", {"nesting deeper than 32 levels", "column 49"}},
        ParseCase{"deep_dotted_key", kDeepDotted, "", {"nesting deeper than 32 levels"}},
        ParseCase{"deep_table_header", kDeepHeader, "", {"nesting deeper than 32 levels"}},
        ParseCase{
            "dots_in_strings_are_text",
            "instructions = \"" + std::string(200, '.') + "\"\n# " + std::string(99, '.') + "\n",
            R"({"instructions":")" + std::string(200, '.') + R"("})",
            {}},
        ParseCase{"too_large",
                  "instructions = \"" + std::string(config::MAX_FILE_BYTES, 'x') + "\"\n",
                  "",
                  {"byte limit"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole message is compared, so its spacing counts. Before the value stand two spaces,
// `agentic` and ` = `, 2 + 7 + 3 = 12 characters, hence column 13. The caret line has one space
// after the bar and then the same 12, and five carets cover the value with its quotes.
TEST(RepoConfigParseMessage, ShowsTheOffendingLineWithACaret) {
  try {
    RepoConfig::parse("model = \"x\"\n  agentic = \"yes\"\n");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "TOML parse error at line 2, column 13\n"
              "  |\n"
              "2 |   agentic = \"yes\"\n"
              "  |             ^^^^^\n"
              "invalid type: found string \"yes\", expected a boolean for key `agentic`");
  }
}

TEST(RepoConfigParseMessage, ControlCharactersInTheFileAreNotEchoed) {
  try {
    RepoConfig::parse("\"a\\u001b[31m\" = 1\n");
    FAIL();
  } catch (const Error& e) {
    // A message that left the key out would pass this check alone. The next one shows that the key
    // is still printed, with U+FFFD in place of the control character and `[31m` kept as plain
    // text.
    EXPECT_EQ(e.message().find('\x1b'), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("unknown field `a\xEF\xBF\xBD[31m`"), std::string::npos);
  }
}

TEST(RepoConfigParseMessage, LongLinesAreShownAroundTheColumn) {
  // The opening takes 16 columns, the letters 5000 and the closing quote one, so after a space the
  // stray `nope` starts at column 5019.
  std::string line = "instructions = \"" + std::string(5000, 'y') + "\" nope\n";
  try {
    RepoConfig::parse(line);
    FAIL();
  } catch (const Error& e) {
    // Under 600 bytes the message cannot hold the 5000 letters; the ellipsis shows that the line
    // was cut.
    EXPECT_LT(e.message().size(), 600u);
    EXPECT_NE(e.message().find("…"), std::string::npos);
  }
}

// The rows have to stand in the order in which to_json writes a record. Three places are probed
// here, the first, the fifth (index 4) and the last; the every_key case spells out the full
// sequence of 20.
TEST(RepoConfigKeys, MatchTheJsonOrderOfAFullRecord) {
  const auto rows = config::repo_rows();
  EXPECT_EQ(rows.front()->repo_key, "model");
  EXPECT_EQ(rows[4]->repo_key, "vendored");
  EXPECT_EQ(rows.back()->repo_key, "describe_instructions");
  auto props = RepoConfig::json_schema()["properties"];
  // A key added to the schema has to raise this count. The loop then looks up each row by name and
  // prints the key of one that has no property.
  EXPECT_EQ(props.size(), 20u);
  for (const auto* row : rows)
    EXPECT_TRUE(props.contains(std::string(row->repo_key))) << row->repo_key;
}

}  // namespace
}  // namespace zentrivo
