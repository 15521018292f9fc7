// Languages, grammar vocabulary, symbol extraction and changed regions.
#include "code/structure.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "code/grammar.hpp"
#include "support/hang_guard.hpp"

namespace zentrivo::code::structure {
// Exercises the structure layer from the bottom up: grammar tables and language lookup, parsing
// under a time budget, symbols found from changed lines, the cursor that maps lines to nodes, and
// the region summary drawn from a unified diff. The symbol tests share one path, in which a source
// is parsed with a generous bound and collect_symbols receives the root, the text and a set of
// 1-based lines. The diff tests need no parser at all, since headings come from the text of the
// hunk lines. The printer must stay in the namespace of Symbol for GoogleTest to find it.
void PrintTo(const Symbol& s, std::ostream* os) {
  *os << "{" << s.name << ", " << s.kind << ", " << s.start_line << ", " << s.end_line << "}";
}

namespace {

// The grammar test loops over this list, so a language missing from it would go unchecked there.
constexpr Language kAll[] = {Language::Rust,       Language::TypeScript, Language::Tsx,
                             Language::JavaScript, Language::Python,     Language::Go};

TEST(StructureGrammar, EveryKindAndFieldTheWalksUseExistsInItsGrammar) {
  for (Language lang : kAll) {
    SCOPED_TRACE(static_cast<int>(lang));
    // An empty list means that the names in our tables all resolve in the compiled grammar; on
    // failure the comparison prints the names that do not.
    EXPECT_EQ(grammar_detail::unresolved_names(lang), std::vector<std::string>{});
    EXPECT_TRUE(ts_language_is_wasm(grammar(lang)) == false);
  }
  // The JavaScript table leaves out TypeScript-only declarations because its grammar
  // lacks them; if a grammar update adds one, the table must take it back.
  for (const char* ts_only : {"abstract_class_declaration", "interface_declaration",
                              "type_alias_declaration", "enum_declaration"}) {
    SCOPED_TRACE(ts_only);
    // The runtime returns symbol 0 for a name the grammar does not have; the final true asks for
    // named nodes, not literal tokens.
    EXPECT_EQ(ts_language_symbol_for_name(grammar(Language::JavaScript), ts_only,
                                          static_cast<uint32_t>(strlen(ts_only)), true),
              0);
  }
}

TEST(StructureLanguage, ByExtension) {
  // The match ignores case, as lib.RS shows, and uses the last extension, so types.d.ts is
  // TypeScript and archive.tar.gz is nothing. A bare go with no dot still counts as Go, while a
  // dot in a directory name, as in dir.rs/README, does not give the file a language.
  struct Case {
    const char* path;
    std::optional<Language> lang;
  } cases[] = {
      {"src/lib.RS", Language::Rust},
      {"types.d.ts", Language::TypeScript},
      {"a/b.mts", Language::TypeScript},
      {"x.cts", Language::TypeScript},
      {"App.tsx", Language::Tsx},
      {"build.mjs", Language::JavaScript},
      {"c.cjs", Language::JavaScript},
      {"v.jsx", Language::JavaScript},
      {"w.js", Language::JavaScript},
      {"stub.pyi", Language::Python},
      {"m.py", Language::Python},
      {"main.go", Language::Go},
      {"go", Language::Go},
      {"Makefile", std::nullopt},
      {"archive.tar.gz", std::nullopt},
      {"dir.rs/README", std::nullopt},
      {"", std::nullopt},
      {"weird.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(language_for_path(c.path), c.lang);
  }
}

TEST(StructureLanguage, SymbolKindTable) {
  EXPECT_EQ(symbol_kind(Language::Rust, "impl_item"), "impl");
  EXPECT_EQ(symbol_kind(Language::Rust, "macro_definition"), "macro");
  EXPECT_EQ(symbol_kind(Language::Python, "function_definition"), "function");
  EXPECT_EQ(symbol_kind(Language::Go, "method_declaration"), "func");
  EXPECT_EQ(symbol_kind(Language::Go, "type_spec"), "type");
  EXPECT_EQ(symbol_kind(Language::Tsx, "interface_declaration"), "interface");
  // The lookup by kind answers for JavaScript too, although the JavaScript grammar has no such
  // node, as the test of the grammars checks.
  EXPECT_EQ(symbol_kind(Language::JavaScript, "enum_declaration"), "enum");
  EXPECT_EQ(symbol_kind(Language::JavaScript, "method_definition"), "method");
  // The same idea has different node names per grammar, so a kind borrowed from another language
  // must give no answer.
  EXPECT_EQ(symbol_kind(Language::Python, "function_item"), std::nullopt);
  EXPECT_EQ(symbol_kind(Language::Rust, "function_declaration"), std::nullopt);
}

// Keeps the text beside its tree because nodes hold only byte offsets; reading a name from a node
// needs the very source that was parsed.
struct Parsed {
  std::string source;
  Tree tree;
};

// The tests' parses are given the hang bound: the parse budget is a time on the
// clock, which 10,000 nested blocks pass in the sanitizer build beside other work.
// Only the test of the budget sets its own.
Parsed parse_ok(Language lang, std::string src) {
  auto t = parse(lang, src, test::kHangBound);
  EXPECT_TRUE(t.has_value());
  return Parsed{std::move(src), std::move(*t)};
}

// A failed parse gives an empty list, so a test that expects symbols fails on the comparison
// instead of dereferencing an empty optional.
std::vector<Symbol> symbols_of(Language lang, const std::string& src, LineSet lines) {
  auto t = parse(lang, src, test::kHangBound);
  if (!t) return {};
  return collect_symbols(lang, t->root(), src, lines);
}

const char* kRust = R"(use std::fmt;

pub struct Point {
    x: i32,
}

impl fmt::Display for Point {
    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {
        write!(f, "{}", self.x)
    }

    fn other(&self) -> i32 {
        self.x
    }
}

mod tests {
    fn helper() {}
}

macro_rules! square {
    ($x:expr) => { $x * $x };
}

const LIMIT: u32 = 3;
)";

TEST(StructureSymbols, Rust) {
  // Signature and body of one method give one symbol; two methods give the methods
  // (not the impl); a line of the impl outside every method gives the impl named
  // after its type; top-level `use` gives nothing. Lines are looked up at column
  // 0, so an indented line resolves through its leading white space.
  EXPECT_EQ(symbols_of(Language::Rust, kRust, {1, 8, 9, 13, 15, 7}),
            (std::vector<Symbol>{
                {"Point", "impl", 7, 15}, {"fmt", "fn", 8, 10}, {"other", "fn", 12, 14}}));
  EXPECT_EQ(symbols_of(Language::Rust, kRust, {4, 18, 22, 25}),
            (std::vector<Symbol>{{"Point", "struct", 3, 5},
                                 {"tests", "mod", 17, 19},
                                 {"square", "macro", 21, 23},
                                 {"LIMIT", "const", 25, 25}}));
  EXPECT_EQ(symbols_of(Language::Rust, kRust, {0, 2, 500}), std::vector<Symbol>{});
}

TEST(StructureSymbols, TypeScriptExportYieldsTheDeclaration) {
  const char* src =
      "import { x } from './x';\n"
      "export function foo(a: number): number {\n"
      "  return a + 1;\n"
      "}\n"
      "export interface Shape {\n"
      "  area(): number;\n"
      "}\n"
      "export default class {\n"
      "  run() { return 1; }\n"
      "}\n"
      "type Alias = string;\n"
      "enum Color { Red }\n"
      "abstract class Base {\n"
      "  abstract go(): void;\n"
      "}\n";
  EXPECT_EQ(symbols_of(Language::TypeScript, src, {1, 2, 3, 6, 9, 11, 12, 14}),
            (std::vector<Symbol>{{"foo", "function", 2, 4},
                                 {"Shape", "interface", 5, 7},
                                 {"Alias", "type", 11, 11},
                                 {"Color", "enum", 12, 12},
                                 {"Base", "class", 13, 15}}));
}

TEST(StructureSymbols, TsxJavaScriptPythonGo) {
  const char* tsx =
      "export function Button(props: Props) {\n"
      "  return <button>{props.label}</button>;\n"
      "}\n";
  EXPECT_EQ(symbols_of(Language::Tsx, tsx, {2}),
            (std::vector<Symbol>{{"Button", "function", 1, 3}}));

  const char* js =
      "class Cart {\n"
      "  total() {\n"
      "    return 1;\n"
      "  }\n"
      "}\n"
      "function* gen() {\n"
      "  yield 1;\n"
      "}\n";
  EXPECT_EQ(symbols_of(Language::JavaScript, js, {3, 5, 7}),
            (std::vector<Symbol>{
                {"total", "method", 2, 4}, {"Cart", "class", 1, 5}, {"gen", "function", 6, 8}}));

  const char* py =
      "import os\n"
      "\n"
      "class Repo:\n"
      "    def load(self):\n"
      "        return os.getcwd()\n"
      "\n"
      "x = 1\n";
  // Neither the import nor the module-level assignment is a symbol, so only the method remains;
  // Python uses the kind function for methods as well.
  EXPECT_EQ(symbols_of(Language::Python, py, {1, 5, 7}),
            (std::vector<Symbol>{{"load", "function", 4, 5}}));

  const char* go =
      "package main\n"
      "\n"
      "import \"fmt\"\n"
      "\n"
      "type Server struct {\n"
      "\tname string\n"
      "}\n"
      "\n"
      "func (s *Server) Run() {\n"
      "\tfmt.Println(s.name)\n"
      "}\n";
  EXPECT_EQ(symbols_of(Language::Go, go, {3, 6, 10}),
            (std::vector<Symbol>{{"Server", "type", 5, 7}, {"Run", "func", 9, 11}}));
}

TEST(StructureSymbols, BadInputYieldsLessNeverCrashes) {
  // Syntax errors: the definitions that still parse are found.
  EXPECT_EQ(symbols_of(Language::Rust, "fn ok() {\n  let x = ;\n}\n}}}{{\n", {2, 4}),
            (std::vector<Symbol>{{"ok", "fn", 1, 3}}));
  // Empty file.
  EXPECT_EQ(symbols_of(Language::Python, "", {1, 2}), std::vector<Symbol>{});
  // A name that is not valid UTF-8 counts as no name; the enclosing one is taken.
  std::string bad = "mod m {\n  fn f\xff\xfe() {\n    x();\n  }\n}\n";
  // Error recovery decides which definitions survive the stray bytes, so the check accepts m, f or
  // nothing at all. What it rules out is a name that carries the invalid bytes.
  auto syms = symbols_of(Language::Rust, bad, {3});
  for (const auto& s : syms) EXPECT_TRUE(s.name == "m" || s.name == "f") << s.name;
}

TEST(StructureSymbols, DeepNestingAndHugeLinesStayFast) {
  // 10,000 nested blocks inside one function, every line changed: no recursion
  // blows the stack and the ancestor walk stays linear per line.
  std::string deep = "fn outer() {\n";
  for (int i = 0; i < 10000; ++i) deep += "{\n";
  for (int i = 0; i < 10000; ++i) deep += "}\n";
  deep += "}\n";
  LineSet all;
  // Takes every 97th line from 1 on, 207 lines in all, which samples the opening half, the deepest
  // part and the closing half of the nesting.
  for (uint32_t l = 1; l <= 20002; l += 97) all.insert(l);
  auto syms = symbols_of(Language::Rust, deep, all);
  ASSERT_FALSE(syms.empty());
  EXPECT_EQ(syms[0].name, "outer");

  // One 1 MB minified line.
  std::string minified;
  while (minified.size() < (1u << 20)) minified += "function f(a){return a?b(a-1):c({x:[1,2]});}";
  auto mt = parse(Language::JavaScript, minified, test::kHangBound);
  ASSERT_TRUE(mt);
  // The lookup uses column 0 of the line, which belongs to the first function, so the thousands of
  // others on the same line add no symbols.
  auto m = collect_symbols(Language::JavaScript, mt->root(), minified, {1});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].name, "f");
}

