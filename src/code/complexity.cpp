// Cyclomatic and cognitive complexity of the functions a change touches.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "code/changemap.hpp"
#include "code/grammar.hpp"
#include "code/options.hpp"

namespace zentrivo::code::changemap {

using structure::Language;
using structure::grammar_detail::Vocab;
using structure::grammar_detail::vocab;

bool is_function_node(Language lang, std::string_view node_kind) {
  for (auto k : structure::grammar_detail::names(lang).function_kinds)
    if (k == node_kind) return true;
  return false;
}

namespace {

struct Metrics {
  uint32_t cyclomatic = 1;
  uint32_t cognitive = 0;
};

bool is_logical(TSNode binary, TSFieldId op_field, std::string_view source) {
  TSNode op = ts_node_child_by_field_id(binary, op_field);
  if (ts_node_is_null(op)) return false;
  uint32_t s = ts_node_start_byte(op), e = ts_node_end_byte(op);
  if (e > source.size() || s > e) return false;
  std::string_view t = source.substr(s, e - s);
  return t == "&&" || t == "||";
}

// One pass over the descendants of `node` with a tree cursor (no recursion, so a
// 10,000-level nesting cannot exhaust the stack). Nested function nodes are
// neither counted nor entered. `source` may be empty when only the cognitive sum
// is wanted.
Metrics measure(TSNode node, const Vocab& v, uint32_t depth0, std::string_view source) {
  Metrics m;
  TSTreeCursor c = ts_tree_cursor_new(node);
  struct Guard {
    TSTreeCursor* c;
    ~Guard() { ts_tree_cursor_delete(c); }
  } guard{&c};
  if (!ts_tree_cursor_goto_first_child(&c)) return m;
  // depth.back(): the nesting depth that applies to the cursor's current level.
  std::vector<uint32_t> depth{depth0};
  for (;;) {
    TSNode n = ts_tree_cursor_current_node(&c);
    // Tokens are most of a tree and none of them counts; skip them cheaply.
    bool enter = ts_node_child_count(n) > 0;
    uint32_t child_depth = depth.back();
    if (enter) {
      TSSymbol s = ts_node_symbol(n);
      enter = !v.function(s);
      if (enter) {
        if (v.decision(s) || (v.binary_expression && s == v.binary_expression &&
                              is_logical(n, v.f_operator, source)))
          ++m.cyclomatic;
        if (v.nesting(s)) {
          m.cognitive += depth.back() + 1;
          child_depth = depth.back() + 1;
        }
      }
    }
    if (enter && ts_tree_cursor_goto_first_child(&c)) {
      depth.push_back(child_depth);
      continue;
    }
    for (;;) {
      if (ts_tree_cursor_goto_next_sibling(&c)) break;
      depth.pop_back();
      if (depth.empty()) return m;
      ts_tree_cursor_goto_parent(&c);
    }
  }
}

std::string_view kind_word(Language lang, const Vocab& v, TSSymbol s) {
  switch (lang) {
    case Language::Rust:
      return "fn";
    case Language::Python:
      return "def";
    case Language::Go:
      return "func";
    default:
      break;
  }
  if (s == v.arrow_function || s == v.function_expression) return "fn";
  if (s == v.method_definition) return "method";
  return "function";
}

// The function's own name, or for an anonymous arrow function / function
// expression the name its parent gives it (`const f = () => ...`).
std::optional<std::string_view> function_name(const Vocab& v, TSNode fn, TSNode parent,
                                              std::string_view source) {
  if (auto n = structure::node_text(ts_node_child_by_field_id(fn, v.f_name), source)) return n;
  TSSymbol s = ts_node_symbol(fn);
  if (s != v.arrow_function && s != v.function_expression) return std::nullopt;
  if (ts_node_is_null(parent)) return std::nullopt;
  TSFieldId field = v.naming(ts_node_symbol(parent));
  if (!field) return std::nullopt;
  return structure::node_text(ts_node_child_by_field_id(parent, field), source);
}

}  // namespace

std::vector<FunctionComplexity> function_complexity(std::string_view path, TSNode root,
                                                    std::string_view source,
                                                    const structure::LineSet& lines) {
  std::vector<FunctionComplexity> out;
  auto lang = structure::language_for_path(path);
  if (!lang) return out;
  const Vocab& v = vocab(*lang);
  std::set<std::pair<uint32_t, uint32_t>> seen;
  structure::LineCursor walker(root);
  // fn_at[k]: 1 + the index of the innermost function node among chain[0..k], or 0.
  std::vector<size_t> fn_at;
  TSNode last_fn{};
  for (uint64_t line : lines) {
    const auto& chain = walker.seek(line);
    fn_at.resize(std::min(fn_at.size(), walker.stable_prefix()));
    for (size_t k = fn_at.size(); k < chain.size(); ++k)
      fn_at.push_back(v.function(ts_node_symbol(chain[k])) ? k + 1 : k ? fn_at[k - 1] : 0);
    if (chain.empty() || fn_at.back() == 0) continue;
    size_t i = fn_at.back();
    TSNode fn = chain[i - 1];
    if (!ts_node_is_null(last_fn) && ts_node_eq(fn, last_fn)) continue;  // common: same body
    last_fn = fn;
    // Recorded before naming, so a nameless function is never tried twice.
    if (!seen.emplace(ts_node_start_point(fn).row + 1, ts_node_end_point(fn).row + 1).second)
      continue;
    TSNode parent = i >= 2 ? chain[i - 2] : TSNode{};
    auto name = function_name(v, fn, parent, source);
    if (!name) continue;
    Metrics m = measure(fn, v, 0, source);
    out.push_back(FunctionComplexity{std::string(*name), kind_word(*lang, v, ts_node_symbol(fn)),
                                     ts_node_start_point(fn).row + 1, m.cyclomatic, m.cognitive});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.line < b.line; });
  return out;
}

uint32_t cognitive_nesting(TSNode node, Language lang, uint32_t depth) {
  return measure(node, vocab(lang), depth, {}).cognitive;
}

char grade(uint32_t cyclomatic) {
  if (cyclomatic < 6) return 'A';
  if (cyclomatic <= 10) return 'B';
  if (cyclomatic <= 15) return 'C';
  if (cyclomatic <= 25) return 'D';
  return 'F';
}

std::vector<std::string> complexity_lines(const std::vector<FunctionComplexity>& functions,
                                          const Options& config, std::string_view path) {
  std::vector<std::string> out;
  for (const auto& f : functions) {
    if (f.cyclomatic < config.complexity_min_cyclomatic) continue;
    out.push_back(fmt::format("- {} {} ({}): cyclomatic {}, cognitive {} \u2014 grade {}", f.kind,
                              f.name, path, f.cyclomatic, f.cognitive, grade(f.cyclomatic)));
  }
  return out;
}

}  // namespace zentrivo::code::changemap
