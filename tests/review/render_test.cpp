/*
 * Pins the Markdown posted to a host: inline comments, the summary, its variant for a diff with
 * nothing left to look at, and the pending status. The tests build findings, render them and
 * compare exact text or telling fragments. Two concerns run through them: text from the model must
 * not break out of its place by opening fences, headings, mentions or suggestion blocks, and the
 * result must keep to a host's length limit. Sizes are measured in characters with
 * text::char_count, since the emoji and dashes take several bytes each.
 */
#include "review/render.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "finding_builders.hpp"
#include "providers/fingerprint.hpp"
#include "providers/mod.hpp"

namespace zentrivo::review {
namespace {

using testing::finding;

// Bound during static initialisation, so providers::capabilities has to work before any test
// starts.
const HostCapabilities& github = providers::capabilities(ProviderKind::GitHub);

// The summary comment without sections or a limit.
std::string render_summary_comment(std::string summary, std::string recommendation,
                                   std::vector<llm::Finding> listed, size_t inline_count) {
  // Members not named here keep their defaults, and no limit is passed, so nothing is shortened or
  // left out.
  return render_summary({.summary = std::move(summary),
                         .recommendation = std::move(recommendation),
                         .listed = std::move(listed),
                         .inline_count = inline_count});
}

TEST(SeverityEmoji, Table) {
  // Case is ignored, but the word is not trimmed: " LOW" falls through to the plain bullet, as
  // does a severity outside the table such as "critical".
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
  // The line the comment is attached to, given apart from the finding's own line, which is 10 in
  // every case. Suggestions are matched against this one.
  uint64_t anchored;
  std::string want;
};

// A suggestion block needs everything at once: a host that supports it, the setting on, a single
// line, a suggestion, the anchored line present in the file, and no fence inside the suggestion.
// Each case after the first three removes one of these and expects the bare head.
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
    // A wanted body that differs from the head is one with a block, so the flag needs no column of
    // its own.
    EXPECT_EQ(got.suggested, c.want != head);
  }
  Config config;
  // Without file lines no block can be made, even with a suggestion set. An unknown severity still
  // appears in capitals behind the bullet, and an empty body leaves the space after the dash.
  auto f = finding("critical", "a.rs", 10, "");
  f.suggestion = "x";
  EXPECT_EQ(render_inline_comment(config, github, f, nullptr, 10, true).body,
            "\xE2\x80\xA2 **CRITICAL** \xE2\x80\x94 ");
}

// An inline comment takes at most what the host keeps once the signature and the
// fingerprint marker are added: the suggestion goes first, then the words are cut.
TEST(RenderInlineComment, FitsTheHostOnceSignedAndMarked) {
  Config config;
  // A long marker makes its share of the limit large, so a room calculation that forgot the marker
  // would overshoot clearly.
  config.comment_marker = std::string(3000, 'q');
  const FileLines lines = {{3, "x = 1;"}};
  const size_t room = *providers::inline_body_room(github, config.comment_marker);
  const std::string head = "\xE2\x9A\xA0\xEF\xB8\x8F **HIGH** \xE2\x80\x94 ";
  // Measures the comment as it would be posted, with the fingerprint marker appended, rather than
  // the rendered body alone.
  const auto posted = [&](const std::string& body) {
    const InlineComment c{"a.rs", 3, std::nullopt, body};
    return text::char_count(providers::append_fingerprint_marker(
        config.comment_marker, c, providers::fingerprint(c.path, body)));
  };
  for (size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    // The head and the words together come to exactly room characters, or to one more when extra
    // is 1. The suggestion therefore has no space in either round.
    auto f = finding("high", "a.rs", 3, std::string(room - text::char_count(head) + extra, 'w'));
    f.suggestion = "x = 2;";
    const InlineBody got = render_inline_comment(config, github, f, &lines, 3, true);
    EXPECT_FALSE(got.suggested);
    // Dropping the suggestion leaves no remark; only cutting the words does.
    EXPECT_EQ(got.body.find("(shortened: ") != std::string::npos, extra == 1);
    EXPECT_TRUE(got.body.starts_with(head + "www"));
    // Exactly full stays so; one character more is cut to within the limit.
    if (extra == 0) {
      EXPECT_EQ(posted(got.body), *github.max_body_chars);
    }
    EXPECT_LE(posted(got.body), *github.max_body_chars);
  }
}

