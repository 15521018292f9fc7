#include "core/markdown.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zentrivo::markdown {
namespace {

const std::string kZwsp = "\xE2\x80\x8B";

TEST(MarkdownCodeSpan, FenceOutrunsEveryBacktickRun) {
  const std::pair<const char*, const char*> cases[] = {
      {"src/a.rs", "`src/a.rs`"},
      {"a`b.py", "``a`b.py``"},
      {"x``y`", "``` x``y` ```"},  // ends with a backtick: padded so it is kept
      {"`lead", "`` `lead ``"},
      {" both ", "`  both  `"},  // CommonMark strips one space from each end
      {" lead", "` lead`"},
      {"two\nlines", "`two lines`"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(code_span(path), want);
  }
}

TEST(MarkdownModelText, ClosesFencesDefusesSuggestionsAndMentions) {
  struct Case {
    const char* name;
    std::string text;
    Placement where;
    std::string want;
  } cases[] = {
      {"balanced text is unchanged", "Fine.\n\n```py\nx = 1\n```\nmail a@b.io",
       Placement::LineStart, "Fine.\n\n```py\nx = 1\n```\nmail a@b.io"},
      {"unclosed backtick fence", "Look:\n````js\nf()", Placement::LineStart,
       "Look:\n````js\nf()\n````"},
      {"unclosed tilde fence, indented", "Look:\n  ~~~\nf()\n", Placement::LineStart,
       "Look:\n  ~~~\nf()\n  ~~~"},
      {"a shorter fence does not close it", "````\n```\nx", Placement::LineStart,
       "````\n```\nx\n````"},
      {"a fence with an info string does not close it", "```\nx\n```py", Placement::LineStart,
       "```\nx\n```py\n```"},
      {"four spaces are indented code, not a fence", "a\n\n    ```\nb", Placement::LineStart,
       "a\n\n    ```\nb"},
      {"a backtick in the info string opens nothing", "```a`b\nx", Placement::LineStart,
       "```a`b\nx"},
      {"the first line after text opens nothing", "```x\ny", Placement::AfterText, "```x\ny"},
      {"summary may open on its first line", "```x\ny", Placement::LineStart, "```x\ny\n```"},
      {"a list item's fence closed in the item", "- ~~~x\n  y\n  ~~~\nafter", Placement::LineStart,
       "- ~~~x\n  y\n  ~~~\nafter"},
      {"a list item's fence ends with the item", "- ```\n  y\nafter", Placement::LineStart,
       "- ```\n  y\nafter"},
      {"a fence after a lazy line leaves the list", "- a\nb\n```", Placement::LineStart,
       "- a\nb\n```\n```"},
      // In a list entry every later line is indented under the entry, so the text
      // reads as it would at the top, inside the item.
      {"in a list entry, indented", "Leak.\n  ```\n  free(p)", Placement::InListEntry,
       "Leak.\n    ```\n    free(p)\n    ```"},
      {"in a list entry, a line at the left stays in the fence", "Leak.\n  ```\nfree(p)",
       Placement::InListEntry, "Leak.\n    ```\n  free(p)\n    ```"},
      {"in a list entry, paragraphs and headings stay in the item",
       "Leak.\n\n## Impact\r\n - grows\n \t\n~~~\nx", Placement::InListEntry,
       "Leak.\n\n  ## Impact\r\n   - grows\n \t\n  ~~~\n  x\n  ~~~"},
      // CommonMark ends a line at a lone carriage return as at a line feed.
      {"in a list entry, lines ended by a lone CR are indented too",
       "Intro.\r\r## Injected heading\r- fake item", Placement::InListEntry,
       "Intro.\r\r  ## Injected heading\r  - fake item"},
      {"a fence opened after a lone CR is closed", "Look:\r```\rx", Placement::LineStart,
       "Look:\r```\rx\n```"},
      {"a suggestion fence after a lone CR becomes text", "Do:\r```suggestion\rx\r```",
       Placement::AfterText, "Do:\r```text\rx\r```"},
      {"the same lines after top-level text", "Leak.\n  ```\nfree(p)", Placement::AfterText,
       "Leak.\n  ```\nfree(p)\n  ```"},
      {"suggestion fence becomes text", "Do:\n```suggestion\nx = 2\n```", Placement::AfterText,
       "Do:\n```text\nx = 2\n```"},
      {"GitLab's suggestion word, in a list", "Do:\n- ~~~ Suggestion:-0+2\n  x\n  ~~~",
       Placement::AfterText, "Do:\n- ~~~text\n  x\n  ~~~"},
      {"an unclosed suggestion is both rewritten and closed", "Do:\n```suggestion\nx",
       Placement::AfterText, "Do:\n```text\nx\n```"},
      {"suggestions as a word stay", "Do:\n```suggestions\nx\n```", Placement::AfterText,
       "Do:\n```suggestions\nx\n```"},
      {"mentions", "@everyone, cc @octo-org/admins (@bob) x@y", Placement::LineStart,
       "@" + kZwsp + "everyone, cc @" + kZwsp + "octo-org/admins (@" + kZwsp + "bob) x@y"},
      {"a lone @ stays", "a @ b @", Placement::LineStart, "a @ b @"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model_text(c.text, c.where), c.want);
  }
}

// Every "@" a host would link as a mention, whatever stands before it, gets the
// zero-width space (shown here as "·"); an address, or a word holding an "@",
// stays as written. Hosts find mentions in the rendered text, after emphasis,
// escapes and entities are gone, so "_@x_" is an emphasised "@x".
TEST(MarkdownModelText, DefusesEveryMentionAHostLinks) {
  const auto zwsp = [](std::string s) {
    for (size_t at; (at = s.find("\xC2\xB7")) != std::string::npos;) s.replace(at, 2, kZwsp);
    return s;
  };
  const std::pair<std::string, std::string> cases[] = {
      // The issue's sentence and each emphasis around a name.
      {"Ping _@quinn_ and __@rita__ and *@sam*", "Ping _@·quinn_ and __@·rita__ and *@·sam*"},
      {"_@x_", "_@·x_"},
      {"__@x__", "__@·x__"},
      {"*@x*", "*@·x*"},
      {"**@x**", "**@·x**"},
      {"***@x***", "***@·x***"},
      {"~@x~", "~@·x~"},
      {"~~@x~~", "~~@·x~~"},
      {"<b>@x</b>", "<b>@·x</b>"},
      // An emphasis that closes right before the "@".
      {"_word_@x", "_word_@·x"},
      {"*word*@x", "*word*@·x"},
      {"**word**@x", "**word**@·x"},
      // Punctuation, the start of the text or of a line.
      {"@x", "@·x"},
      {"a\n@x", "a\n@·x"},
      {"(@x)", "(@·x)"},
      {"\"@x\"", "\"@·x\""},
      {"'@x'", "'@·x'"},
      {">@x", ">@·x"},
      {"[@x](https://e.example)", "[@·x](https://e.example)"},
      {"cc:@x", "cc:@·x"},
      {"a/@x", "a/@·x"},
      {"a,@x;@y", "a,@·x;@·y"},
      {"end.@x", "end.@·x"},
      {"a-@x a+@y a=@z", "a-@·x a+@·y a=@·z"},
      {"`@x`", "`@·x`"},
      // A letter outside ASCII is no part of a name the hosts read before an "@".
      {"caf\xC3\xA9@x", "caf\xC3\xA9@·x"},
      // An address whose local part ends in "_" reads as an emphasis closer too.
      {"mail john_@example.com", "mail john_@·example.com"},
      // What the name may start with: GitLab's "_" and ".", Bitbucket's "{account id}",
      // and an escape or entity that renders as one of them.
      {"@_bot @.bot", "@·_bot @·.bot"},
      {"@{557058:abc}", "@·{557058:abc}"},
      {"@\\_bot @&#113;uinn", "@·\\_bot @·&#113;uinn"},
      // An "@" written as an escape or an entity.
      {"\\@x", "\\@·x"},
      {"&#64;x &#x40;y &#X0040;z &commat;w", "&#64;·x &#x40;·y &#X0040;·z &commat;·w"},
      // An address ends where a second "@" begins: "@x" after it stands alone.
      {"a@b.example@x", "a@b.example@·x"},
      {"a&#64;b.example@x", "a&#64;b.example@·x"},
      {"@alice@bob", "@·alice@·bob"},
      // Left alone: addresses, words holding an "@", an "@" before no name.
      {"a@b.example", "a@b.example"},
      {"first.last@host.example", "first.last@host.example"},
      {"a_b@c.example", "a_b@c.example"},
      {"a&#64;b.example", "a&#64;b.example"},
      {"x@y v1@2 lodash@4.17.20", "x@y v1@2 lodash@4.17.20"},
      {"@types/node@20.1.0", "@·types/node@20.1.0"},
      {"a @ b @- c &#64; d &#64", "a @ b @- c &#64; d &#64"},
      {"&#6;4x &#640;x &comma;x", "&#6;4x &#640;x &comma;x"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(model_text(text, Placement::LineStart), zwsp(want));
    if (text.find('\n') == std::string::npos) {
      EXPECT_EQ(model_words(text), zwsp(want));
    }
  }
}

TEST(MarkdownModelText, WordsStayOnTheirLine) {
  EXPECT_EQ(model_words("HIGH\n## @all"), "HIGH ## @" + kZwsp + "all");
}

TEST(MarkdownModelText, CloseOpenFenceBeforeProse) {
  std::string body = "Leak.\n~~~~\nfree(p)";
  close_open_fence(body, Placement::AfterText);
  EXPECT_EQ(body, "Leak.\n~~~~\nfree(p)\n~~~~");
  body = "Leak.";
  close_open_fence(body, Placement::AfterText);
  EXPECT_EQ(body, "Leak.");
}

// A text longer than its room is cut on a character, leaves no fence open and
// says what it shows, all within the room.
TEST(MarkdownShorten, CutsWithinTheRoomAndSaysSo) {
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "\xC3\xA9";
  struct Case {
    const char* name;
    std::string text;
    size_t max;
    Placement where;
    std::string want;
  } cases[] = {
      {"a text that fits is unchanged", "Leak.\n```\nx", 11, Placement::LineStart, "Leak.\n```\nx"},
      {"cut on a character, not a byte", accents, 50, Placement::AfterText,
       accents.substr(0, 16) + "\n\n_(shortened: 8 of 60 characters shown)_"},
      {"an open fence is closed", "Fix:\n```\n" + std::string(100, 'x'), 60, Placement::LineStart,
       "Fix:\n```\nxxxx\n```\n\n_(shortened: 13 of 109 characters shown)_"},
      {"in a list entry the closer and the note stand under it",
       "Leak.\n  ```\n  " + std::string(100, 'y'), 80, Placement::InListEntry,
       "Leak.\n  ```\n  " + std::string(15, 'y') +
           "\n  ```\n\n  _(shortened: 29 of 114 characters shown)_"},
      {"no room for the note: nothing", "abcdef", 3, Placement::LineStart, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = shorten(c.text, c.max, c.where);
    EXPECT_EQ(got, c.want);
    size_t chars = 0;
    for (unsigned char b : got) chars += (b & 0xC0) != 0x80;
    EXPECT_LE(chars, c.max);
  }
}

}  // namespace
}  // namespace zentrivo::markdown
