// Explaining a finding against a temporary checkout with a scripted model.
#include "findings/explain.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "findings/schema.hpp"
#include "review/fake_backend.hpp"
#include "support/git_repo.hpp"

namespace zentrivo::findings {
namespace {

using review::testing::ScriptedBackend;

// Both arguments go in as raw text with no JSON escaping, and the first placeholder is the
// uncertainty, not the verdict. A verdict outside the accepted set, such as `Holds`, therefore
// reaches the parser unchanged, but a quote or backslash in either argument would break the JSON
// itself.
std::string reply(std::string_view verdict, std::string_view uncertainty = "callers unseen") {
  return fmt::format(
      R"({{"claim":"c","evidence":"line 2 dereferences p","affectedBehavior":"crash",)"
      R"("uncertainty":"{}","suggestedVerification":"call f with NULL","verdict":"{}"}})",
      uncertainty, verdict);
}

// Turns a throw into text that can be compared. Just `Error` is caught, so an exception of an
// unrelated type escapes and fails the test, and a call that returns normally gives a marker that
// matches no expected message.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.full();
  }
  return "(no error)";
}

// GoogleTest builds a new fixture for each test, so the scripted answers and the recorded calls
// start afresh, and `complete_calls[0]` is the first prompt of the running test.
class Explain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first line ends in CRLF and the second in LF, so the prompt check can show that the
    // carriage return is dropped when lines are numbered.
    repo_.write("src/a.c", "int f(int *p) {\r\n  return *p;\n}\n");
    repo_.write("gen/out.min.js", "x\n");
    // In UTF-8 the byte E9 opens a three-byte sequence, but a newline follows it here, so this
    // file cannot be decoded.
    repo_.write("latin1.txt", std::string("caf\xE9\n"));
    repo_.commit_all("base");
  }
  ExplainOutput explain(const ExplainInput& in, std::optional<std::string> head = std::nullopt) {
    return explain_finding(config_, backend_, root(), in, head);
  }
  std::string root() const { return repo_.path().string(); }
  test::GitRepo repo_;
  Config config_;
  ScriptedBackend backend_;
};

TEST_F(Explain, EachVerdictComesBackWithTheFindingUnchanged) {
  for (std::string verdict : {"holds", "doesNotHold", "inconclusive"}) {
    // The object sits inside prose and a code fence, so the parser has to find it within the reply
    // before reading it.
    backend_.answer("Here it is:\n```json\n" + reply(verdict) + "\n```\nDone.");
    // The blanks around the body matter: the prompt gets it trimmed, while the finding handed back
    // must keep the leading spaces and the final newline.
    ExplainInput in{"src/a.c", 2, "  Null pointer dereference.\n", "HIGH", std::nullopt};
    auto out = explain(in);
    auto doc = out.serialize();
    EXPECT_EQ(doc["explanation"]["verdict"], verdict);
    // Comparing the compact text rather than single fields also pins the key order and the
    // explicit null for an absent commit.
    EXPECT_EQ(json::compact(doc["finding"]),
              R"({"file":"src/a.c","line":2,"body":"  Null pointer dereference.\n",)"
              R"("severity":"HIGH","originalCommit":null})");
    EXPECT_TRUE(doc["revisionWarning"].is_null());
    EXPECT_TRUE(doc.contains("revisionWarning"));
  }
  // One model call per verdict, three in all. ASSERT stops the test here on a mismatch, before the
  // first call is indexed.
  ASSERT_EQ(backend_.complete_calls.size(), 3u);
  const auto& [system, user] = backend_.complete_calls[0];
  EXPECT_EQ(system, EXPLAIN_SYSTEM_PROMPT);
  // The check above compares the prompt with its own constant, so it would pass after an edit to
  // that constant. The length catches an edit that changes the size, and then this number has to
  // be updated with it.
  EXPECT_EQ(system.size(), 1237u);
  EXPECT_EQ(user,
            "## The finding\nFile: src/a.c\nLine: 2\nSeverity: HIGH\n\nNull pointer dereference."
            "\n\n## The file as it is now\n1: int f(int *p) {\n2:   return *p;\n3: }");
}

