/*
 * Checks the second model call, in which the model may keep, revise or drop proposed findings. The
 * diff, cut to its limit, and the findings as JSON go out through a scripted backend; the answer
 * is read as a JSON array, and its findings are matched to proposed ones to recover what the model
 * did not return. An empty array is a verdict and removes everything, while a failed call or an
 * answer with nothing readable leaves the proposed list as it was and logs a warning.
 */
#include "review/critique.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "fake_backend.hpp"
#include "finding_builders.hpp"
#include "platform/log.hpp"

namespace zentrivo::review {
namespace {

using testing::finding;
using testing::ScriptedBackend;

// Tests start from two proposed findings: one with a quote and three samples, whose restoring can
// be seen, and one with a single sample and no quote.
class SelfCritique : public ::testing::Test {
 protected:
  SelfCritique() {
    meta.repo = "o/r";
    meta.pr = 7;
    auto a = finding("HIGH", "a.rs", 10, "A", 60);
    a.existing_code = "let a = 1;";
    a.samples = 3;
    auto b = finding("LOW", "b.rs", 4, "B");
    b.samples = 1;
    proposed = {a, b};
  }
  std::vector<llm::Finding> run(std::string answer) {
    backend.answer(std::move(answer));
    return self_critique(config, backend, meta, "DIFF", proposed);
  }