TEST(RenderSummaryComment, Shapes) {
  const std::string header = "\xF0\x9F\xA4\x96 **Automated review**\n\n";
  const std::string footer =
      "\n\n_Automated advisory review \xE2\x80\x94 a human still owns the merge decision._";
  // Summary and recommendation are both trimmed. With no listed findings and no inline comments, a
  // sentence saying that nothing blocks takes the place of the count.
  EXPECT_EQ(render_summary_comment("  Fine.\n", " APPROVE ", {}, 0),
            header + "Fine.\n\n**Recommendation:** APPROVE\n\nNo blocking issues found." + footer);
  EXPECT_EQ(render_summary_comment("S", "APPROVE", {}, 3),
            header + "S\n\n**Recommendation:** APPROVE\n\n_3 inline comment(s) below._" + footer);
  // A blank summary leaves the empty paragraph between header and recommendation.
  EXPECT_EQ(render_summary_comment(" \n", "BLOCK", {}, 0),
            header + "\n\n**Recommendation:** BLOCK\n\nNo blocking issues found." + footer);
  // The second finding has no line, so its entry goes from the path straight to the text without a
  // "(~n)".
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
  // A zero-width space after the @ keeps the text readable while the host no longer sees a
  // mention.
  const std::string zwsp = "\xE2\x80\x8B";
  auto f = finding("high", "a`b.py", 3, "Leak @team.\n```suggestion\nfree(p);");
  const std::string out = render_summary_comment("See:\n~~~\ncode", "APPROVE", {f}, 0);
  // The summary opens a ~~~ fence and never closes it. A closing ~~~ is added, or the
  // recommendation would be shown as code.
  EXPECT_NE(out.find("See:\n~~~\ncode\n~~~\n\n**Recommendation:** APPROVE"), std::string::npos)
      << out;
  // A path containing a backtick gets a code span with two backticks. The model's suggestion fence
  // is relabelled as text, closed, and indented by two spaces to stay within the list item.
  EXPECT_NE(out.find("\xE2\x80\x94 ``a`b.py`` (~3) \xE2\x80\x94 Leak @" + zwsp +
                     "team.\n  ```text\n  free(p);\n  ```\n\n_Automated"),
            std::string::npos)
      << out;

  Config config;
  f.suggestion = "x = 2;";
  const FileLines lines = {{3, "x = 1;"}};
  // The same finding inline: the fence written in its text still turns into plain text, and only
  // the block built from f.suggestion can be committed.
  InlineBody inline_body = render_inline_comment(config, github, f, &lines, 3, true);
  EXPECT_EQ(inline_body.body, "\xE2\x9A\xA0\xEF\xB8\x8F **HIGH** \xE2\x80\x94 Leak @" + zwsp +
                                  "team.\n```text\nfree(p);\n```\n\n```suggestion\nx = 2;\n```");
}

