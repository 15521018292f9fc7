// The walkthrough table and the change diagram, compared byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "providers/mod.hpp"
#include "review/change_map_sections.hpp"
#include "review/local.hpp"
#include "test_paths.hpp"

namespace zentrivo::review {
namespace {

using code::changemap::ChangeMap;
using code::changemap::EdgeKind;

// Binary mode keeps line endings as stored, so the byte comparison stays exact on each platform. A
// missing file records a failure under its name without stopping the test, and the function then
// returns an empty string.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(ZENTRIVO_TESTDATA) + "/structure/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

llm::Finding finding(std::string file, std::string severity) {
  llm::Finding f;
  f.file = std::move(file);
  f.severity = std::move(severity);
  f.body = "b";
  return f;
}

// Symbols are referred to by their position in m.symbols, so inserting or moving one means
// renumbering the lists in m.files and the pairs in m.edges.
ChangeMap sample_map() {
  ChangeMap m;
  m.symbols = {
      {"parse", "src/lib.rs", 26, "fn", 1, 40},  // 0
      {"parse", "src/lib.rs", 3, "fn", 50, 60},  // 1 overload: listed once
      {"Token|Kind", "src/lib.rs", std::nullopt, "struct", 61, 70},
      {"`tick`", "src/lib.rs", 1, "fn", 71, 72},  // 3
      {"lex", "src/lib.rs", 11, "fn", 73, 90},    // 4
      {"Lexer", "src/lib.rs", std::nullopt, "impl", 91, 99},
      {"Button", "web/App.tsx", 5, "function", 1, 9},  // 6
      {"Map<K>[\"a\"]", "web/App.tsx", 1, "method", 10, 12},
      {"idle", "src/unused.rs", 10, "fn", 1, 5},  // 8: on no edge
      {"last", "src/tail.rs", 16, "fn", 1, 30},   // 9
  };
  // A file's optional number is the largest among its symbols: 26, 3, 1 and 11 give 26 for
  // src/lib.rs. docs/a|b.md has no symbols and so no number, and its pipe needs escaping in a
  // table cell.
  m.files = {
      {"src/lib.rs", {0, 1, 2, 3, 4, 5}, 26, 12, 3},
      {"docs/a|b.md", {}, std::nullopt, 1, 0},
      {"web/App.tsx", {6, 7}, 5, 4, 4},
      {"src/unused.rs", {8}, 10, 1, 1},
      {"src/tail.rs", {9}, 16, 2, 0},
  };
  // Only the last edge joins two files. Symbol 5 is on no edge either, although its file has other
  // linked symbols.
  m.edges = {{0, 4, EdgeKind::Calls},
             {1, 3, EdgeKind::Names},
             {4, 2, EdgeKind::Type},
             {7, 6, EdgeKind::Renders},
             {9, 0, EdgeKind::Calls}};
  m.capped = true;
  return m;
}

TEST(ChangemapRender, WalkthroughGolden) {
  std::vector<llm::Finding> findings = {
      finding("src/lib.rs", "LOW"),      finding("src/lib.rs", "BLOCKING"),
      finding("nowhere.rs", "HIGH"),     finding("src/lib.rs", "HIGH"),
      finding("src/lib.rs", "whatever"), finding("web/App.tsx", "medium"),
  };
  // Severities sort highest first; an unknown word ranks with LOW (stable, so list
  // order decides between them) and shows the fallback marker; a finding on no
  // row's path shows nowhere.
  std::vector<llm::Finding> reordered = {findings[1], findings[2], findings[3],
                                         findings[0], findings[4], findings[5]};
  EXPECT_EQ(render_walkthrough(sample_map(), findings, 4), golden("walkthrough.md"));
  // LOW moves behind HIGH here but stays ahead of the unknown word it ties with, so both orders
  // must give the same bytes.
  EXPECT_EQ(render_walkthrough(sample_map(), reordered, 4), golden("walkthrough.md"));
}

TEST(ChangemapRender, WalkthroughSymbolLimits) {
  ChangeMap m;
  m.files = {{"a.rs", {0, 1, 2, 3}, std::nullopt, 0, 0}};
  m.symbols = {{"a", "a.rs", {}, "fn", 1, 1},
               {"b", "a.rs", {}, "fn", 2, 2},
               {"c", "a.rs", {}, "fn", 3, 3},
               {"d", "a.rs", {}, "fn", 4, 4}};
  // Cuts out the a.rs row without its newline. If the row were absent, substr would throw on npos
  // and the test would fail there.
  auto row = [&](uint64_t limit) {
    std::string w = render_walkthrough(m, std::vector<llm::Finding>{}, limit);
    size_t start = w.find("| `a.rs`");
    return w.substr(start, w.find('\n', start) - start);
  };
  EXPECT_EQ(row(4), "| `a.rs` | +0 \u22120 | \u2014 | \u2014 | `fn a`, `fn b`, `fn c`, `fn d` |");
  // With a limit of 3 the first three symbols are named and 4 - 3 = 1 is left for the count; with
  // 0 the count takes all four.
  EXPECT_EQ(row(3),
            "| `a.rs` | +0 \u22120 | \u2014 | \u2014 | `fn a`, `fn b`, `fn c`, _(+1 more)_ |");
  EXPECT_EQ(row(0), "| `a.rs` | +0 \u22120 | \u2014 | \u2014 | _(+4 more)_ |");
  EXPECT_EQ(render_walkthrough(ChangeMap{}, std::vector<llm::Finding>{}, 4), "");
}

TEST(ChangemapRender, DiagramGolden) {
  EXPECT_EQ(render_diagram(sample_map()), golden("diagram.md"));
  ChangeMap m = sample_map();
  m.capped = false;
  std::string d = render_diagram(m);
  EXPECT_EQ(d.find("DIAGRAM_MAX_NODES"), std::string::npos);
  EXPECT_TRUE(d.ends_with("A grade is shown only at C or worse._\n</details>"));
  // Symbols and files are still there, but without an edge there is nothing to draw.
  m.edges.clear();
  EXPECT_EQ(render_diagram(m), "");
}

TEST(ChangemapRender, CellAndLabelEscapes) {
  EXPECT_EQ(escape_cell("a|b`c||"), "a\\|b`c\\|\\|");
  // Brackets, parentheses and braces are dropped and double quotes become single ones; angle
  // brackets, as the next check shows, are kept.
  EXPECT_EQ(mermaid_label("operator[](\"x\") {y}"), "operator'x' y");
  EXPECT_EQ(mermaid_label("Box<T>"), "Box<T>");

  // A backtick in a path cannot end its code span early; the pipe stays escaped.
  ChangeMap m;
  m.files = {{"a`|b.rs", {}, std::nullopt, 1, 0}};
  // The path holds one backtick, so the span is fenced with two. The leading newline in the search
  // text ties the match to the start of a row.
  EXPECT_NE(render_walkthrough(m, {}, 4).find("\n| ``a`\\|b.rs`` | +1 \u22120 |"),
            std::string::npos);
}

// The edge is needed: without one the diagram would be empty and the gating cases could not tell
// it from a diagram that was switched off.
ChangeMap two_linked_symbols() {
  ChangeMap m;
  m.symbols = {{"parse", "src/a.rs", std::nullopt, "fn", 1, 5},
               {"run", "src/b.rs", std::nullopt, "fn", 1, 9}};
  m.files = {{"src/a.rs", {0}, std::nullopt, 3, 1}, {"src/b.rs", {1}, std::nullopt, 2, 0}};
  m.edges = {{1, 0, EdgeKind::Calls}};
  return m;
}

TEST(ReviewChangeMapSections, GatedBySettingsAndProvider) {
  const ChangeMap map = two_linked_symbols();
  const std::vector<llm::Finding> findings;
  const std::string walk = "\n\n" + render_walkthrough(map, findings, 4);
  const std::string diagram = "\n\n" + render_diagram(map);
  // The separator alone is two characters, so a longer string proves that the renderer gave some
  // text.
  ASSERT_GT(walk.size(), 2u);
  ASSERT_GT(diagram.size(), 2u);

  const HostCapabilities& github = providers::capabilities(ProviderKind::GitHub);
  const HostCapabilities& gitlab = providers::capabilities(ProviderKind::GitLab);
  const HostCapabilities& bitbucket = providers::capabilities(ProviderKind::Bitbucket);
  const HostCapabilities& local = LOCAL_CAPABILITIES;
  const HostCapabilities none;
  struct Case {
    bool walkthrough, diagram;
    std::string provider;
    // Held by reference, so the capability objects must outlive the table. The provider string
    // only labels a failure.
    const HostCapabilities& host;
    std::string want;
  };
  // Bitbucket and the default capabilities get no diagram even with the setting on, while the
  // walkthrough still reaches Bitbucket. When both appear, the walkthrough comes first.
  const std::vector<Case> cases = {
      {false, false, "github", github, "S"},
      {true, false, "github", github, "S" + walk},
      {false, true, "bitbucket", bitbucket, "S"},
      {false, true, "github", github, "S" + diagram},
      {false, true, "gitlab", gitlab, "S" + diagram},
      {false, true, "local", local, "S" + diagram},
      {false, true, "a host that draws nothing", none, "S"},
      {true, true, "local", local, "S" + walk + diagram},
      {true, true, "bitbucket", bitbucket, "S" + walk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + (c.walkthrough ? " walkthrough" : "") +
                 (c.diagram ? " diagram" : ""));
    Config cfg;
    cfg.walkthrough = c.walkthrough;
    cfg.diagram = c.diagram;
    std::vector<SummarySection> sections;
    append_change_map_sections(cfg, c.host, map, findings, sections);
    std::string summary = "S";
    for (const auto& s : sections) {
      EXPECT_TRUE(s.whole);  // a table or diagram cut short would not read
      summary += "\n\n" + s.text;
    }
    EXPECT_EQ(summary, c.want);
  }
  // An empty map renders nothing.
  Config cfg;
  cfg.walkthrough = cfg.diagram = true;
  std::vector<SummarySection> sections;
  // Both settings are on and GitHub takes diagrams, so only the empty map can leave the list
  // empty.
  append_change_map_sections(cfg, github, ChangeMap{}, findings, sections);
  EXPECT_TRUE(sections.empty());
}

}  // namespace
}  // namespace zentrivo::review