TEST(StructureParse, PathologicalInputIsAbandonedNotWaitedFor) {
  // Random punctuation and keywords send the TypeScript grammar's error recovery
  // into minutes of work on 400 KB; the parse gives up at its budget instead.
  std::mt19937 rng(42);
  const char* toks[] = {"{",     "}",   "(",     ")",     "[",      "]",  "<",      ">",
                        "fn ",   "if ", "else ", "for ",  "=>",     ";",  "\n",     "\"",
                        "'",     "`",   "/*",    "*/",    "//",     "x",  "1",      ",",
                        ".",     "::",  "#",     "$",     "@",      "\\", "class ", "def ",
                        "func ", "   ", "\t",    "<div>", "</div>", "${", "r#\"",   "\"#"};
  std::string junk;
  while (junk.size() < 400000) junk += toks[rng() % std::size(toks)];
  // The explicit 200 ms keeps the test short; giving up shows as an empty optional, not as a
  // partial tree.
  EXPECT_FALSE(parse(Language::TypeScript, junk, std::chrono::milliseconds(200)).has_value());
  // The default budget for a source of this size must not be that tight: at least three seconds.
  EXPECT_GE(parse_budget(400000), std::chrono::seconds(3));
}

TEST(StructureNodes, LineCursorMatchesTheRuntimesPointLookup) {
  // The sweep must give, for every line, exactly the node the runtime's own
  // descendant lookup gives, with a chain of true parents above it.
  struct Case {
    Language lang;
    const char* src;
  } cases[] = {
      {Language::Rust, kRust},
      {Language::Rust, "fn ok() {\n  let x = ;\n}\n}}}{{\n\n\nimpl X {\n\n  fn y() {}\n}"},
      {Language::Python, "def f():\n    if x:\n        y()\n\n\nclass C:\n  pass\n"},
      {Language::Tsx, "export const A = () => (\n  <div>\n    {x}\n  </div>\n);\n"},
      {Language::Go, "package p\n\nfunc f() {\n\tswitch {\n\tcase a:\n\t}\n}\n"},
      {Language::JavaScript, "a(\n\n);;;\n`x\n${y}\n`\n"},
      {Language::Rust, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    auto p = parse_ok(c.lang, c.src);
    TSNode root = p.tree.root();
    LineCursor walker(root);
    uint32_t lines = ts_node_end_point(root).row + 3;
    std::vector<TSNode> prev;
    auto check = [&](uint32_t line) {
      SCOPED_TRACE(line);
      // The chain runs from the root at the front to the smallest node at the start of the line at
      // the back.
      const auto& chain = walker.seek(line);
      ASSERT_FALSE(chain.empty());
      // The reported stable prefix really is shared with the previous chain.
      size_t stable = walker.stable_prefix();
      ASSERT_LE(stable, std::min(prev.size(), chain.size()));
      for (size_t i = 0; i < stable; ++i) EXPECT_TRUE(ts_node_eq(prev[i], chain[i])) << i;
      // A copy is kept, because the next call needs the old chain to compare with the prefix the
      // cursor claims to have left unchanged.
      prev = chain;
      TSPoint pt{line - 1, 0};
      EXPECT_TRUE(ts_node_eq(chain.back(), ts_node_descendant_for_point_range(root, pt, pt)));
      EXPECT_TRUE(ts_node_eq(chain.front(), root));
      for (size_t i = 1; i < chain.size(); ++i)
        EXPECT_TRUE(ts_node_eq(ts_node_parent(chain[i]), chain[i - 1])) << i;
    };
    for (uint32_t l = 1; l <= lines; ++l) check(l);
    check(1);  // going back starts over
    check(2);
    EXPECT_TRUE(walker.seek(0).empty());
    EXPECT_EQ(walker.stable_prefix(), 0u);
    prev.clear();
    check(3);
  }
}

TEST(StructureNodes, SimpleName) {
  auto p =
      parse_ok(Language::Tsx, "new ns.Widget();\nWidget();\na.b.Foo();\n<ns.Widget />;\nx[0]();\n");
  std::vector<std::optional<std::string>> got;
  // Walk the tree for callee / constructor / tag nodes.
  std::vector<TSNode> stack{p.tree.root()};
  // An explicit stack walks the tree in document order, which the expected list relies on.
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    std::string_view k = ts_node_type(n);
    if (k == "new_expression")
      got.push_back(simple_name(ts_node_child_by_field_name(n, "constructor", 11), p.source));
    else if (k == "call_expression")
      got.push_back(simple_name(ts_node_child_by_field_name(n, "function", 8), p.source));
    else if (k == "jsx_self_closing_element")
      got.push_back(simple_name(ts_node_child_by_field_name(n, "name", 4), p.source));
    // Children are pushed last to first so that the first is popped next; testing before the
    // decrement lets the unsigned index stop at 0 without wrapping.
    for (uint32_t i = ts_node_child_count(n); i-- > 0;) stack.push_back(ts_node_child(n, i));
  }
  // A qualified callee is reduced to its last part, so a.b.Foo gives Foo. The subscript call
  // x[0]() has no name to offer and gives an empty optional.
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"Widget", "Widget", "Foo", "Widget",
                                                          std::nullopt}));
}

