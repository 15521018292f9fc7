#include "review/render.hpp"

#include <gtest/gtest.h>

#include "finding_builders.hpp"
#include "providers/mod.hpp"

namespace zentrivo::review {
namespace {

using testing::finding;

const HostCapabilities& github = providers::capabilities(ProviderKind::GitHub);

TEST(SeverityEmoji, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"blocking", "\xF0\x9F\x9A\xA8"},       {"HIGH", "\xE2\x9A\xA0\xEF\xB8\x8F"},
      {"Medium", "\xE2\x84\xB9\xEF\xB8\x8F"}, {"low", "\xF0\x9F\x92\xA1"},
      {"critical", "\xE2\x80\xA2"},           {" LOW", "\xE2\x80\xA2"},
  };
  for (const auto& [severity, marker] : cases) {
    SCOPED_TRACE(severity);
    EXPECT_EQ(severity_emoji(severity), marker);
  }
}

struct InlineCase {
  const char* name;
  HostCapabilities host;
  bool suggestions_on;
  bool single_line;
  std::optional<std::string> suggestion;
  uint64_t anchored;
  std::string want;
};

TEST(RenderInlineComment, HeadAndSuggestionBlock) {
  const FileLines lines = {{9, "fn f() {"}, {10, "    let x = 1;"}, {11, "}"}};
  const std::string head = "\xE2\x9A\xA0\xEF\xB8\x8F **HIGH** \xE2\x80\x94 x is wrong.";
  const InlineCase cases[] = {
      {"github block, indent restored", github, true, true, "let x = 2;", 10,
       head + "\n\n```suggestion\n    let x = 2;\n```"},
      {"gitlab fence word", providers::capabilities(ProviderKind::GitLab), true, true, "let x = 2;",
       10, head + "\n\n```suggestion:-0+0\n    let x = 2;\n```"},
      {"local and bitbucket take blocks", providers::capabilities(ProviderKind::Bitbucket), true,
       true, "let x = 2;", 10, head + "\n\n```suggestion\n    let x = 2;\n```"},
      {"a host without suggestions", HostCapabilities{}, true, true, "let x = 2;", 10, head},
      {"setting off", github, false, true, "let x = 2;", 10, head},
      {"range or re-anchored", github, true, false, "let x = 2;", 10, head},
      {"no suggestion", github, true, true, std::nullopt, 10, head},
      {"anchored line not in the file", github, true, true, "let x = 2;", 12, head},
      {"rejected suggestion", github, true, true, "```\nlet x = 2;", 10, head},
      {"suggestion with a closing fence inside", github, true, true, "a\n```\nb", 10, head},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.suggestions = c.suggestions_on;
    auto f = finding("high", "a.rs", 10, "  x is wrong.\n ");
    f.suggestion = c.suggestion;
    InlineBody got = render_inline_comment(config, c.host, f, &lines, c.anchored, c.single_line);
    EXPECT_EQ(got.body, c.want);
    EXPECT_EQ(got.suggested, c.want != head);
  }
  Config config;
  auto f = finding("critical", "a.rs", 10, "");
  f.suggestion = "x";
  EXPECT_EQ(render_inline_comment(config, github, f, nullptr, 10, true).body,
            "\xE2\x80\xA2 **CRITICAL** \xE2\x80\x94 ");
}

TEST(RenderSummaryComment, Shapes) {
  const std::string header = "\xF0\x9F\xA4\x96 **Automated review**\n\n";
  const std::string footer =
      "\n\n_Automated advisory review \xE2\x80\x94 a human still owns the merge decision._";
  EXPECT_EQ(render_summary_comment("  Fine.\n", " APPROVE ", {}, 0),
            header + "Fine.\n\n**Recommendation:** APPROVE\n\nNo blocking issues found." + footer);
  EXPECT_EQ(render_summary_comment("S", "APPROVE", {}, 3),
            header + "S\n\n**Recommendation:** APPROVE\n\n_3 inline comment(s) below._" + footer);
  // A blank summary leaves the empty paragraph between header and recommendation.
  EXPECT_EQ(render_summary_comment(" \n", "BLOCK", {}, 0),
            header + "\n\n**Recommendation:** BLOCK\n\nNo blocking issues found." + footer);
  const std::vector<llm::Finding> listed = {finding("medium", "src/a.rs", 12, " Leak. \n"),
                                            finding("LOW", "b.py", std::nullopt, "Nit.")};
  EXPECT_EQ(
      render_summary_comment("S", "APPROVE WITH CHANGES", listed, 1),
      header +
          "S\n\n**Recommendation:** APPROVE WITH CHANGES\n\n_1 inline comment(s) below._"
          "\n\n## Findings"
          "\n- \xE2\x84\xB9\xEF\xB8\x8F **MEDIUM** \xE2\x80\x94 `src/a.rs` (~12) \xE2\x80\x94 "
          "Leak."
          "\n- \xF0\x9F\x92\xA1 **LOW** \xE2\x80\x94 `b.py` \xE2\x80\x94 Nit." +
          footer);
}

