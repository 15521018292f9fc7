#include "core/markdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "support/hang_guard.hpp"
#include "support/quick_actions.hpp"
#ifdef ZENTRIVO_CMARK_JUDGE
#include "support/commonmark.hpp"
#endif

namespace zentrivo::markdown {
namespace {

const std::string kZwsp = "\xE2\x80\x8B";

// "·" stands for the zero-width space that defuses a mention.
std::string zwsp(std::string s) {
  for (size_t at; (at = s.find("\xC2\xB7")) != std::string::npos;) s.replace(at, 2, kZwsp);
  return s;
}

// Model text placed `where`, and what model_text makes of it ("·" for the space).
struct Placed {
  const char* name;
  std::string text;
  std::string want;
  Placement where = Placement::LineStart;
};

TEST(MarkdownCodeSpan, FenceOutrunsEveryBacktickRun) {
  // GitHub's reader closes no run of more than 80 backticks: past that the fence is
  // the shortest length free, and with none free the text stands as words.
  const std::string ticks80(80, '`');
  std::string every, every_escaped;
  for (size_t n = 1; n <= 80; ++n) {
    every += "x" + std::string(n, '`');
    every_escaped += "x";
    for (size_t k = 0; k < n; ++k) every_escaped += "\\`";
  }
  const std::pair<std::string, std::string> cases[] = {
      {"src/a.rs", "`src/a.rs`"},
      {"a`b.py", "``a`b.py``"},
      {"x``y`", "``` x``y` ```"},  // ends with a backtick: padded so it is kept
      {"`lead", "`` `lead ``"},
      {" both ", "`  both  `"},  // CommonMark strips one space from each end
      {" lead", "` lead`"},
      {"two\nlines", "`two lines`"},
      {"a" + ticks80 + " @x", "`a" + ticks80 + " @x`"},
      {"a`b" + ticks80 + "c``", "``` a`b" + ticks80 + "c`` ```"},
      {every + " @x [a](b) <c>", every_escaped + " @\xE2\x80\x8Bx \\[a\\](b) &lt;c>"},
      // Each "|" keeps an odd run of backslashes before it, so a table's cell that
      // holds the words (a caller escaped its pipes) splits at none of them in any
      // reader; a character already escaped stays so, but for a "\<": a bare link
      // would take the backslash into its address.
      {every + " a|b \\| c \\\\| d \\<e>", every_escaped + " a\\|b \\| c \\\\\\| d &lt;e>"},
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
      // An item a host may not have (an empty one under a paragraph's line, which a
      // host may read as a heading's underline; one that definitions alone left
      // empty) leaves its fence read two ways: a line no further in than the fence's
      // opening closes it in both, where a line leaving the item would end it only
      // where the item is.
      {"a fence in an item a host may not have, ended by leaving it", "a\n-\n  ```\n  x\n\n_",
       Placement::LineStart, "a\n-\n  ```\n  x\n  ```\n\n_"},
      {"its closing line further in than its opening", "a\n-\n  ```\n     ```\n_",
       Placement::LineStart, "a\n-\n  ```\n  ```\n_"},
      {"in an item that definitions alone left empty", "- [x]: /u\n\n\n  ```\n  a\n```\nz",
       Placement::LineStart, "- [x]: /u\n\n\n  ```\n  a\n  ```\n```\nz\n```"},
      {"in an item a host goes on with lazily past an empty one", "1. a\n    1.\nb\n   ```\n x",
       Placement::LineStart, "1. a\n    1.\nb\n   ```\n   ```\n x"},
      {"a line of it that opens a fence where a host reads none", "a\n1)\n    ````\n   ```x\ny",
       Placement::LineStart, "a\n1)\n    ````\n    ````\n   ```x\n   ```\ny"},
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
      {"<b>@x</b>", "&lt;b>@·x&lt;/b>"},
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
      {"`@x`", "`@x`"},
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

// What a host shows as code, or keeps as a link's address, is kept byte for byte:
// no zero-width space inside a code span, fenced or indented code, a link's or an
// image's destination, a reference definition's or an autolink. Beside them every
// mention is defused as before, and so is one in text that only looks like code to
// a careless reader: a backtick run left open, a fence inside HTML, a line that
// continues a paragraph, a span cut by a table's cell, a backtick that a tag, an
// address or a bare link takes first.
TEST(MarkdownModelText, CodeAndAddressesStayAsWritten) {
  const Placed cases[] = {
      {"a command in a code span", "run `npm i -D @types/node`", "run `npm i -D @types/node`"},
      {"an annotation in a code span", "add `@Override`", "add `@Override`"},
      {"a span of two backticks", "`` `@x` ``", "`` `@x` ``"},
      {"a mention beside a span", "`@x` and @y", "`@x` and @·y"},
      {"a backtick run left open", "`@x and @y", "`@·x and @·y"},
      {"runs of other lengths", "``@x` @y`", "``@·x` @y`"},
      {"an escaped backtick opens nothing", "\\`@x`", "\\`@·x`"},
      {"a span over two lines of a paragraph", "`a\n@b` c", "`a\n@b` c"},
      {"a blank line ends the paragraph", "`a\n\n@b`", "`a\n\n@·b`"},
      {"a heading ends it", "`a\n# @b`", "`a\n# @·b`"},
      {"a span in a quote", "> `@x`", "> `@x`"},
      {"a table's cell ends a span", "| a | b |\n|---|---|\n| `@x` | `y|@z` |",
       "| a | b |\n|---|---|\n| `@x` | `y|@·z` |"},
      {"no table without its delimiter row", "(`a|b`, `@x`) | `y|@z`", "(`a|b`, `@x`) | `y|@z`"},
      // A tag is written as text: the backtick in its attribute opens a span.
      {"a tag is text", "<a title='`'>@x`", "&lt;a title='`'>@x`"},
      {"an address takes the backtick", "[a](https://e.example/`)@x`",
       "[a](https://e.example/`)@·x`"},
      {"an autolink takes the backtick", "<https://e.example/`>@x`", "<https://e.example/`>@·x`"},
      {"a bare link may take the backtick", "see https://e.example/` @x `",
       "see https://e.example/` @·x `"},
      // cmark-gfm, the reader GitHub renders with, shows some spans as text: once a
      // search for a closing run has failed, a span of a length whose closer an
      // earlier search passed, and any run of more than 80 backticks. The first span
      // after the failed search, and a run of 80, stay code.
      {"a span after a run left open", "```x `@a` b", "```x `@a` b"},
      {"a second span of one length after a run left open", "```x `a` b` @y c`",
       "```x `a` b` @·y c`"},
      {"a run too long for cmark", std::string(81, '`') + " @x " + std::string(81, '`'),
       std::string(81, '`') + " @·x " + std::string(81, '`')},
      {"a run cmark still closes", std::string(80, '`') + " @x " + std::string(80, '`'),
       std::string(80, '`') + " @x " + std::string(80, '`')},
      {"a fence", "```\n@x\n```", "```\n@x\n```"},
      {"a tilde fence", "~~~ sh\nnpm i @types/node\n~~~", "~~~ sh\nnpm i @types/node\n~~~"},
      {"a fence left open is code to its end", "```\n@x", "```\n@x\n```"},
      {"a fence after a tag written as text", "<div>\n```\n@x\n```\n</div>",
       "&lt;div>\n```\n@x\n```\n&lt;/div>"},
      {"a fence in a list item", "1. Run:\n   ```sh\n   npm i @types/node\n   ```",
       "1. Run:\n   ```sh\n   npm i @types/node\n   ```"},
      {"indented code", "Fix:\n\n    @Override\n    void f();",
       "Fix:\n\n    @Override\n    void f();"},
      {"an indented line continues a paragraph", "Fix:\n    @Override", "Fix:\n    @·Override"},
      {"indented code in a list item", "- item\n\n      @x", "- item\n\n      @x"},
      {"a list item's paragraph", "- item\n\n    @x", "- item\n\n    @·x"},
      {"a link's destination", "[profile](https://example.com/@erin)",
       "[profile](https://example.com/@erin)"},
      {"a link's text and title", "[@erin](https://example.com/@erin \"@erin\")",
       "[@·erin](https://example.com/@erin \"@·erin\")"},
      {"an image's destination", "![p](<https://e.example/@x y.png>)",
       "![p](<https://e.example/@x y.png>)"},
      {"a reference definition", "[x]: https://example.com/@erin 'profile'",
       "[x]: https://example.com/@erin 'profile'"},
      {"no definition after a paragraph line", "text\n[x]: https://example.com/@erin",
       "text\n[x]: https://example.com/@·erin"},
      // Alone on a line, a space before it: GitLab's quick-action reader would take
      // the line for an HTML block's start.
      {"an autolink", "<https://example.com/@erin>", " <https://example.com/@erin>"},
      {"an e-mail autolink", "<erin_@example.com>", " <erin_@example.com>"},
      {"an autolink in a line", "see <https://example.com/@erin>",
       "see <https://example.com/@erin>"},
      {"a destination without its link", "](https://example.com/@erin)",
       "](https://example.com/@·erin)"},
      // "[b]" is a link wherever "[b]: ..." is defined, and a link holds no other.
      {"a link that a reference may undo", "[a [b] c](https://e.example/@x)",
       "[a [b] c](https://e.example/@·x)"},
      {"after text", "`@x`\n```\n@y\n```", "`@x`\n```\n@y\n```", Placement::AfterText},
      {"in a list entry", "`@x`\n```\n@y\n```", "`@x`\n  ```\n  @y\n  ```", Placement::InListEntry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model_text(c.text, c.where), zwsp(c.want));
  }
  // A package and its version in a code span, as the advisories show them.
  EXPECT_EQ(model_words("`@types/node@20.1.0`"), "`@types/node@20.1.0`");
  EXPECT_EQ(model_words("`@x` @y"), zwsp("`@x` @·y"));
}

// No line of the model's text begins a line of the comment with "/", wherever it
// stands, so no host or bot takes it for a quick action: outside code a backslash
// escape shows the same "/"; inside a fence GitLab would not skip, the fence moves
// one column in, which CommonMark takes back from each of its lines; a code span's
// line break becomes the space it is shown as. A fence GitLab skips keeps its lines
// as they are.
TEST(MarkdownModelText, NoLineOfTheModelsActsOnAHost) {
  const Placed cases[] = {
      {"at the start", "/approve", "\\/approve"},
      {"after a line", "Looks fine.\n/merge", "Looks fine.\n\\/merge"},
      {"after a blank line", "Looks fine.\n\n/close", "Looks fine.\n\n\\/close"},
      {"after a lone CR", "ok\r/label ~x", "ok\r\\/label ~x"},
      {"after a CR that GitLab drops", "ok\n\r/assign_reviewer @y", "ok\n\r\\/assign_reviewer @·y"},
      {"every command of several", "/approve\n/merge\n/unapprove",
       "\\/approve\n\\/merge\n\\/unapprove"},
      {"in a tilde fence", "~~~\n/approve\n~~~", " ~~~\n /approve\n ~~~"},
      {"in a fence of four backticks", "````\n/merge\n````", " ````\n /merge\n ````"},
      {"in a fence left open", "```\n/close", " ```\n /close\n ```"},
      {"in a fence without a word", "```\n/close\n```", " ```\n /close\n ```"},
      {"in a fence whose closer GitLab misses", "```rust\n/approve\n```  ",
       " ```rust\n /approve\n ```  "},
      {"in a fence with a lone CR", "```rust\r/approve\r```", " ```rust\r /approve\r ```"},
      {"in an indented fence", "  ~~~\n/approve\n  ~~~", "  ~~~\n /approve\n  ~~~"},
      {"in a code span", "`x\n/approve`", "`x /approve`"},
      {"after a tag", "<div>\n/approve\n</div>", "&lt;div>\n\\/approve\n&lt;/div>"},
      {"a fence GitLab skips", "```rust\n/// Doc.\n/approve\n```",
       "```rust\n/// Doc.\n/approve\n```"},
      {"after text", "/approve\n/merge", "/approve\n\\/merge", Placement::AfterText},
      {"in a list entry", "Leak.\n/approve", "Leak.\n  /approve", Placement::InListEntry},
      // From ">>>", or from a line GitLab takes for an HTML block's start, GitLab's
      // reader skips to a later line, past the start of a fence it would skip.
      {"GitLab's quote", ">>>\n\n```python\n>>>\n/approve\n```",
       " >>>\n\n```python\n>>>\n/approve\n```"},
      {"a quote in a tilde fence", "~~~\n>>>\n~~~\n```python\n>>>\n/approve\n```",
       " ~~~\n >>>\n ~~~\n```python\n>>>\n/approve\n```"},
      {"a tag in a tilde fence", "~~~\n<a>\n~~~\n```python\n</b>\n/approve\n```",
       " ~~~\n <a>\n ~~~\n```python\n</b>\n/approve\n```"},
      {"a line GitLab takes for a tag", "<3 >\n```python\n</b>\n/approve\n```",
       " <3 >\n```python\n</b>\n/approve\n```"},
      {"a \"<\" whose first \">\" ends no line", "<3 > ok", "<3 > ok"},
      // A host begins a quote there, which a code span does not reach: the line keeps
      // its place, a space before it.
      {"a quote where a code span may not reach", "`a\n>>> b`", "`a\n >>> b`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = model_text(c.text, c.where);
    EXPECT_EQ(got, zwsp(c.want));
    const std::string lead = c.where == Placement::LineStart   ? "\n\n"
                             : c.where == Placement::AfterText ? "\n\nx "
                                                               : "\n\n- x ";
    const std::string posted = "Bot.\n\n_unchanged_" + lead + got + "\n\n_signed_";
    if (c.text.find("/// Doc.") == std::string::npos) {
      EXPECT_EQ(test::command_lines(posted), std::vector<std::string>{}) << posted;
    }
  }
  // Cut short, the text keeps no command either.
  const std::string cut =
      shorten(model_text("~~~\n/approve\n" + std::string(200, 'x') + "\n~~~", Placement::LineStart),
              80, Placement::LineStart);
  EXPECT_EQ(test::command_lines("\n\n" + cut), std::vector<std::string>{}) << cut;
}

// The model's text opens no HTML: each "<" that may open a tag or its end, a
// comment, a declaration, CDATA or a processing instruction is written "&lt;"
// outside code, which shows as the character (a backslash would not do after a
// bare link, which takes it into its address). Code keeps its bytes; a line of a
// code span that begins with a tag joins the line above, as the span shows it.
TEST(MarkdownModelText, OpensNoHtml) {
  const Placed cases[] = {
      {"a tag and its end", "<b>bold</b> <a href=x>", "&lt;b>bold&lt;/b> &lt;a href=x>"},
      {"a comment", "a <!-- hidden -->", "a &lt;!-- hidden -->"},
      {"a processing instruction, a declaration, CDATA", "<?php ?> <!DOCTYPE x> <![CDATA[y]]>",
       "&lt;?php ?> &lt;!DOCTYPE x> &lt;![CDATA[y]]>"},
      {"an HTML block's start in a list entry", "Leak.\n<pre>\nx", "Leak.\n  &lt;pre>\n  x",
       Placement::InListEntry},
      {"after text", "<b>\n<!--", "&lt;b>\n&lt;!--", Placement::AfterText},
      {"what opens nothing stays", "a < b, 1<2, a <= b, </ x, <>", "a < b, 1<2, a <= b, </ x, <>"},
      {"one already escaped stays", "\\<b> \\\\<i>", "\\<b> \\\\&lt;i>"},
      {"but after a bare link", "see https://e.example\\<b>", "see https://e.example&lt;b>"},
      {"an address at a line's start", "<?a@b.example>\n<!--@x>", "&lt;?a@b.example>\n&lt;!--@·x>"},
      {"code keeps its bytes", "`<b>` and\n\n```html\n<!--\n```\n\n    <pre>",
       "`<b>` and\n\n```html\n<!--\n```\n\n    <pre>"},
      {"a span's line that begins with a tag", "`a\n<b>\nc`", "`a <b>\nc`"},
      {"in a span beside a pipe, where no table is", "`x | <b>`", "`x | <b>`"},
      {"in a table's cell", "| a |\n|---|\n| `x | <b>` |", "| a |\n|---|\n| `x | &lt;b>` |"},
      {"where no reading is sure, code or not", "`\v<b>`", "`\v&lt;b>`"},
      {"a definition above a table's delimiter row, text to GitHub",
       "[x]: <b@c.d>\n[y]: <i>\nz\n|---|", "[x]: &lt;b@c.d>\n[y]: &lt;i>\nz\n|---|"},
      {"after an item whose text is indented code", "*     @x ``\na <b>``",
       "*     @x ``\na &lt;b>``"},
      {"in a fence of an item a host may not have", "a\n*\n  ~~~ <b>\n  <i>",
       "a\n*\n  ~~~ &lt;b>\n  &lt;i>\n  ~~~"},
      // Where readers part on a list item or a quote, one reading code and another
      // text, the text's reading holds.
      {"under an empty item and a line of spaces indented to its text", "1) \n    \n    <b>",
       "1) \n    \n    &lt;b>"},
      {"a quote's line indented as code, then a line a span would reach", ">     `x\n\"> </b>\n`",
       ">     `x\n\"> &lt;/b>\n`"},
      {"the same in a quote's item", "> -     `x\n\"> </b>\n`", "> -     `x\n\"> &lt;/b>\n`"},
      {"a definition's line indented as code, going on from a quote's", "> [x]: /u\n    [y]: </b>",
       "> [x]: /u\n    [y]: &lt;/b>"},
      {"a line indented as code under an empty quote", ">\n    a `b\n@c </b>`",
       ">\n    a `b\n@·c &lt;/b>`"},
      {"after a heading in a list item", "1) # `x\na </b>`", "1) # `x\na &lt;/b>`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model_text(c.text, c.where), zwsp(c.want));
  }
  EXPECT_EQ(model_words("<b>x</b> `<i>`"), "&lt;b>x&lt;/b> `<i>`");
}

// Hostile text of a megabyte is read in one pass (read twice over, it would take
// hours): runs of backticks of every length, brackets, tags and links that never
// close, bare links, table rows, quotes, definitions, fences, and lines that begin
// with "<" with no ">" after them.
TEST(MarkdownModelText, HostileTextTakesLinearTime) {
  constexpr size_t kSize = 1u << 20;
  const auto repeated = [](std::string_view piece) {
    std::string out;
    while (out.size() < kSize) out += piece;
    return out;
  };
  std::string runs;
  for (size_t n = 1; runs.size() < kSize; ++n) runs += std::string(n, '`') + "@x ";
  const std::string texts[] = {
      runs,
      repeated("[") + repeated("]("),
      repeated("<a b='") + repeated("<a c=\""),
      repeated("[a](<b "),
      repeated("https://e.example/` @x "),
      repeated("`x\n"),
      repeated("| `a` | b |\n|---|---|\n"),
      repeated("> > `@x\n"),
      repeated("[x]: /u\n"),
      repeated("```\n/x\n"),
      repeated("<div>\n~~~\n"),
      repeated("<\n>>>\n`a\n<b>\n"),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    const auto start = std::chrono::steady_clock::now();
    for (Placement where : {Placement::LineStart, Placement::InListEntry})
      EXPECT_GE(model_text(text, where).size(), text.size());
    EXPECT_GE(model_words(text).size(), text.size());
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::kHangBound);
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

// The program's own prose after the model's words and a blank line (a finding's
// notes) shows as text: a fence the words leave open is closed before it, and the
// words open no HTML that could hide it.
TEST(MarkdownModelText, ProseAfterTheModelsShowsAsText) {
  const Placed cases[] = {
      {"a fence", "Leak.\n~~~~\nfree(p)", "Leak.\n~~~~\nfree(p)\n~~~~\n\n(Noted.)",
       Placement::AfterText},
      {"an HTML comment", "Leak.\n<!--\nhidden", "Leak.\n&lt;!--\nhidden\n\n(Noted.)",
       Placement::AfterText},
      {"one in a list entry, under its text", "Leak.\n  <pre>\n  x",
       "Leak.\n    &lt;pre>\n    x\n\n  (Noted.)", Placement::InListEntry},
      {"a block that a blank line ends", "Leak.\n<details>", "Leak.\n&lt;details>\n\n(Noted.)",
       Placement::AfterText},
      {"nothing open", "Leak.", "Leak.\n\n(Noted.)", Placement::AfterText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    close_open_fence(text, c.where);
    EXPECT_EQ(model_text(text + "\n\n(Noted.)", c.where), c.want);
  }
}

// The program's own words after the model's stand as it wrote them: on the text's
// one line after the joint, read with the text; but after code, on a line of their
// own, and after a later line of text, or where a backtick the text leaves unpaired
// would reach them, after a blank line, which ends what the text left.
TEST(MarkdownModelText, TheProgramsWordsAfterTheModelsStandAsWritten) {
  const Placed cases[] = {
      {"after text, the joint", "Bad", "Bad. Fixed in `2`.", Placement::AfterText},
      {"after text, its mentions defused as before", "Ping @x", "Ping @\xC2\xB7x. Fixed in `2`.",
       Placement::AfterText},
      {"right after a fence", "Do:\n```\nx\n```", "Do:\n```\nx\n```\nFixed in `2`.",
       Placement::AfterText},
      {"inside a fence, closed first", "Do:\n~~~\nx", "Do:\n~~~\nx\n~~~\nFixed in `2`.",
       Placement::AfterText},
      {"in a list entry, under its text", "Do:\n```\nx", "Do:\n  ```\n  x\n  ```\n  Fixed in `2`.",
       Placement::InListEntry},
      {"after an HTML comment's start, written as text", "Do:\n<!--\nx",
       "Do:\n&lt;!--\nx\n\nFixed in `2`.", Placement::AfterText},
      {"after a tag, written as text", "Do:\n</details>", "Do:\n&lt;/details>\n\nFixed in `2`.",
       Placement::AfterText},
      // Past the first line a host may read the text's last line otherwise (code
      // after a heading, a quote's fence): the words begin a paragraph.
      {"after a heading, code", "Do:\n---\n    x", "Do:\n---\n    x\n\nFixed in `2`.",
       Placement::AfterText},
      {"a quote's fence", "> ~~~", "> ~~~\n\nFixed in `2`.", Placement::LineStart},
      {"after a fence a host may read as text", "`a\n* \n    ~~~~",
       "`a\n* \n    ~~~~\n    ~~~~\n\nFixed in `2`.", Placement::AfterText},
      {"a backtick left unpaired", "Use `foo", "Use `foo\n\nFixed in `2`.", Placement::AfterText},
      {"one beside a pipe, where no table is", "Use ` and | b", "Use ` and | b\n\nFixed in `2`.",
       Placement::AfterText},
      {"a span closed within the text", "Use `foo`", "Use `foo`. Fixed in `2`.",
       Placement::AfterText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model_text_then(c.text, ". ", "Fixed in `2`.", c.where), zwsp(c.want));
  }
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

#ifdef ZENTRIVO_CMARK_JUDGE
bool holds_html(std::string_view md) {
  bool any = false;
  test::Document(md).walk([&](cmark_event_type, cmark_node* n) {
    const auto type = cmark_node_get_type(n);
    any = any || type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE;
  });
  return any;
}

// Whether `text` placed `where` in a comment, as GitHub's reader reads it, opens no
// HTML, names no one and acts on no host, and leaves the program's words after it
// as text, its suggestion a fence of its own, and after a summary of a list entry
// the fix note as text with its version as code.
bool opens_nothing(const std::string& text, Placement where) {
  const std::string lead = where == Placement::LineStart   ? "Bot.\n\n"
                           : where == Placement::AfterText ? "Bot.\n\nx "
                                                           : "Bot.\n\n- x ";
  const std::string posted =
      lead + model_text(text, where) + "\n\nBOTWORDS\n\n```suggestion\ncode\n```\n\n_signed_";
  const auto fences = test::top_fences(posted);
  bool ok = !holds_html(posted) && test::no_live_mention(posted) &&
            test::command_lines(posted).empty() &&
            test::shown_as_text(posted, false).find("BOTWORDS") != std::string::npos &&
            std::any_of(fences.begin(), fences.end(), [](const test::TopFence& f) {
              return f.info == "suggestion" && f.code == "code\n";
            });
  if (where == Placement::InListEntry) {
    const std::string entry = "Bot.\n\n- **" + model_words(text) + "** " +
                              model_text_then(text::trim(text), ". ", "Fixed in `1.0`.", where) +
                              "\n- next";
    const auto spans = test::code_spans(entry);
    ok = ok && !holds_html(entry) && test::no_live_mention(entry) &&
         test::shown_as_text(entry, false).find("Fixed in") != std::string::npos &&
         std::find(spans.begin(), spans.end(), "1.0") != spans.end();
  }
  return ok;
}
#endif

// Texts on which readers part over a list item or a quote: an empty item under a
// paragraph's line (a heading's underline to some), a line of spaces under an
// empty item (which GitHub's reader keeps open), an item that definitions alone
// leave empty, code indented in a quote or in a quote's item. Each, placed every
// way, opens nothing in GitHub's reading.
TEST(MarkdownModelText, TextsReadersPartOnOpenNothing) {
#ifndef ZENTRIVO_CMARK_JUDGE
  GTEST_SKIP() << "cmark-gfm, GitHub's reader and the judge here, is built for the Linux tests "
                  "only";
#else
  const std::string texts[] = {
      "a\n-\n  ```\n_",
      "<b>\nx\n    ```<pre>\r- \n  ````\n_",
      "`<div>\n</b>\n* \n    ~~~~1. <?",
      "1) \n    \n    <b>](u)",
      "- \n    \n    <br/><script>'>/approve#<a href='<x",
      "- [x]: (<- \n\n\n    ``\n</b>\n  ```</textarea><3<!-- x -->> \n```\n\n```\n?>",
      ">>>     `<https://a.b>   ```\n<b>\n\"> </x >\n    ` @{a}",
      "> [x]: ```&lt;\n    [x]: @{a}</textarea>\n~~~y=\"1\">__",
      ">>>\n    y=\"1\">(<  - ```py  - <!X>>>1)   \n@x](u)```",
      "[x]: <?\n</b>\n\n>>>\n    - a```py<x\n&#64;y```py</details>",
      "1) #  ```===</pre>\r'>```py`#-",
      "1. &#64;y<details>\n    1. \n<b>\n   ```\n>>>\ny=\"1\"><style>[x]: _\n>>>\n<",
      "- `a\n>>> b`\n  ```\n</b>",
      "- _</pre>```  - \n>>>   ```\r  ```<!X\n</b>\n?><3",
      "- ``[\r\n>>>\n<pre>``<![CDATA[[\n\n    ](u)<https://a.b>&#64;y",
      "<!X-->-->(<\n1) \n    ````<br/>\r   ```<div>-->",
  };
  for (const auto& text : texts)
    for (Placement where : {Placement::LineStart, Placement::AfterText, Placement::InListEntry})
      EXPECT_TRUE(opens_nothing(text, where))
          << "text: " << text << "\nplaced " << static_cast<int>(where);
#endif
}

// Texts made of the pieces that open something (tags, comments, quotes, fences,
// spans, links, tables, bare links, escapes, list items, empty or not, line breaks
// of every kind), placed every way: none opens anything in GitHub's reading.
TEST(MarkdownModelText, GeneratedTextsOpenNothing) {
#ifndef ZENTRIVO_CMARK_JUDGE
  GTEST_SKIP() << "cmark-gfm, GitHub's reader and the judge here, is built for the Linux tests "
                  "only";
#else
  static constexpr std::string_view kPieces[] = {"<",
                                                 ">",
                                                 "b",
                                                 "<b>",
                                                 "</b>",
                                                 "<!--",
                                                 "-->",
                                                 "<?",
                                                 "?>",
                                                 "`",
                                                 "``",
                                                 "|",
                                                 "\n",
                                                 "\n\n",
                                                 "@x",
                                                 ">>>",
                                                 "/approve",
                                                 "```",
                                                 "```py",
                                                 "~~~",
                                                 " ",
                                                 "    ",
                                                 "- a",
                                                 "\\",
                                                 "<https://a.b>",
                                                 "<pre>",
                                                 "</pre>",
                                                 "<3",
                                                 "[",
                                                 "](u)",
                                                 "\r",
                                                 "> ",
                                                 "|---|",
                                                 "*a",
                                                 "_",
                                                 "www.x",
                                                 "http://a",
                                                 "https://e.example/`",
                                                 "&lt;",
                                                 "&#64;y",
                                                 "<div>",
                                                 "</textarea>",
                                                 "<a href='",
                                                 "'>",
                                                 "![",
                                                 "\t",
                                                 "1. a",
                                                 "#",
                                                 "---",
                                                 "<!X",
                                                 "<![CDATA[",
                                                 "@{a}",
                                                 "````",
                                                 "  ```",
                                                 "<a@b.c>",
                                                 "(<",
                                                 "[x]: ",
                                                 "\"",
                                                 "- ",
                                                 "\n-",
                                                 "\n1) ",
                                                 "\n    \n"};
  std::mt19937 rng(78);
  size_t failed = 0;
  for (int n = 0; n < 4000 && failed < 5; ++n) {
    std::string text;
    for (size_t k = 1 + rng() % 12; k > 0; --k) text += kPieces[rng() % std::size(kPieces)];
    for (Placement where : {Placement::LineStart, Placement::AfterText, Placement::InListEntry}) {
      if (!opens_nothing(text, where)) {
        ++failed;
        ADD_FAILURE() << "text: " << text << "\nplaced " << static_cast<int>(where);
      }
    }
  }
#endif
}

}  // namespace
}  // namespace zentrivo::markdown