// A name in emphasis is a mention as much as a bare one: every text the model
// writes into a comment defuses it, on every host.
TEST(RenderSummaryComment, AMentionInEmphasisPingsNoOne) {
  const std::string zwsp = "\xE2\x80\x8B";
  const std::string said = "Ping _@quinn_ and __@rita__ and *@sam*";
  const std::string defused =
      "Ping _@" + zwsp + "quinn_ and __@" + zwsp + "rita__ and *@" + zwsp + "sam*";
  // The severity carries a mention as well, since it too is text from the model and is printed in
  // capitals.
  const auto f = finding("_@lead_", "a.rs", 3, said);
  // The recommendation is the third place such text enters the summary, so it gets its own
  // mention.
  const std::string summary = render_summary_comment(said, "**@boss**", {f}, 0);
  EXPECT_NE(summary.find("\n\n" + defused + "\n\n**Recommendation:** **@" + zwsp + "boss**"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("**_@" + zwsp + "LEAD_** \xE2\x80\x94 `a.rs` (~3) \xE2\x80\x94 " +
                         defused + "\n\n_Automated"),
            std::string::npos)
      << summary;
  EXPECT_NE(render_no_reviewable_summary("", {f}).find(defused), std::string::npos);
  for (const auto kind : {ProviderKind::GitHub, ProviderKind::GitLab, ProviderKind::Bitbucket}) {
    SCOPED_TRACE(providers::kind_name(kind));
    const InlineBody body =
        render_inline_comment(Config{}, providers::capabilities(kind), f, nullptr, 3, true);
    EXPECT_TRUE(body.body.ends_with(" **_@" + zwsp + "LEAD_** \xE2\x80\x94 " + defused))
        << body.body;
  }
}

// A body of several paragraphs stays in its list item: unindented, a blank line and
// "## Impact" would end the list and post a heading of the model's own.
TEST(RenderSummaryComment, ABodyOfSeveralParagraphsStaysInItsListItem) {
  const auto f = finding("high", "a.rs", 4, "Leak.\n\n## Impact\nGrows.\n\n```\nfree(p);\n```");
  // Lines with content are indented by two spaces while blank ones stay empty. The entry ends with
  // the start of the next item, which is why the same finding is passed twice: it shows that
  // nothing slips in between.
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
  // Both carriage returns survive as they are. The indent is added after them, so the heading and
  // the fake item remain part of the list entry.
  const std::string with_cr = render_summary_comment("S", "BLOCK", {cr}, 0);
  EXPECT_NE(with_cr.find("Intro.\r\r  ## Injected heading\r  - fake item\n\n_Automated"),
            std::string::npos)
      << with_cr;
}

// Within a host's limit the summary keeps its header, recommendation, counts and
// footer; long texts are cut evenly, a section that must stay whole is left out
// when it does not fit, and the last findings go when even their shortest form
// does not; each with a note saying so.
TEST(RenderSummaryComment, FitsTheHostsLimit) {
  const std::string header = "\xF0\x9F\xA4\x96 **Automated review**\n\n";
  const std::string footer =
      "\n\n_Automated advisory review \xE2\x80\x94 a human still owns the merge decision._";
  // With its tags this section has 10 + 1500 + 11 = 1521 characters and the diagram 7021. Together
  // they make 8542, more than the limit of 8000, so they cannot both be kept.
  const std::string walk = "<details>\n" + std::string(1500, 'w') + "\n</details>";
  const std::string diagram = "<details>\n" + std::string(7000, 'd') + "\n</details>";
  // The second value of a section decides how it may shrink. With std::nullopt its text can be
  // shortened; with a name it is kept whole or left out, and the name then appears in the closing
  // note.
  SummaryParts parts{.summary = "Mostly fine.",
                     .recommendation = "BLOCK",
                     .listed = {finding("BLOCKING", "a.rs", 40, std::string(20000, 'a')),
                                finding("LOW", "b.rs", 7, "Nit.")},
                     .inline_count = 2,
                     .sections = {{"## Advisories\n" + std::string(5000, 'v'), std::nullopt},
                                  {walk, "the walkthrough"},
                                  {diagram, "the change diagram"}}};
  std::string out = render_summary(parts, 8000);
  EXPECT_LE(text::char_count(out), 8000u);
  EXPECT_TRUE(
      out.starts_with(header +
                      "Mostly fine.\n\n**Recommendation:** BLOCK\n\n_2 inline comment(s) "
                      "below._\n\n## Findings\n- \xF0\x9F\x9A\xA8 **BLOCKING** \xE2\x80\x94 "
                      "`a.rs` (~40) \xE2\x80\x94 aaaa"))
      << out.substr(0, 300);
  // The short finding stays whole while the long one beside it is cut. The footer directly follows
  // the findings, then come the sections, and the note about what was left out closes the comment.
  for (const std::string& kept : std::vector<std::string>{
           "\n- \xF0\x9F\x92\xA1 **LOW** \xE2\x80\x94 `b.rs` (~7) \xE2\x80\x94 Nit." + footer,
           "\n\n## Advisories\nvvv",
           "\n\n" + walk +
               "\n\n_Left out, as the comment would exceed "
               "the host's length limit: the change diagram._"})
    EXPECT_NE(out.find(kept), std::string::npos) << kept.substr(0, 40);
  EXPECT_TRUE(out.ends_with("the change diagram._"));
  // Inside a list item the remark is indented by two spaces to belong to it; after a section, as
  // on the next line, it is not.
  EXPECT_NE(out.find("aaaa\n\n  _(shortened: "), std::string::npos);
  EXPECT_NE(out.find("vvvv\n\n_(shortened: "), std::string::npos);

  // Short texts stay whole; only the section that does not fit goes.
  parts.listed.erase(parts.listed.begin());
  parts.sections = {{walk, "the walkthrough"}};
  // The walkthrough's 1521 characters exceed the limit of 1000 by themselves. Everything else must
  // equal the unlimited rendering, followed only by the note.
  EXPECT_EQ(render_summary(parts, 1000),
            render_summary({.summary = "Mostly fine.",
                            .recommendation = "BLOCK",
                            .listed = parts.listed,
                            .inline_count = 2}) +
                "\n\n_Left out, as the comment would exceed the host's length limit: the "
                "walkthrough._");

  // Forty findings at their shortest fill more than the room: the last are left out.
  parts.sections.clear();
  parts.listed.clear();
  // Line i + 1 and the label F followed by i tie each entry to its place in the list, so the loop
  // below can tell which ones were kept.
  for (int i = 0; i < 40; ++i)
    parts.listed.push_back(
        finding("LOW", "c.rs", i + 1, "F" + std::to_string(i) + std::string(1000, '.')));
  out = render_summary(parts, 8000);
  EXPECT_LE(text::char_count(out), 8000u);
  size_t shown = 0;
  // The bodies contain no line breaks, so each "\n- " is one entry. Looking up the matching line
  // and label for every count shows that the first findings are kept, not some arbitrary
  // selection.
  for (size_t at = out.find("\n- "); at != std::string::npos; at = out.find("\n- ", at + 1)) {
    EXPECT_NE(
        out.find("(~" + std::to_string(shown + 1) + ") \xE2\x80\x94 F" + std::to_string(shown)),
        std::string::npos);
    ++shown;
  }
  // A lower bound, so that a renderer dropping nearly everything to get under the limit would not
  // pass.
  EXPECT_GT(shown, 5u);
  // The number in the note and the entries shown must add up to 40, and the note stands before the
  // footer.
  EXPECT_NE(out.find("\n\n_" + std::to_string(40 - shown) +
                     " more finding(s) not listed: the comment would exceed the host's length "
                     "limit._" +
                     footer),
            std::string::npos);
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
  // The trailing HTML comment is not displayed by the host, so a change to it would go unnoticed
  // in the posted text; the exact comparison covers it.
  EXPECT_EQ(pending_status_body(),
            "\xF0\x9F\xA4\x96 **Automated review**\n\n\xE2\x8F\xB3 _Reviewing this PR\xE2\x80\xA6 "
            "(this comment will update shortly)_\n\n<!-- vexil-status:pending -->");
}

}  // namespace
}  // namespace zentrivo::review
