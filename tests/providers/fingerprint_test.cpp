// Fingerprints and markers: normalisation, the digest's form, the marker read
// back (the last one counts), and the own-comment test.
#include "providers/fingerprint.hpp"

#include <gtest/gtest.h>

namespace zentrivo::providers {
namespace {

TEST(Fingerprint, Normalisation) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"src/lib.rs", "srclibrs"},
      {"**Unchecked** `unwrap()` on _user_ input!", "uncheckedunwraponuserinput"},
      {"\xC3\x89"
       "COLE 2",
       "\xC3\xA9"
       "cole2"},  // ÉCOLE 2
      {"x_y-z", "xyz"},
      {"\xC4\xB0", "i\xCC\x87"},                 // İ: full mapping, two characters
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x83"},  // ΟΣ: σ, no final-sigma rule
      {"\xE2\x85\xA0 \xC2\xBD \xF0\x9F\x98\x80", "\xE2\x85\xB0\xC2\xBD"},  // Ⅰ ½ 😀 -> ⅰ½
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_for_fingerprint(c.in), c.want);
  }
}

TEST(Fingerprint, DigestIgnoresCaseSpacingAndPunctuationButNotThePath) {
  std::string a = fingerprint("src/a.rs", "Unchecked unwrap() on user input!");
  EXPECT_EQ(a, fingerprint("src/a.rs", "**unchecked**   UNWRAP on user-input 🙂"));
  EXPECT_NE(a, fingerprint("src/b.rs", "Unchecked unwrap() on user input!"));
  ASSERT_EQ(a.size(), 12u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // SHA-256("srcars|") begins with these six bytes.
  EXPECT_EQ(fingerprint("src/a.rs", "!!!"), fingerprint("src/a.rs", ""));
}

TEST(Fingerprint, MarkerReadBack) {
  struct Case {
    std::string body;
    std::optional<std::string> want;
  } cases[] = {
      {"text\n<!-- vexil-fp:  0123456789ab  -->", "0123456789ab"},
      {"text <!-- vexil-fp:0123456789ab", std::nullopt},
      {"<!-- vexil-fp:   -->", std::nullopt},
      {"<!-- vexil-fp:zz -->", "zz"},
      {"no marker", std::nullopt},
      // The bot appends its marker after the body; one quoted in the body comes first.
      {"quoted <!-- vexil-fp:aaaaaaaaaaaa -->\n\n_sig_\n<!-- vexil-fp:bbbbbbbbbbbb -->",
       "bbbbbbbbbbbb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(parse_fingerprint_marker(c.body), c.want);
  }
}

TEST(Fingerprint, AppendedMarkerRoundTrips) {
  InlineComment c{"src/a.rs", 3, std::nullopt, "Body with <!-- vexil-fp:000000000000 --> inside"};
  std::string fp = fingerprint(c.path, c.body);
  std::string text = append_fingerprint_marker("🤖 quorbel", c, fp);
  EXPECT_EQ(text, c.body + "\n\n_🤖 quorbel_\n<!-- vexil-fp:" + fp + " -->");
  EXPECT_EQ(parse_fingerprint_marker(text), fp);
  EXPECT_TRUE(is_own_comment("🤖 quorbel", text));
  // Read back, the text is the body it was built from.
  EXPECT_EQ(without_fingerprint_marker("🤖 quorbel", text), c.body);
  EXPECT_EQ(without_fingerprint_marker("other", text), text);
  EXPECT_EQ(without_fingerprint_marker("🤖 quorbel", text + "\nedited"), text + "\nedited");
}

// What an inline finding's text claims, read back: the text after its severity,
// without the suggestion block (the block's code never holds three backticks, and
// the body's own fences are not suggestion fences).
TEST(Fingerprint, TheClaimOfAFindingsText) {
  const std::string head =
      finding_head("\xF0\x9F\x9A\xA8", "BLOCKING", "Lock held\nacross `await`");
  EXPECT_EQ(head, "\xF0\x9F\x9A\xA8 **BLOCKING** \xE2\x80\x94 Lock held\nacross `await`");
  struct Case {
    std::string body;
    std::string without_block;
    std::string claim;
  };
  const std::string with_fence = head + "\n\n```text\nx\n```";
  for (const Case& c : {
           Case{head, head, "Lock held\nacross `await`"},
           Case{with_suggestion_block("suggestion", head + "  ", "  drop(g);"), head,
                "Lock held\nacross `await`"},
           Case{with_suggestion_block("suggestion:-0+0", head, "a\n\nb"), head,
                "Lock held\nacross `await`"},
           Case{with_fence, with_fence, "Lock held\nacross `await`\n\n```text\nx\n```"},
           Case{"plain text, no head", "plain text, no head", "plain text, no head"},
           Case{"**HIGH** without a dash", "**HIGH** without a dash", "**HIGH** without a dash"},
           Case{"x\n\n```suggestion\n```", "x\n\n```suggestion\n```", "x\n\n```suggestion\n```"},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(without_suggestion_block(c.body), c.without_block);
    EXPECT_EQ(finding_claim(c.body), c.claim);
  }
}

TEST(Fingerprint, OwnComment) {
  EXPECT_TRUE(is_own_comment("🤖 quorbel", "see 🤖 quorbel in the middle"));
  EXPECT_FALSE(is_own_comment("🤖 quorbel", "🤖 QUORBEL"));
  // An empty or blank signature would make every comment of every user "own".
  EXPECT_FALSE(is_own_comment("", "anything"));
  EXPECT_FALSE(is_own_comment(" \n", "anything \n here"));
}

}  // namespace
}  // namespace zentrivo::providers
