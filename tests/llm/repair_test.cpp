// Turning model text into a review: extraction, failure descriptions, the one
// repair call and the salvage of a cut-off reply, with scripted repair replies.
#include <gtest/gtest.h>

#include "llm/chat.hpp"
#include "platform/log.hpp"

namespace zentrivo::llm {
namespace {

// A repair call that answers from a script and records what it was asked.
struct ScriptedRepair {
  // Each entry answers the call at the same position. The entries are functions rather than values
  // so that a script can throw as well as return.
  std::vector<std::function<Completion()>> replies;
  // The system and user text of each call, in order, copied into strings because the views a call
  // receives need not outlive it.
  std::vector<std::pair<std::string, std::string>> asked;
  // The returned callable holds a pointer to this object, so the script must outlive it.
  RepairCall call() {
    return [this](std::string_view system, std::string_view user) {
      // Recording comes first, so the new size of `asked` is the number of this call. With one
      // scripted reply, a second call makes the size 2 and throws instead of reading past the end,
      // and it still stays on record.
      asked.emplace_back(system, user);
      if (asked.size() > replies.size()) throw Error("unexpected repair call");
      return replies[asked.size() - 1]();
    };
  }
};

Completion reply(std::string text, std::optional<std::string> model = "m/x",
                 std::optional<Usage> usage = std::nullopt) {
  return Completion{std::move(text), std::move(model), usage};
}

// Extraction neither balances brackets nor parses. `{a} prose {b}` therefore comes back whole
// although it is not JSON. With no closer, or with the last closer ahead of the first opener, the
// result is nullopt.
TEST(LlmRepair, ExtractionFromFirstOpenerToLastCloser) {
  EXPECT_EQ(extract_json_object("Here: {\"a\":1} and that's it."), "{\"a\":1}");
  EXPECT_EQ(extract_json_object("```json\n{\"a\":{}}\n```"), "{\"a\":{}}");
  EXPECT_EQ(extract_json_object("{a} prose {b}"), "{a} prose {b}");
  EXPECT_EQ(extract_json_object("{ never closed"), std::nullopt);
  EXPECT_EQ(extract_json_object("} before {"), std::nullopt);
  EXPECT_EQ(extract_json_object("nothing"), std::nullopt);
  EXPECT_EQ(extract_json_array("list: [1, [2]] done"), "[1, [2]]");
  EXPECT_EQ(extract_json_array("] ["), std::nullopt);
}

// The count works on raw text: it wants the quoted, lower-case key but neither a colon after it
// nor valid JSON around it. That makes it usable on a candidate that does not parse.
TEST(LlmRepair, CountSeverityKeys) {
  EXPECT_EQ(count_severity_keys(R"({"severity":1,"severity" "severity"})"), 3u);
  EXPECT_EQ(count_severity_keys(R"(severity "Severity")"), 0u);
  EXPECT_EQ(count_severity_keys(R"("severity""severity")"), 2u);
}

TEST(LlmRepair, DescribeJsonErrorWindows) {
  // Neighbouring letters differ, so a window that starts or ends one character off fails the
  // comparison.
  const std::string line300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  // Both ends are 1-based and inclusive, like the columns in the errors: chars(110, 289) is
  // substr(109, 180).
  auto chars = [&](size_t from1, size_t to1) { return line300.substr(from1 - 1, to1 - from1 + 1); };
  struct Case {
    JsonError failure;
    std::string text;
    std::string want;
  };
  const std::string two_lines = "first\nsecond";
  const std::string long_text(250, 'z');
  // The window runs from 90 characters before the column to 89 after it, clipped to the line, with
  // an ellipsis only on a side that was cut. Column 200 gives 110 to 289, and column 91 gives 1 to
  // 180 with no leading ellipsis. When the position is absent, lies past the last line or points
  // at an empty last line, the text's first 200 characters follow "near:" instead.
  const Case cases[] = {
      {JsonError(JsonErrorKind::Syntax, "x", 1, 1), line300,
       "at line 1 column 1: " + chars(1, 90) + "…"},
      {JsonError(JsonErrorKind::Syntax, "x", 1, 200), line300,
       "at line 1 column 200: …" + chars(110, 289) + "…"},
      {JsonError(JsonErrorKind::Syntax, "x", 1, 91), line300,
       "at line 1 column 91: " + chars(1, 180) + "…"},
      {JsonError(JsonErrorKind::Syntax, "x", 1, 295), line300,
       "at line 1 column 295: …" + chars(205, 300)},
      {JsonError(JsonErrorKind::Eof, "x", 1, 999), "short", "at line 1 column 999: short"},
      {JsonError(JsonErrorKind::Syntax, "x", 3, 1), two_lines, "near: first\nsecond"},
      {JsonError(JsonErrorKind::Syntax, "x", 2, 2), two_lines, "at line 2 column 2: second"},
      {JsonError(JsonErrorKind::Syntax, "x", 2, 1), "a\r\nb\r\n", "at line 2 column 1: b"},
      {JsonError(JsonErrorKind::Eof, "x", 2, 1), "abc\n", "near: abc\n"},
      {JsonError(JsonErrorKind::Data, "x"), long_text, "near: " + long_text.substr(0, 200)},
      // Column 3 falls inside "é" (bytes 2-3): that character is the spot.
      {JsonError(JsonErrorKind::Syntax, "x", 1, 3), "aé" + std::string(100, 'b'),
       "at line 1 column 3: aé" + std::string(89, 'b') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(describe_json_error(c.failure, c.text), c.want);
  }
}

// The script is empty, so a repair call would throw. The candidate also shows that a review
// without `findings` is accepted.
TEST(LlmRepair, ValidCandidateNeedsNoRepair) {
  platform::log::Capture cap;
  ScriptedRepair repair;
  auto got =
      parse_review_with_repair("t", R"({"summary":"s","recommendation":"APPROVE"})", repair.call());
  EXPECT_EQ(got.review.summary, "s");
  EXPECT_EQ(got.repair_usage, std::nullopt);
  EXPECT_TRUE(repair.asked.empty());
  EXPECT_TRUE(cap.lines().empty());
}

// Text that is valid JSON but lacks a required field is not sent for repair. The candidate is 28
// bytes long, and the error's column 29 is the position just past its closing brace.
TEST(LlmRepair, WrongShapeFailsWithoutRepair) {
  ScriptedRepair repair;
  const std::string candidate = R"({"recommendation":"APPROVE"})";
  try {
    parse_review_with_repair("t", candidate, repair.call());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(),
              "could not parse review JSON (missing field `summary` at line 1 column 29) at line "
              "1 column 29: " +
                  candidate + "; not a syntax error, so the repair pass would not have helped");
  }
  EXPECT_TRUE(repair.asked.empty());
}

// Column 79 is the `]` that follows the trailing comma. The scripted answer opens with prose, so
// this also shows that the object is extracted from the repair reply before it is parsed.
TEST(LlmRepair, SyntaxFailureIsRepairedOnce) {
  platform::log::Capture cap;
  ScriptedRepair repair;
  repair.replies.push_back([] {
    return reply(
        "Sure:\n{\"summary\":\"s\",\"recommendation\":\"r\",\"findings\":[{\"body\":\"b\"}]}",
        "m/x", Usage{150, std::nullopt, 812});
  });
  const std::string candidate =
      R"({"summary":"s","recommendation":"r","findings":[{"severity":"LOW","body":"b"},]})";
  auto got = parse_review_with_repair("file review", candidate, repair.call());
  ASSERT_EQ(repair.asked.size(), 1u);
  EXPECT_EQ(repair.asked[0].first, REPAIR_SYSTEM_PROMPT);
  EXPECT_EQ(repair.asked[0].second, candidate);
  // The repaired finding has no `severity`, yet no count warning follows. The count after a repair
  // is thus of parsed findings, one here, against the single severity key in the candidate.
  EXPECT_EQ(got.review.findings.size(), 1u);
  EXPECT_EQ(got.repair_usage, (Usage{150, std::nullopt, 812}));
  EXPECT_EQ(got.review.summary, "s");  // no footer after a plain syntax repair
  auto lines = cap.lines();
  // One line is logged before the repair call and one after it. The second quotes only the total
  // of the usage, 812.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "WARN file review: review JSON did not parse (trailing comma at line 1 column 79) at "
            "line 1 column 79: " +
                candidate + "; asking the model to repair it");
  EXPECT_EQ(lines[1],
            "INFO file review: repaired the review JSON using Some(812) extra token(s) on m/x");
}

// The usage here has prompt and completion numbers but no total, and the log prints None rather
// than adding 1 and 2. A reply without a model name is logged as an unreported model.
TEST(LlmRepair, FindingCountChangeIsReported) {
  platform::log::Capture cap;
  ScriptedRepair repair;
  repair.replies.push_back([] {
    return reply(
        R"({"summary":"s","recommendation":"r","findings":[{"body":"1"},{"body":"2"},{"body":"3"},{"body":"4"}]})",
        std::nullopt, Usage{1, 2, std::nullopt});
  });
  std::string candidate = R"({"summary":"s","recommendation":"r","findings":[)";
  // The missing comma after "LOW" is what breaks the syntax. All five severity keys can still be
  // counted, while the scripted answer holds four findings.
  for (int i = 0; i < 5; ++i) candidate += R"({"severity":"LOW" "body":"x"},)";
  candidate += "]}";
  parse_review_with_repair("openrouter review", candidate, repair.call());
  EXPECT_TRUE(cap.contains(
      "INFO openrouter review: repaired the review JSON using None extra token(s) on an "
      "unreported model"));
  EXPECT_TRUE(cap.contains(
      "WARN openrouter review: the repair pass changed the finding count — 5 before, 4 after. "
      "Two things do this: the repair model dropped or invented one despite being told to "
      "preserve content, or lenient_findings discarded one that would not deserialize. The "
      "before-count is a heuristic over unparseable text, so treat a small divergence as a "
      "prompt to go read the review, not as proof."));
}

// With one severity key before and one finding after, only the line announcing the repair and the
// line reporting it are logged.
TEST(LlmRepair, EqualCountsLogNothingMore) {
  platform::log::Capture cap;
  ScriptedRepair repair;
  repair.replies.push_back(
      [] { return reply(R"({"summary":"s","recommendation":"r","findings":[{"body":"1"}]})"); });
  parse_review_with_repair(
      "t", R"({"summary":"s","recommendation":"r","findings":[{"severity":"LOW" "body":"1"}]})",
      repair.call());
  EXPECT_EQ(cap.lines().size(), 2u);
}

TEST(LlmRepair, CutOffReplyIsSalvagedWithFooter) {
  platform::log::Capture cap;
  // The model's reply stopped inside the fourth finding; the candidate runs to the
  // brace that closes the third.
  const std::string reply_text =
      R"({"summary":"Looks risky.","recommendation":"BLOCK","findings":[)"
      R"({"severity":"HIGH","file":"a.rs","line":1,"body":"one"},)"
      R"({"severity":"HIGH","file":"a.rs","line":2,"body":"two"},)"
      R"({"severity":"LOW","file":"a.rs","line":3,"body":"three"},)"
      R"({"severity":"LOW","file":"a.rs","line":4,"bo)";
  // The last `}` in the text closes the third finding, so the candidate ends there with the list
  // and the outer object still open.
  auto candidate = extract_json_object(reply_text);
  ASSERT_TRUE(candidate);
  ScriptedRepair repair;
  repair.replies.push_back([&] {
    // Appending `]}` closes the list and the object, which makes the three complete findings
    // parse.
    return reply(std::string(*candidate) + "]}", "m/x", Usage{0, 0, 40});
  });
  auto got = parse_review_with_repair("agentic review", *candidate, repair.call());
  EXPECT_EQ(got.review.findings.size(), 3u);
  EXPECT_EQ(got.review.summary, "Looks risky." + std::string(TRUNCATION_FOOTER));
  EXPECT_TRUE(cap.contains(
      "WARN agentic review: review JSON was TRUNCATED, not just malformed — salvaged 3 "
      "finding(s) from what arrived, anything after the cut is lost (Some(40) extra token(s) on "
      "m/x)"));
  // The truncation warning takes the place of the usual INFO line about a repaired review, and
  // carries the token count and model itself.
  EXPECT_FALSE(cap.contains("INFO"));
}