TEST(StructureRegions, HunkHeading) {
  // The heading is whatever follows the second @@, trimmed. A blank remainder counts as no
  // heading, later @@ marks belong to the text, and the line must begin with @@ at column 0.
  EXPECT_EQ(hunk_heading("@@ -1,2 +1,3 @@ fn main() {"), "fn main() {");
  EXPECT_EQ(hunk_heading("@@ -1 +1 @@"), std::nullopt);
  EXPECT_EQ(hunk_heading("@@ -1 +1 @@   \t"), std::nullopt);
  EXPECT_EQ(hunk_heading("@@ -1 +1 @@ a @@ b"), "a @@ b");
  EXPECT_EQ(hunk_heading("@@ no close"), std::nullopt);
  EXPECT_EQ(hunk_heading("@"), std::nullopt);
  EXPECT_EQ(hunk_heading(" @@ -1 +1 @@ x"), std::nullopt);
}

TEST(StructureRegions, ChangedRegionsAndRendering) {
  const std::string diff =
      "@@ -1 +1 @@ before any file\n"
      "diff --git a/src/a.rs b/src/a.rs\n"
      "--- a/src/a.rs\n"
      "+++ b/src/a.rs \t\n"
      "@@ -1,2 +1,2 @@ fn alpha()\n"
      "-x\n"
      "+y\n"
      "@@ -10,2 +10,2 @@ fn alpha()\n"
      "@@ -20,2 +20,2 @@ impl Beta\n"
      "@@ -30,2 +30,2 @@\n"
      "diff --git a/gone.py b/gone.py\n"
      "--- a/gone.py\n"
      "+++ /dev/null\n"
      "@@ -1,3 +0,0 @@ def gone():\n"
      "-a\n"
      "-b\n"
      "-c\n"
      "--- README.md\n"
      "+++ README.md\n"
      "@@ -1 +1 @@ fn alpha()\n"
      "-old\n"
      "+++new: an added line, not a file header\n"
      "--- a/src/a.rs\n"
      "+++ b/src/a.rs\n"
      "@@ -40 +40 @@ mod gamma\n";
  // The two sections for src/a.rs merge into the entry made first, and its repeated heading is
  // kept once. The hunk before any file, the hunk without a heading and the deleted file leave no
  // trace. Path prefixes and trailing white space are removed, and a path without a prefix, as for
  // README.md, is accepted.
  auto regions = changed_regions(diff);
  EXPECT_EQ(regions,
            (std::vector<FileRegions>{{"src/a.rs", {"fn alpha()", "impl Beta", "mod gamma"}},
                                      {"README.md", {"fn alpha()"}}}));
  EXPECT_EQ(
      structural_context(diff),
      "Changed regions:\n- src/a.rs: fn alpha(); impl Beta; mod gamma\n- README.md: fn alpha()");

  // Windows line endings give the same result.
  std::string crlf;
  for (char c : diff) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(changed_regions(crlf), regions);

  // A file whose hunks have no headings contributes nothing, and with no regions left even the
  // introductory line is omitted.
  EXPECT_EQ(structural_context("--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n"), "");
  EXPECT_EQ(structural_context(""), "");
}

}  // namespace
}  // namespace zentrivo::code::structure