  Config config;
  PrMeta meta;
  ScriptedBackend backend;
  std::vector<llm::Finding> proposed;
  platform::log::Capture cap;
};

TEST_F(SelfCritique, OffOrNothingToJudgeMakesNoCall) {
  config.self_critique = false;
  EXPECT_EQ(self_critique(config, backend, meta, "d", proposed), proposed);
  config.self_critique = true;
  EXPECT_TRUE(self_critique(config, backend, meta, "d", {}).empty());
  // Nothing is scripted, so a call would raise an Error that self_critique could turn into a
  // warning; that is why both the recorded calls and the log are checked.
  EXPECT_TRUE(backend.complete_calls.empty());
  EXPECT_TRUE(cap.lines().empty());
}

TEST_F(SelfCritique, PromptTexts) {
  // Five characters keep a, b, the accented letter, the newline and the emoji, which take 9 bytes;
  // yz is cut.
  config.max_diff_chars = 5;
  proposed[1].suggestion = "x";
  backend.answer(std::string("[]"));
  // Cut by characters, not bytes, even inside a line.
  self_critique(config, backend, meta, "ab\xC3\xA9\n\xF0\x9F\xA4\x96yz", proposed);
  ASSERT_EQ(backend.complete_calls.size(), 1u);
  EXPECT_EQ(backend.complete_calls[0].first, CRITIQUE_SYSTEM_PROMPT);
  EXPECT_EQ(text::char_count(CRITIQUE_SYSTEM_PROMPT), 884u);
  // An unset confidence is written as null, but an unset quote or suggestion is left out. The
  // sample count is not sent at all, which is why it has to be restored afterwards.
  EXPECT_EQ(backend.complete_calls[0].second,
            "Repository: o/r\nPull request: #7\n\n--- BEGIN DIFF ---\nab\xC3\xA9\n\xF0\x9F\xA4\x96"
            "\n--- END DIFF ---\n\n--- PROPOSED FINDINGS (JSON) ---\n"
            "[\n"
            "  {\n"
            "    \"severity\": \"HIGH\",\n"
            "    \"file\": \"a.rs\",\n"
            "    \"line\": 10,\n"
            "    \"body\": \"A\",\n"
            "    \"confidence\": 60,\n"
            "    \"existing_code\": \"let a = 1;\"\n"
            "  },\n"
            "  {\n"
            "    \"severity\": \"LOW\",\n"
            "    \"file\": \"b.rs\",\n"
            "    \"line\": 4,\n"
            "    \"body\": \"B\",\n"
            "    \"confidence\": null,\n"
            "    \"suggestion\": \"x\"\n"
            "  }\n"
            "]");
}

TEST_F(SelfCritique, KeptFindingsGetQuoteAndSamplesBack) {
  auto out = run(
      "Here you go:\n[{\"severity\":\"MEDIUM\",\"file\":\"a.rs\",\"line\":12,\"body\":\"A'\","
      "\"confidence\":80}, {\"file\":\"zz.rs\",\"body\":\"new\",\"existing_code\":\"q\"}]\nDone.");
  ASSERT_EQ(out.size(), 2u);
  // Moved to another line, but the only proposed finding of its file.
  EXPECT_EQ(out[0].severity, "MEDIUM");
  EXPECT_EQ(out[0].line, 12u);
  EXPECT_EQ(out[0].confidence, 80);
  EXPECT_EQ(out[0].existing_code, "let a = 1;");
  EXPECT_EQ(out[0].samples, 3u);
  // No proposed finding matches: its own quote stays, the sample count goes.
  EXPECT_EQ(out[1].existing_code, "q");
  EXPECT_FALSE(out[1].samples.has_value());
  EXPECT_TRUE(cap.lines().empty());
}

TEST_F(SelfCritique, EmptyArrayDropsEverything) {
  EXPECT_TRUE(run(" [ ] ").empty());
}

TEST_F(SelfCritique, SomeUnreadableElementsAreDropped) {
  // A missing body makes an element unreadable; a missing file does not, so the first and third
  // survive.
  auto out = run(R"([{"file":"a.rs","line":10,"body":"x"},{"file":"b.rs"},{"body":"y"}])");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(cap.contains("WARN dropping malformed finding"));
  EXPECT_FALSE(cap.contains("self-critique failed"));
}

TEST(FindOriginalFinding, AmbiguityMeansNoMatch) {
  using testing::finding;
  std::vector<llm::Finding> proposed = {finding("LOW", "a", 5, "1"), finding("LOW", "a", 5, "2"),
                                        finding("LOW", "a", 9, "3"),
                                        finding("LOW", "b", std::nullopt, "4")};
  EXPECT_EQ(find_original_finding(finding("LOW", "a", 5, ""), proposed), nullptr);
  EXPECT_EQ(find_original_finding(finding("LOW", "a", 9, ""), proposed), &proposed[2]);
  EXPECT_EQ(find_original_finding(finding("LOW", "a", 7, ""), proposed), nullptr);
  EXPECT_EQ(find_original_finding(finding("LOW", "b", 1, ""), proposed), &proposed[3]);
  EXPECT_EQ(find_original_finding(finding("LOW", "c", 1, ""), proposed), nullptr);
}

TEST_F(SelfCritique, FailuresKeepTheProposedFindings) {
  const std::string long_answer = "No array here. " + std::string(400, 'x');
  struct Case {
    const char* name;
    std::optional<std::string> answer;  // absent: the call fails
    std::string warning;
  };
  // The long answer has 415 characters, of which the warning quotes the first 300. In the object
  // case the text from the first [ to the last ] is [1],"b":[2], which is not JSON.
  const Case cases[] = {
      {"backend error", std::nullopt,
       "WARN self-critique failed (chat failed: HTTP 500); keeping original findings"},
      {"no array", long_answer,
       "WARN self-critique failed (Critique did not return a JSON array: " +
           long_answer.substr(0, 300) + "); keeping original findings"},
      {"bracket order reversed", "] then [", "Critique did not return a JSON array: ] then ["},
      {"object around two arrays", R"({"a":[1],"b":[2]})",
       "WARN self-critique failed (Could not parse critique JSON ("},
      {"every element unreadable", R"([{"file":"a"},{"line":3}])",
       "WARN self-critique failed (Critique returned 2 unparseable finding(s): "
       "[{\"file\":\"a\"},{\"line\":3}]); keeping original findings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so that a warning from an earlier one cannot satisfy the
    // check.
    platform::log::Capture local;
    if (c.answer) {
      backend.answer(*c.answer);
    } else {
      backend.fail_completion(Error("chat failed", {"HTTP 500"}));
    }
    auto out = self_critique(config, backend, meta, "DIFF", proposed);
    EXPECT_EQ(out, proposed);
    EXPECT_TRUE(local.contains(c.warning)) << ::testing::PrintToString(local.lines());
  }
}

}  // namespace
}  // namespace zentrivo::review