// Three ways for the repair to fail: the call throws, its answer holds no object, or its object
// has the wrong shape. In each one the error starts with the first parse failure, so the original
// cause is not lost.
TEST(LlmRepair, RepairFailures) {
  const std::string candidate = R"({"summary":"s",})";
  const std::string first =
      "could not parse review JSON (trailing comma at line 1 column 16) at line 1 column 16: " +
      candidate;
  {
    ScriptedRepair repair;
    // The return type must be spelled out: a lambda that only throws would deduce void and could
    // not be stored as a function returning Completion.
    repair.replies.push_back([]() -> Completion {
      Error e("connection refused");
      e.add_context("OpenRouter call");
      throw e;
    });
    try {
      parse_review_with_repair("t", candidate, repair.call());
      FAIL();
    } catch (const Error& e) {
      // The chain runs from the outermost message to the root cause, so the context added in the
      // script comes before "connection refused".
      EXPECT_EQ(e.chain(), (std::vector<std::string>{first + "; the repair pass could not run",
                                                     "OpenRouter call", "connection refused"}));
    }
  }
  {
    ScriptedRepair repair;
    // The prose is longer than what the error quotes, which is its first 300 characters.
    const std::string prose(400, 'p');
    repair.replies.push_back([&] { return reply(prose); });
    try {
      parse_review_with_repair("t", candidate, repair.call());
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.full(),
                first + "; the repair pass returned no JSON object: " + prose.substr(0, 300));
    }
  }
  {
    ScriptedRepair repair;
    // The syntax is now fine but `recommendation` is missing. The answer is 15 bytes long, so
    // column 16 is again one past its end.
    repair.replies.push_back([] { return reply("{\"summary\":\"s\"}"); });
    try {
      parse_review_with_repair("t", candidate, repair.call());
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), first +
                              "; the repair pass also failed (missing field `recommendation` at "
                              "line 1 column 16) at line 1 column 16: {\"summary\":\"s\"}");
    }
    EXPECT_EQ(repair.asked.size(), 1u);  // never a second repair
  }
}

TEST(LlmRepair, PromptsAndFooterBytes) {
  // These sizes are in bytes, not characters, so an edit that changes the length of a prompt or
  // the footer must update its number here.
  EXPECT_EQ(REPAIR_SYSTEM_PROMPT.size(), 663u);
  EXPECT_EQ(TRUNCATION_FOOTER.size(), 207u);
  EXPECT_EQ(REVIEW_SYSTEM_PROMPT.size(), 2235u);
  // The footer is appended directly to the summary, so its two leading newlines are what set it
  // apart as a paragraph.
  EXPECT_TRUE(TRUNCATION_FOOTER.starts_with("\n\n\xE2\x9A\xA0\xEF\xB8\x8F _The model's"));
  EXPECT_NE(REPAIR_SYSTEM_PROMPT.find(R"(escape double quotes inside strings as \", escape raw )"
                                      R"(newlines as \n, escape stray backslashes as \\, add)"),
            std::string_view::npos);
  EXPECT_TRUE(REVIEW_SYSTEM_PROMPT.ends_with("\n\nOutput only the JSON object."));
}

}  // namespace
}  // namespace zentrivo::llm