TEST_F(Explain, AbsentLineAndSeverityReadNoneAndTheFileIsCutByCharacters) {
  // Written after the commit in SetUp and not committed, so the expected prompt can only come from
  // the file as it stands in the checkout.
  repo_.write("u.txt", "\xC3\xA9\xC3\xA9\xC3\xA9\n");
  // The line number prefix counts towards the limit: three characters of "1: " plus two of the
  // letters make 5, which is 7 bytes. A cut at 5 bytes would leave one letter.
  config_.max_diff_chars = 5;  // "1: éé" — the cut falls inside the line
  backend_.answer(reply("inconclusive"));
  explain({"u.txt", std::nullopt, "b", std::nullopt, std::nullopt});
  EXPECT_EQ(backend_.complete_calls[0].second,
            "## The finding\nFile: u.txt\nLine: (none)\nSeverity: (none)\n\nb\n\n"
            "## The file as it is now\n1: \xC3\xA9\xC3\xA9");
}

TEST_F(Explain, RevisionWarningOnlyWhenBothCommitsAreKnownAndDiffer) {
  EXPECT_EQ(explain_revision_warning("abc123", "abc123"), std::nullopt);
  EXPECT_EQ(explain_revision_warning("abc123", std::nullopt), std::nullopt);
  EXPECT_EQ(explain_revision_warning(std::nullopt, "abc123"), std::nullopt);
  // The shorter commit is a prefix of the longer one and still counts as different, since the two
  // are compared as whole strings. Both are quoted at full length.
  EXPECT_EQ(explain_revision_warning("abc1234567", "abc1"),
            "This finding was written against abc1234567; the code read here is abc1. Its line "
            "number refers to abc1234567 and may not point at the same code now.");

  backend_.answer(reply("holds"));
  // The last field of the input is the commit the finding was written against, and the second
  // argument is the one being read now. The explanation is still returned alongside the warning.
  auto out = explain({"src/a.c", 2, "b", std::nullopt, "old"}, "new");
  EXPECT_EQ(out.revision_warning, explain_revision_warning("old", "new"));
  EXPECT_EQ(out.explanation.verdict, ExplanationVerdict::Holds);
}

TEST_F(Explain, PathsItMayNotReadFailWithTheRefusalAndAskNoModel) {
  // Puts a file outside the repository root, so the refusal below concerns where the path leads
  // and not a missing file.
  repo_.write("../outside.c", "secret\n");
  struct Case {
    std::string file, message;
  };
  // Each refusal is compared in full, so a path turned down for another reason than the one listed
  // fails too. `src` exists but is a directory.
  for (const Case& c : {
           Case{"../outside.c",
                "`../outside.c` must be a path inside the repository, relative to its root."},
           Case{"/etc/passwd",
                "`/etc/passwd` must be a path inside the repository, relative to its root."},
           Case{"gen/out.min.js",
                "`gen/out.min.js` is excluded by this repository's review file filters, so it "
                "was not read."},
           Case{"src", "`src` is not a regular file."},
       }) {
    EXPECT_EQ(message_of([&] {
                explain({c.file, 1, "b", std::nullopt, std::nullopt});
              }),
              c.message);
  }
  // Just the opening words are compared, because the path that follows depends on the temporary
  // checkout.
  EXPECT_TRUE(message_of([&] {
                explain({"missing.c", 1, "b", std::nullopt, std::nullopt});
              }).starts_with("no file at "));
  // The path passes the earlier checks and fails on its content, and the error names the full path
  // on disk.
  EXPECT_TRUE(message_of([&] {
                explain({"latin1.txt", 1, "b", std::nullopt, std::nullopt});
              }).starts_with("reading " + (repo_.path() / "latin1.txt").string() + ": "));
  // Checked after all six paths, so none of them may have reached the model before being refused.
  EXPECT_TRUE(backend_.complete_calls.empty());
}

TEST_F(Explain, ModelFailuresEndTheCallWithOneError) {
  backend_.fail_completion(Error("HTTP 500"));
  EXPECT_EQ(message_of([&] {
              explain({"src/a.c", 1, "b", std::nullopt, std::nullopt});
            }),
            "explaining the finding: HTTP 500");
  // Queued after the first call has already thrown, so each call meets one scripted outcome. With
  // no brace in the reply there is nothing to parse, and the message quotes the reply.
  backend_.answer("I could not decide.");
  EXPECT_EQ(message_of([&] {
              explain({"src/a.c", 1, "b", std::nullopt, std::nullopt});
            }),
            "explanation response contained no JSON object: I could not decide.");
}