// The model's text is untrusted: it may not swallow what follows it into a code
// block, pose as a committable suggestion or ping anyone; a path keeps its code span.
TEST(RenderSummaryComment, ModelTextStaysInsideItsPlace) {
  const std::string zwsp = "\xE2\x80\x8B";
  auto f = finding("high", "a`b.py", 3, "Leak @team.\n```suggestion\nfree(p);");
  const std::string out = render_summary_comment("See:\n~~~\ncode", "APPROVE", {f}, 0);
  EXPECT_NE(out.find("See:\n~~~\ncode\n~~~\n\n**Recommendation:** APPROVE"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\xE2\x80\x94 ``a`b.py`` (~3) \xE2\x80\x94 Leak @" + zwsp +
                     "team.\n  ```text\n  free(p);\n  ```\n\n_Automated"),
            std::string::npos)
      << out;

  Config config;
  f.suggestion = "x = 2;";
  const FileLines lines = {{3, "x = 1;"}};
  InlineBody inline_body = render_inline_comment(config, github, f, &lines, 3, true);
  EXPECT_EQ(inline_body.body, "\xE2\x9A\xA0\xEF\xB8\x8F **HIGH** \xE2\x80\x94 Leak @" + zwsp +
                                  "team.\n```text\nfree(p);\n```\n\n```suggestion\nx = 2;\n```");
}

// A body of several paragraphs stays in its list item: unindented, a blank line and
// "## Impact" would end the list and post a heading of the model's own.
TEST(RenderSummaryComment, ABodyOfSeveralParagraphsStaysInItsListItem) {
  const auto f = finding("high", "a.rs", 4, "Leak.\n\n## Impact\nGrows.\n\n```\nfree(p);\n```");
  const std::string entry =
      "\n- \xE2\x9A\xA0\xEF\xB8\x8F **HIGH** \xE2\x80\x94 `a.rs` (~4) \xE2\x80\x94 Leak.\n\n"
      "  ## Impact\n  Grows.\n\n  ```\n  free(p);\n  ```\n- ";
  EXPECT_NE(render_summary_comment("S", "BLOCK", {f, f}, 0).find("## Findings" + entry),
            std::string::npos);
  const std::string no_reviewable = render_no_reviewable_summary("", {f});
  EXPECT_NE(no_reviewable.find("Leak.\n\n  ## Impact\n  Grows.\n\n  ```\n  free(p);\n  ```"
                               "\n\n_Automated"),
            std::string::npos)
      << no_reviewable;
  // A lone carriage return ends a line as a line feed does.
  const auto cr = finding("high", "a.rs", 4, "Intro.\r\r## Injected heading\r- fake item");
  const std::string with_cr = render_summary_comment("S", "BLOCK", {cr}, 0);
  EXPECT_NE(with_cr.find("Intro.\r\r  ## Injected heading\r  - fake item\n\n_Automated"),
            std::string::npos)
      << with_cr;
}

TEST(RenderNoReviewableSummary, Shapes) {
  const std::string start =
      "\xF0\x9F\xA4\x96 **Automated review**\n\nNo reviewable source changes (all files excluded "
      "by filters).";
  const std::string footer =
      "\n\n_Automated advisory review \xE2\x80\x94 a human still owns the merge decision._";
  EXPECT_EQ(render_no_reviewable_summary("", {}), start + footer);
  EXPECT_EQ(render_no_reviewable_summary("## \xF0\x9F\x94\x92 Dependency advisories\n- x",
                                         {finding("LOW", "big.js", 7, " Large file. ")}),
            start +
                "\n\n## \xF0\x9F\x94\x92 Dependency advisories\n- x\n\n## Findings\n- "
                "\xF0\x9F\x92\xA1 **LOW** \xE2\x80\x94 `big.js` \xE2\x80\x94 Large file." +
                footer);
}

TEST(PendingStatusBody, Exact) {
  EXPECT_EQ(pending_status_body(),
            "\xF0\x9F\xA4\x96 **Automated review**\n\n\xE2\x8F\xB3 _Reviewing this PR\xE2\x80\xA6 "
            "(this comment will update shortly)_\n\n<!-- vexil-status:pending -->");
}

}  // namespace
}  // namespace zentrivo::review
