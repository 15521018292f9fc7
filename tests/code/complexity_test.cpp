// Cyclomatic and cognitive complexity of touched functions, grades, prompt lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "code/changemap.hpp"
#include "code/options.hpp"
#include "support/hang_guard.hpp"

namespace zentrivo::code::changemap {

// Checks the complexity figures reported for functions touched by a set of changed lines, then the
// letter grades and prompt lines built from such figures. The measuring tests pass small sources
// to measure, which picks the language from the path, parses, and hands the tree's root, the
// source and the lines to function_complexity. Results are compared as whole vectors, so order
// counts as well as content. The printer sits in the record type's own namespace, outside the
// unnamed one, because GoogleTest finds it by argument-dependent lookup when it reports a
// mismatch.
void PrintTo(const FunctionComplexity& f, std::ostream* os) {
  *os << "{" << f.name << ", " << f.kind << ", line " << f.line << ", cyc " << f.cyclomatic
      << ", cog " << f.cognitive << "}";
}

namespace {

using structure::LineSet;

// A parse given the hang bound: the parse budget is a time on the clock, which 10,000
// nested ifs passed in the sanitizer build beside other work (3.45 s for 90 KB).
std::optional<structure::Tree> parse(structure::Language lang, const std::string& src) {
  return structure::parse(lang, src, test::kHangBound);
}

// The path does two jobs: its extension selects the grammar, and it is passed on to
// function_complexity, so a test switches language by changing the file name alone. Line numbers
// are 1-based positions in src.
std::vector<FunctionComplexity> measure(const std::string& path, const std::string& src,
                                        LineSet lines) {
  auto lang = structure::language_for_path(path);
  // No tree exists here, so a zeroed node is passed; function_complexity has to answer from the
  // path without walking it.
  if (!lang) return function_complexity(path, TSNode{}, src, lines);
  auto tree = parse(*lang, src);
  EXPECT_TRUE(tree.has_value());
  return function_complexity(path, tree->root(), src, lines);
}

TEST(ChangemapComplexity, Rust) {
  const std::string src =
      "fn plain() {\n"                            // 1
      "    let x = 1;\n"                          // 2
      "}\n"                                       // 3
      "\n"                                        // 4
      "fn branchy(v: Option<i32>) -> i32 {\n"     // 5
      "    if let Some(x) = v {\n"                // 6
      "        match x {\n"                       // 7
      "            0 => 1,\n"                     // 8
      "            1 => 2,\n"                     // 9
      "            _ => 3,\n"                     // 10
      "        }\n"                               // 11
      "    } else {\n"                            // 12
      "        0\n"                               // 13
      "    }\n"                                   // 14
      "}\n"                                       // 15
      "fn with_closure(xs: &[i32]) -> usize {\n"  // 16
      "    xs.iter().filter(|x| if **x > 0 && **x < 9 { true } else { false }).count()\n"
      "}\n"                                          // 18
      "fn drain(v: &mut Vec<i32>) {\n"               // 19
      "    while let Some(x) = v.pop() {\n"          // 20
      "        for i in 0..x { loop { break; } }\n"  // 21
      "    }\n"                                      // 22
      "}\n";                                         // 23
  // Two lines of one function give one record; a closure's branches count toward
  // the function around it; `while let` counts as a loop.
  EXPECT_EQ(measure("src/a.rs", src, {2, 8, 13, 17, 20, 21, 99}),
            (std::vector<FunctionComplexity>{{"plain", "fn", 1, 1, 0},
                                             {"branchy", "fn", 5, 5, 3},
                                             {"with_closure", "fn", 16, 3, 1},
                                             {"drain", "fn", 19, 4, 6}}));
}

TEST(ChangemapComplexity, JavaScriptFamily) {
  const std::string js =
      "function outer(a) {\n"                  // 1
      "  const inner = (b) => {\n"             // 2
      "    if (b) { return 1; }\n"             // 3
      "    return 2;\n"                        // 4
      "  };\n"                                 // 5
      "  return a || inner(a) ? 1 : 0;\n"      // 6
      "}\n"                                    // 7
      "class Cart {\n"                         // 8
      "  total = () => {\n"                    // 9
      "    for (const x of y) {}\n"            // 10
      "  };\n"                                 // 11
      "  sum(xs) {\n"                          // 12
      "    try { } catch (e) { if (e) {} }\n"  // 13
      "  }\n"                                  // 14
      "}\n"                                    // 15
      "const obj = {\n"                        // 16
      "  handler: function () {\n"             // 17
      "    while (x) {}\n"                     // 18
      "  },\n"                                 // 19
      "};\n"                                   // 20
      "module.exports.run = () => {\n"         // 21
      "  do {} while (x);\n"                   // 22
      "};\n"                                   // 23
      "[1].map(function () {\n"                // 24
      "  if (x) {}\n"                          // 25
      "});\n";                                 // 26
  // An arrow function inside a function does not count toward it; anonymous
  // functions take the name their parent gives them; a callback passed as an
  // argument is not reported (and neither is anything around it).
  EXPECT_EQ(measure("web/cart.js", js, {3, 6, 10, 13, 18, 22, 25}),
            (std::vector<FunctionComplexity>{{"outer", "function", 1, 3, 0},
                                             {"inner", "fn", 2, 2, 1},
                                             {"total", "fn", 9, 2, 1},
                                             {"sum", "method", 12, 3, 3},
                                             {"handler", "fn", 17, 2, 1},
                                             {"module.exports.run", "fn", 21, 2, 1}}));

  // TypeScript class fields are public_field_definition nodes named by `name`.
  const std::string ts =
      "class A {\n"
      "  handler = (x: number) => {\n"
      "    return x > 1 ? 1 : 2;\n"
      "  };\n"
      "  *gen() {\n"
      "    yield x ?? y;\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(
      measure("a.ts", ts, {3, 6}),
      (std::vector<FunctionComplexity>{{"handler", "fn", 2, 2, 0}, {"gen", "method", 5, 1, 0}}));
  const std::string tsx =
      "export const Button = ({ on }: P) => {\n"
      "  return on ? <b /> : <i />;\n"
      "};\n";
  // The arrow function takes its name from the exported constant; the JSX elements add nothing to
  // the ternary's single branch.
  EXPECT_EQ(measure("b.tsx", tsx, {2}),
            (std::vector<FunctionComplexity>{{"Button", "fn", 1, 2, 0}}));
}

TEST(ChangemapComplexity, PythonAndGo) {
  const std::string py =
      "def f(x):\n"
      "    if x and y:\n"
      "        pass\n"
      "    elif x:\n"
      "        for i in x:\n"
      "            while i:\n"
      "                pass\n"
      "    try:\n"
      "        pass\n"
      "    except ValueError:\n"
      "        pass\n"
      "    g = lambda: 1 if x else 0\n"
      "    return 1 if x else 2\n";
  // Eight branches are added to the base 1: if, and, elif, for, while, except, and the two
  // conditional expressions, one of them inside the lambda. Both touched lines fall in f, the
  // second one through the lambda, so a single record results.
  EXPECT_EQ(measure("m.py", py, {3, 12}), (std::vector<FunctionComplexity>{{"f", "def", 1, 9, 7}}));

  // Run reaches 8 as the base 1 plus two switch cases, the if, the &&, the select case, the if in
  // the literal and the for; the default adds nothing. Its cognitive 6 is switch 1, nested if 2,
  // select 1, the literal's if 1 and the for 1.
  const std::string go =
      "package p\n"
      "\n"
      "func (s *S) Run(x int) int {\n"
      "\tswitch x {\n"
      "\tcase 1:\n"
      "\t\treturn 1\n"
      "\tcase 2:\n"
      "\t\tif x > 0 && x < 3 {\n"
      "\t\t\treturn 2\n"
      "\t\t}\n"
      "\tdefault:\n"
      "\t\treturn 0\n"
      "\t}\n"
      "\tselect {\n"
      "\tcase <-ch:\n"
      "\t}\n"
      "\tf := func() { if x > 0 {} }\n"
      "\tfor {}\n"
      "\treturn 0\n"
      "}\n";
  // A Go function literal is not a function node: its branch counts toward Run.
  EXPECT_EQ(measure("p.go", go, {6, 17}),
            (std::vector<FunctionComplexity>{{"Run", "func", 3, 8, 6}}));
}

TEST(ChangemapComplexity, NoLanguageOrNoFunctionGivesNothing) {
  EXPECT_TRUE(measure("notes.md", "fn a() { if x {} }\n", {1}).empty());
  // The conditional expression would count inside a function, but at module level there is no
  // function to report it under.
  EXPECT_TRUE(measure("a.py", "import os\nx = 1 if y else 2\n", {1, 2}).empty());
  EXPECT_TRUE(measure("a.go", "", {1}).empty());
}

TEST(ChangemapComplexity, DeepNestingIsCountedWithoutRecursion) {
  // 10,000 nested ifs: cyclomatic 1 + 10,000; cognitive 1 + 2 + ... + 10,000.
  const int depth = 10000;
  std::string src = "fn deep() {\n";
  for (int i = 0; i < depth; ++i) src += "if x {\n";
  for (int i = 0; i < depth; ++i) src += "}\n";
  src += "}\n";
  auto got = measure("deep.rs", src, {2, 5000, 15000});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].cyclomatic, 1u + depth);
  // The sum is 10,000 * 10,001 / 2 = 50,005,000; the product before the division is 100,010,000,
  // which still fits in 32 bits.
  EXPECT_EQ(got[0].cognitive, static_cast<uint32_t>(depth) * (depth + 1) / 2);

  auto tree = parse(structure::Language::Rust, src);
  ASSERT_TRUE(tree);
  EXPECT_EQ(cognitive_nesting(tree->root(), structure::Language::Rust, 0), 0u);  // all in fn
}