TEST(ParseExplanation, RepliesThatDoNotReadFail) {
  struct Case {
    std::string reply, starts;
  };
  // Braces in the wrong order count as no object, while two whole objects in one reply are an
  // error rather than a choice of the first or last. Several cases share the same prefix, so their
  // separate causes are pinned after the loop.
  for (const Case& c : {
           Case{"} backwards {", "explanation response contained no JSON object: } backwards {"},
           Case{"", "explanation response contained no JSON object: "},
           Case{reply("holds") + "\n" + reply("holds"),
                "parsing the explanation: {\"claim\":\"c\""},
           Case{reply("Holds"), "parsing the explanation: "},
           Case{R"({"claim":"c","evidence":"e"})", "parsing the explanation: "},
           Case{R"({"claim":"c","claim":"d","evidence":"e","verdict":"holds"})",
                "parsing the explanation: "},
           Case{R"({"claim":null,"evidence":"e","verdict":"holds"})", "parsing the explanation: "},
       }) {
    EXPECT_TRUE(message_of([&] { parse_explanation(c.reply); }).starts_with(c.starts)) << c.reply;
  }
  EXPECT_NE(message_of([&] { parse_explanation(reply("Holds")); })
                .find("unknown variant `Holds`, expected one of `holds`, `doesNotHold`, "
                      "`inconclusive`"),
            std::string::npos);
  EXPECT_NE(message_of([&] {
              parse_explanation(R"({"claim":"c","evidence":"e"})");
            }).find("missing field `verdict`"),
            std::string::npos);
  // A repeated key is refused even though both values are valid strings, since keeping either one
  // would silently drop the other.
  EXPECT_NE(message_of([&] {
              parse_explanation(R"({"claim":"c","claim":"d","evidence":"e","verdict":"holds"})");
            }).find("duplicate field `claim`"),
            std::string::npos);
}

TEST(ParseExplanation, EmptyUncertaintyIsReplacedAndNothingElseIsTouched) {
  // An uncertainty of blanks alone counts as empty and is replaced, yet the equally blank affected
  // behaviour is kept as it came. The absent suggested verification becomes an empty string, and
  // the unknown key is skipped.
  auto e = parse_explanation(
      R"({"claim":"c","evidence":"e","affectedBehavior":"  ","uncertainty":" \n","verdict":"doesNotHold","extra":[1]})");
  EXPECT_EQ(e.affected_behavior, "  ");
  EXPECT_EQ(e.suggested_verification, "");
  EXPECT_EQ(e.uncertainty,
            "The model did not state its uncertainty. Treat this explanation as less reliable "
            "than one that did.");
  EXPECT_EQ(e.verdict, ExplanationVerdict::DoesNotHold);
}

TEST(ExplainInputReading, AcceptsTheFiveKeysAndSkipsOthers) {
  auto in = ExplainInput::deserialize(R"( {"file":"a.c","body":"b","confidence":{"x":[1]}} )");
  EXPECT_EQ(in.file, "a.c");
  EXPECT_EQ(in.line, std::nullopt);
  EXPECT_EQ(in.severity, std::nullopt);
  // Keys absent from the input come back as explicit nulls, so the output has all five whatever
  // was given.
  EXPECT_EQ(json::compact(in.serialize()),
            R"({"file":"a.c","line":null,"body":"b","severity":null,"originalCommit":null})");
  // This line number is 2^64 - 1, the largest unsigned 64-bit value. Passing it through a signed
  // integer or a double would change it. A null severity reads the same as an absent one.
  auto full = ExplainInput::deserialize(
      R"({"file":"a.c","line":18446744073709551615,"body":"b","severity":null,"originalCommit":"c1"})");
  EXPECT_EQ(full.line, 18446744073709551615ull);
  EXPECT_EQ(full.original_commit, "c1");
}

