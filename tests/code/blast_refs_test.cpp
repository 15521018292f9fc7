// The blast radius over real checkouts: Rust callers and tests by text, TSX uses on the
// syntax tree, definition lines, caps, the tool's text and the prompt section.
#include <gtest/gtest.h>

#include "code/blast.hpp"
#include "code/options.hpp"
#include "repo/repo_tree.hpp"

namespace zentrivo::code::blast {
namespace {

using testing_repo::TempTree;

// Definitions, callers and tests in Rust are told apart by the text of each line. A use only
// counts when the name is a whole word followed by an opening parenthesis, and the file's path
// decides whether it lands in callers or tests.
TEST(BlastFindReferences, RustCallersAndTestsByText) {
  TempTree t;
  t.write("src/lib.rs", "pub fn parse(x: u32) -> u32 {\n    x\n}\n");
  t.write("src/a.rs", "fn a() {\n    let v = parse (1);\n}\n");
  t.write("src/b.rs", "use crate::parse;\nfn b() { parse(2); parse(3); }\n");
  t.write("src/tests/t.rs", "#[test]\nfn t() { assert_eq!(parse(1), 1); }\n");
  // Longer words that begin with the name must not match, so this file adds nothing.
  t.write("src/unparsed.rs", "fn parsed() {}\nfn parse_more() {}\n");
  const BlastReport r = find_references(t.root(), "parse", Exclusion{"src/lib.rs", 1, 3});
  EXPECT_EQ(r.callers, (std::vector<Reference>{{"src/a.rs", 2}, {"src/b.rs", 2}}));
  EXPECT_EQ(r.tests, (std::vector<Reference>{{"src/tests/t.rs", 2}}));
  EXPECT_TRUE(r.type_uses.empty());
  EXPECT_FALSE(r.capped);
  // No exclusion is passed here, yet src/lib.rs:1 stays out because a line that defines the name
  // is dropped anyway. The 8 limits how many references each bucket lists.
  EXPECT_EQ(render_references(t.root(), "parse", 8),
            "callers (2): src/a.rs:2, src/b.rs:2\ntests (1): src/tests/t.rs:2");
}

TEST(BlastFindReferences, DefinitionLinesByKeywordOffset) {
  TempTree t;
  // "fn " at byte 16 of the shown text is a definition; at byte 17 it is a call.
  t.write("at16.rs", "pub(crate) unsa fn parse() {}\n");
  t.write("at17.rs", "pub(crate) unsaf fn parse() {}\n");
  // Both lines look like calls, a name and then a parenthesis, and only the keyword before the
  // name marks them as definitions.
  t.write("defs.py", "async def parse(x):\n    pass\nclass Parser(Base):\n    pass\n");
  // The receiver stands between the keyword and the name, so the keyword rule does not apply and
  // the line counts as a caller.
  t.write("method.go", "func (p *P) parse() {}\n");
  const BlastReport r = find_references(t.root(), "parse", std::nullopt);
  EXPECT_EQ(r.callers, (std::vector<Reference>{{"at17.rs", 1}, {"method.go", 1}}));
  EXPECT_TRUE(find_references(t.root(), "Parser", std::nullopt).callers.empty());
}

TEST(BlastFindReferences, TsxUsesOnTheSyntaxTree) {
  TempTree t;
  t.write("ui/Widget.tsx",
          "export class Widget {}\n"
          "const a = new Widget();\n"
          "const b = <Widget />;\n"
          "const c = <ns.Widget>x</ns.Widget>;\n"
          "widget.Widget();\n"
          "let w: Widget = a;\n"
          "// Widget in a comment\n"
          "const s = \"Widget(\";\n");
  t.write("ui/Widget.test.tsx", "render(<Widget />);\n");
  // Both mentions sit in a comment or a string, so the file must not appear in any bucket.
  t.write("lib/only_text.js", "// new Widget()\nconst x = 'Widget()';\n");
  const BlastReport r = find_references(t.root(), "Widget", Exclusion{"ui/Widget.tsx", 1, 1});
  EXPECT_EQ(
      r.callers,
      (std::vector<Reference>{
          {"ui/Widget.tsx", 2}, {"ui/Widget.tsx", 3}, {"ui/Widget.tsx", 4}, {"ui/Widget.tsx", 5}}));
  EXPECT_EQ(r.type_uses, (std::vector<Reference>{{"ui/Widget.tsx", 6}}));
  EXPECT_EQ(r.tests, (std::vector<Reference>{{"ui/Widget.test.tsx", 1}}));

  // A batch analyses each file once for all its names and agrees with single calls.
  const std::vector<SymbolQuery> batch = {{"Widget", Exclusion{"ui/Widget.tsx", 1, 1}},
                                          {"render", std::nullopt},
                                          {"", std::nullopt},
                                          {"Widget", std::nullopt}};
  // Reports come back in query order, one per query. The empty name keeps its slot with an empty
  // report, and the two Widget queries stay separate because their exclusions differ.
  const auto reports = find_references_many(t.root(), batch);
  ASSERT_EQ(reports.size(), batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    SCOPED_TRACE(batch[i].name);
    EXPECT_EQ(reports[i], find_references(t.root(), batch[i].name, batch[i].exclusion));
  }
  // The call around the JSX is found in the same file as the Widget render, and the file name puts
  // it under tests.
  EXPECT_EQ(reports[1].tests, (std::vector<Reference>{{"ui/Widget.test.tsx", 1}}));
}

TEST(BlastFindReferences, MetacharactersAreLiteralAndEmptyNameSearchesNothing) {
  TempTree t;
  t.write("a.py", "xzy(1)\nx.y(2)\nop+(3)\n");
  EXPECT_EQ(find_references(t.root(), "x.y", std::nullopt).callers,
            (std::vector<Reference>{{"a.py", 2}}));
  EXPECT_EQ(find_references(t.root(), "", std::nullopt), BlastReport{});
  // A root that does not exist gives the same empty report as a search without matches, not an
  // error.
  EXPECT_EQ(find_references(t.base() / "missing", "x", std::nullopt), BlastReport{});
  EXPECT_EQ(render_references(t.root(), "nothing_here", 8),
            "(no references found for `nothing_here`)");
}

TEST(BlastFindReferences, CappedSearches) {
  TempTree t;
  std::string many;
  // 700 matching lines are more than the search keeps: it stops at 600 and sets the capped flag.
  for (int i = 0; i < 700; ++i) many += "call_me();\n";
  t.write("many.c", many);
  BlastReport r = find_references(t.root(), "call_me", std::nullopt);
  EXPECT_TRUE(r.capped);
  EXPECT_EQ(r.callers.size(), 600u);
  const std::string text = render_references(t.root(), "call_me", 2);
  // The remainder is counted from the 600 references kept, not from the 700 in the file: 600 - 2 =
  // 598.
  EXPECT_EQ(
      text,
      "callers (600): many.c:1, many.c:2 (+598 more)\n(search capped — list may be incomplete)");

  // Uses that are never calls fill the use search only; nothing qualifies.
  TempTree u;
  std::string words;
  for (int i = 0; i < 700; ++i) words += "see word_only here\n";
  u.write("w.txt", words);
  // An empty result after a capped search must not read as "no references found", since the lines
  // never looked at could hold some.
  EXPECT_EQ(render_references(u.root(), "word_only", 8),
            "(search capped — could not enumerate references for `word_only`)");
}

// Builds a one-hunk diff whose body is all context lines, with equal old and new ranges. The
// section tests thus show that a hunk without added lines still picks the definitions it covers.
std::string diff_for(const std::string& path, int start, int count) {
  std::string d = "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path +
                  "\n@@ -" + std::to_string(start) + "," + std::to_string(count) + " +" +
                  std::to_string(start) + "," + std::to_string(count) + " @@\n";
  for (int i = 0; i < count; ++i) d += " x\n";
  return d;
}

constexpr std::string_view kHeader =
    "## Blast radius\n"
    "Precomputed references to the definitions this PR changes — callers (calls + JSX "
    "`<Comp/>` renders), tests, and type uses (candidate list from a clone-wide search; confirm "
    "with read_file). \"no in-repo callers\" often means a new/public API, an entrypoint, or "
    "dead code.";

TEST(BlastRenderSection, EntriesLimitsAndSwitch) {
  TempTree t;
  t.write("src/lib.rs",
          "pub fn parse(x: u32) -> u32 {\n    x\n}\n\npub fn lonely() {}\n\nfn parse() {}\n");
  std::string callers;
  for (int i = 0; i < 10; ++i) callers += "fn c" + std::to_string(i) + "() { parse(1); }\n";
  t.write("src/calls.rs", callers);
  t.write("src/tests/t.rs", "fn t() { parse(1); }\n");
  Options config;
  // The second path is not in the checkout, so it adds no entry and does not disturb the first.
  const std::string diff = diff_for("src/lib.rs", 1, 7) + diff_for("gone.rs", 1, 1);
  const std::string section = render_section(t.root(), diff, config);
  // The size is in bytes: the em dash takes three in UTF-8.
  ASSERT_EQ(kHeader.size(), 286u);
  EXPECT_EQ(section,
            std::string(kHeader) +
                "\n- fn parse (src/lib.rs)"
                "\n    callers (10): src/calls.rs:1, src/calls.rs:2, src/calls.rs:3, "
                "src/calls.rs:4, src/calls.rs:5, src/calls.rs:6, src/calls.rs:7, src/calls.rs:8 "
                "(+2 more)"
                "\n    tests (1): src/tests/t.rs:1"
                "\n- fn lonely (src/lib.rs): no in-repo callers, tests, or type uses found");

  // One symbol leaves out lonely without a note. A limit of zero references still prints the
  // bucket counts, followed by the remainder alone.
  config.blast_max_symbols = 1;
  config.blast_max_refs = 0;
  EXPECT_EQ(
      render_section(t.root(), diff, config),
      std::string(kHeader) +
          "\n- fn parse (src/lib.rs)\n    callers (10):  (+10 more)\n    tests (1):  (+1 more)");
  config.blast_radius = false;
  EXPECT_EQ(render_section(t.root(), diff, config), "");
  // A diff that yields no definitions gives an empty string, not a header with nothing under it.
  config.blast_radius = true;
  EXPECT_EQ(render_section(t.root(), diff_for("README.md", 1, 1), config), "");
}

TEST(BlastRenderSection, CappedEntries) {
  TempTree t;
  t.write("src/lib.rs", "pub fn hot<T>() {}\n");  // not itself a call-search line
  std::string many;
  for (int i = 0; i < 650; ++i) many += "hot();\n";
  t.write("src/many.rs", many);
  std::string words;
  // These lines hold the word but no call, so they load the use search without adding a type use.
  for (int i = 0; i < 650; ++i) words += "a hot topic\n";
  t.write("notes.txt", words);
  Options config;
  const std::string section = render_section(t.root(), diff_for("src/lib.rs", 1, 1), config);
  // The header is cut off to compare only the entry. Of 600 kept callers 8 are shown, leaving 592,
  // and the closing note warns that the absent tests bucket proves nothing.
  EXPECT_EQ(section.substr(kHeader.size()),
            "\n- fn hot (src/lib.rs)\n    callers (600): src/many.rs:1, src/many.rs:2, "
            "src/many.rs:3, src/many.rs:4, src/many.rs:5, src/many.rs:6, src/many.rs:7, "
            "src/many.rs:8 (+592 more)"
            "\n    (search capped — a missing bucket may be incomplete, not absent)");
}

}  // namespace
}  // namespace zentrivo::code::blast
