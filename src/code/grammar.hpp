// The node kinds and field names that the structure walks look for, per grammar,
// resolved once to tree-sitter ids so the hot walks compare integers, not strings.
// Internal to `structure` and `changemap`; tests use `unresolved_names` to prove
// every name still exists in the pinned grammars.
#pragma once

#include <tree_sitter/api.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/structure.hpp"

namespace zentrivo::code::structure::grammar_detail {

// A kind word per node kind ("fn", "class", ...) and the function-node kinds,
// decision points and nesting structures, as node-kind names.
struct NameTables {
  std::vector<std::pair<std::string_view, std::string_view>> symbol_kinds;  // node kind, word
  std::vector<std::string_view> function_kinds;
  std::vector<std::string_view> decision_kinds;  // besides logical binary_expression
  std::vector<std::string_view> nesting_kinds;
  bool logical_binary = false;  // binary_expression with "&&"/"||" is a decision point
  // Parent kinds that can name an anonymous function, with the naming field.
  std::vector<std::pair<std::string_view, std::string_view>> naming_parents;
};

const NameTables& names(Language lang);

// Every node kind and field name of `names(lang)` (and the fixed ones the walks
// use) that `lang`'s grammar does not define; empty when the tables are sound.
std::vector<std::string> unresolved_names(Language lang);

// Ids resolved from the tables. Symbol ids index the flat arrays directly.
struct Vocab {
  const TSLanguage* language = nullptr;
  std::vector<std::string_view> symbol_word;  // by symbol id; empty = not a symbol kind
  std::vector<char> is_function;              // by symbol id
  std::vector<char> is_decision;
  std::vector<char> is_nesting;
  std::vector<TSFieldId> naming_field;  // by symbol id; 0 = cannot name an anonymous fn
  TSSymbol binary_expression = 0;       // 0 when logical operators do not count
  TSSymbol export_statement = 0;        // JS family only
  TSSymbol impl_item = 0;               // Rust only
  TSSymbol arrow_function = 0;          // JS family only
  TSSymbol function_expression = 0;     // JS family only
  TSSymbol method_definition = 0;       // JS family only
  TSFieldId f_name = 0;
  TSFieldId f_type = 0;
  TSFieldId f_operator = 0;

  bool function(TSSymbol s) const { return s < is_function.size() && is_function[s]; }
  bool decision(TSSymbol s) const { return s < is_decision.size() && is_decision[s]; }
  bool nesting(TSSymbol s) const { return s < is_nesting.size() && is_nesting[s]; }
  std::string_view word(TSSymbol s) const {
    return s < symbol_word.size() ? symbol_word[s] : std::string_view();
  }
  TSFieldId naming(TSSymbol s) const { return s < naming_field.size() ? naming_field[s] : 0; }
};

// Built on first use, immutable afterwards (safe to share between threads).
const Vocab& vocab(Language lang);

}  // namespace zentrivo::code::structure::grammar_detail