TEST(ChangemapComplexity, GradesAndPromptLines) {
  // Each grade is tested at both edges of its range: A ends at 5, B at 10, C at 15, D at 25, and F
  // has no upper end.
  struct {
    uint32_t n;
    char g;
  } grades[] = {{0, 'A'},  {1, 'A'},  {5, 'A'},  {6, 'B'},  {10, 'B'}, {11, 'C'},
                {15, 'C'}, {16, 'D'}, {25, 'D'}, {26, 'F'}, {900, 'F'}};
  for (auto c : grades) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(grade(c.n), c.g);
  }
  Options config;  // COMPLEXITY_MIN_CYCLOMATIC 8
  std::vector<FunctionComplexity> fns = {
      {"seven", "fn", 1, 7, 3}, {"eight", "def", 9, 8, 4}, {"big", "method", 30, 26, 40}};
  // The minimum is inclusive, so eight stays and seven is dropped. The grade follows the
  // cyclomatic number: eight gets a B for its 8, where its cognitive 4 would have given an A. The
  // kept lines follow the order of the input.
  EXPECT_EQ(complexity_lines(fns, config, "src/x.rs"),
            (std::vector<std::string>{
                "- def eight (src/x.rs): cyclomatic 8, cognitive 4 \u2014 grade B",
                "- method big (src/x.rs): cyclomatic 26, cognitive 40 \u2014 grade F"}));
  // A minimum of 0 filters nothing out, so seven appears as well.
  config.complexity_min_cyclomatic = 0;
  EXPECT_EQ(complexity_lines(fns, config, "p").size(), 3u);
}

TEST(ChangemapComplexity, FunctionNodeTable) {
  using structure::Language;
  // This table decides where branches are credited: a kind that answers false here, such as a Rust
  // closure or a Go literal, leaves its branches to the enclosing function, while an arrow
  // function gets a record of its own.
  EXPECT_TRUE(is_function_node(Language::Rust, "function_item"));
  EXPECT_FALSE(is_function_node(Language::Rust, "closure_expression"));
  EXPECT_TRUE(is_function_node(Language::Go, "method_declaration"));
  EXPECT_FALSE(is_function_node(Language::Go, "func_literal"));
  EXPECT_FALSE(is_function_node(Language::Python, "lambda"));
  EXPECT_TRUE(is_function_node(Language::Tsx, "arrow_function"));
  EXPECT_TRUE(is_function_node(Language::JavaScript, "generator_function_declaration"));
}

}  // namespace
}  // namespace zentrivo::code::changemap