// get-findings names a finding's file `path`: it stands in for a missing `file`.
TEST(ExplainInputReading, PathStandsInForAMissingFile) {
  struct Case {
    std::string text, file;
  };
  // `file` wins even when `path` comes first in the text, and a null `path` does no harm beside
  // it.
  for (const Case& c : {
           Case{R"({"path":"src/a.py","line":4,"body":"b","state":"active"})", "src/a.py"},
           Case{R"({"path":"p.c","file":"f.c","body":"b"})", "f.c"},
           Case{R"({"file":"f.c","path":null,"body":"b"})", "f.c"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExplainInput::deserialize(c.text).file, c.file);
  }
  // A `path` that is not a string cannot stand in, and the error then names `file`, the field
  // still lacking.
  EXPECT_NE(message_of([] {
              ExplainInput::deserialize(R"({"path":3,"body":"b"})");
            }).find("missing field `file`"),
            std::string::npos);
}

TEST(ExplainInputReading, AnArrayGivesTheFiveValuesInFieldOrder) {
  auto in = ExplainInput::deserialize(R"( ["a.c", 7, "b", null, "c1"] )");
  EXPECT_EQ(json::compact(in.serialize()),
            R"({"file":"a.c","line":7,"body":"b","severity":null,"originalCommit":"c1"})");
  // `from_value` starts from parsed JSON instead of text and must map the positions in the same
  // way.
  EXPECT_EQ(json::compact(
                ExplainInput::from_value(json::Sorted::array({"a.c", nullptr, "b", "LOW", nullptr}))
                    .serialize()),
            R"({"file":"a.c","line":null,"body":"b","severity":"LOW","originalCommit":null})");
}

TEST(ExplainInputReading, MalformedFindingsFailWithTheReadersText) {
  struct Case {
    std::string text, contains;
  };
  // The array form needs all five values: four fail even though the one left out may be null, and
  // a sixth is reported as trailing characters. The object form may omit the nullable keys, but
  // not `file` or `body`.
  for (const Case& c : {
           Case{"[\"a.c\"]", "expected struct ExplainInput"},
           Case{R"(["a.c", null, "b", null])",
                "invalid length 4, expected struct ExplainInput with 5 elements"},
           Case{R"(["a.c", null, "b", null, null, 1])", "trailing characters"},
           Case{R"(["a.c", -1, "b", null, null])", "invalid value: integer `-1`"},
           Case{R"([null, null, "b", null, null])", "invalid type: null, expected a string"},
           Case{"null", "invalid type: null, expected struct ExplainInput"},
           Case{"fix the null check", "expected"},
           Case{R"({"file":"a.c","line":-1,"body":"b"})", "invalid value: integer `-1`"},
           Case{R"({"file":"a.c","line":1.5,"body":"b"})", "invalid type: floating point"},
           Case{R"({"file":"a.c","file":"b.c","body":"b"})", "duplicate field `file`"},
           Case{R"({"file":"a.c"})", "missing field `body`"},
           Case{R"({"body":"b"})", "missing field `file`"},
           Case{R"({"file":"a.c","body":"b"} {})", "trailing characters"},
           Case{R"({"file":3,"body":"b"})", "invalid type: integer `3`, expected a string"},
       }) {
    // The call is repeated in the streamed part to show the actual message, which GoogleTest
    // evaluates only when the check fails.
    EXPECT_NE(message_of([&] { ExplainInput::deserialize(c.text); }).find(c.contains),
              std::string::npos)
        << c.text << " -> " << message_of([&] { ExplainInput::deserialize(c.text); });
  }
}

TEST(ExplainSchema, NullableFieldsAreNotRequired) {
  auto doc = explain_output_root_schema();
  EXPECT_EQ(doc["title"], "ExplainOutput");
  // JSON arrays compare in order, so this pins the order of the names as well as the absence of
  // the nullable revision warning.
  EXPECT_EQ(doc["required"], json::Sorted({"finding", "explanation"}));
  EXPECT_EQ(doc["$defs"]["ExplainInput"]["required"], json::Sorted({"file", "body"}));
  // One entry per verdict, so adding or removing a verdict has to change this count.
  EXPECT_EQ(doc["$defs"]["ExplanationVerdict"]["oneOf"].size(), 3u);
  EXPECT_EQ(doc["$defs"]["Explanation"]["properties"]["verdict"]["$ref"],
            "#/$defs/ExplanationVerdict");
}

}  // namespace
}  // namespace zentrivo::findings
