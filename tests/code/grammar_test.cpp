// The pinned grammars are compiled in and parse their languages.
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <memory>
#include <string>

#include "code/structure.hpp"

namespace {

// Proves that each listed grammar is linked in and usable by running the tree-sitter C API
// directly on one short snippet per language. A case passes when the parse has no error node and
// its tree contains a node kind typical of that language.
struct Case {
  const char* name;
  zentrivo::code::structure::Language lang;
  const char* source;
  const char* kind;  // a node kind that must appear
};

// Searches depth first, starting with the node itself, and stops at the first match. It recurses
// once per tree level, which suits short snippets.
bool contains_kind(TSNode n, const std::string& kind) {
  if (kind == ts_node_type(n)) return true;
  for (uint32_t i = 0; i < ts_node_child_count(n); ++i)
    if (contains_kind(ts_node_child(n, i), kind)) return true;
  return false;
}

TEST(TreeSitter, EveryGrammarParsesItsLanguage) {
  using L = zentrivo::code::structure::Language;
  const Case cases[] = {
      {"rust", L::Rust, "fn main() { let x = 1; }", "function_item"},
      {"typescript", L::TypeScript, "function f(a: number): string { return ''; }",
       "type_annotation"},
      {"tsx", L::Tsx, "const x = <div className=\"a\">hi</div>;", "jsx_element"},
      {"javascript", L::JavaScript, "class A { m() { return 1; } }", "method_definition"},
      {"python", L::Python, "def f(x):\n    return x\n", "function_definition"},
      {"go", L::Go, "package main\nfunc main() {}\n", "function_declaration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the tree, so the tree is released first and the parser last.
    std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(),
                                                                  ts_parser_delete);
    // tree-sitter refuses a grammar whose ABI version its runtime does not support.
    ASSERT_TRUE(ts_parser_set_language(parser.get(), zentrivo::code::structure::grammar(c.lang)));
    std::string src = c.source;
    std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree(
        ts_parser_parse_string(parser.get(), nullptr, src.data(),
                               static_cast<uint32_t>(src.size())),
        ts_tree_delete);
    ASSERT_TRUE(tree);
    TSNode root = ts_tree_root_node(tree.get());
    EXPECT_FALSE(ts_node_has_error(root));
    EXPECT_TRUE(contains_kind(root, c.kind));
  }
}

}  // namespace
