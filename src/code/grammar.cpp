// Node-kind and field-name tables per grammar, resolved to ids once.
#include "code/grammar.hpp"

#include <array>
#include <cstring>

namespace zentrivo::code::structure::grammar_detail {

namespace {

using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
using Names = std::vector<std::string_view>;

// The JavaScript grammar has no TypeScript-only declarations, so its table is the
// TypeScript one without them.
const Pairs kTsSymbolKinds = {
    {"function_declaration", "function"},    {"generator_function_declaration", "function"},
    {"method_definition", "method"},         {"class_declaration", "class"},
    {"abstract_class_declaration", "class"}, {"interface_declaration", "interface"},
    {"type_alias_declaration", "type"},      {"enum_declaration", "enum"},
};
// Entries must match the first element of a kTsSymbolKinds pair exactly. For JavaScript that
// leaves functions, generator functions, methods and plain classes.
const Names kTypeScriptOnlyKinds = {"abstract_class_declaration", "interface_declaration",
                                    "type_alias_declaration", "enum_declaration"};

const Names kJsFamilyFunctions = {"function_declaration", "generator_function_declaration",
                                  "function_expression", "arrow_function", "method_definition"};
// Each of these nodes adds one to the cyclomatic count, which starts at 1 in measure. Cases count
// one by one, so a function holding just a switch with three `case` labels scores 4.
const Names kJsFamilyDecisions = {"if_statement",    "for_statement",     "for_in_statement",
                                  "while_statement", "do_statement",      "switch_case",
                                  "catch_clause",    "ternary_expression"};
// Each of these adds its nesting depth + 1 to the cognitive sum, so an `if` inside a `for` gives 1
// + 2 = 3. The whole switch is listed here instead of its cases, so it weighs once however many
// cases it has. A ternary adds to the cyclomatic count alone.
const Names kJsFamilyNesting = {"if_statement",    "for_statement", "for_in_statement",
                                "while_statement", "do_statement",  "switch_statement",
                                "catch_clause"};

// Keeps the order of the remaining pairs and compares only their first element. A name in `drop`
// that matches nothing is ignored.
Pairs without(const Pairs& all, const Names& drop) {
  Pairs out;
  for (const auto& p : all) {
    bool dropped = false;
    for (auto d : drop) dropped = dropped || d == p.first;
    if (!dropped) out.push_back(p);
  }
  return out;
}

NameTables make_tables(Language lang) {
  NameTables t;
  switch (lang) {
    case Language::Rust:
      t.symbol_kinds = {
          {"function_item", "fn"},   {"struct_item", "struct"},    {"enum_item", "enum"},
          {"union_item", "union"},   {"trait_item", "trait"},      {"impl_item", "impl"},
          {"mod_item", "mod"},       {"type_item", "type"},        {"const_item", "const"},
          {"static_item", "static"}, {"macro_definition", "macro"}};
      // Closures are not listed, so their branches count towards the enclosing fn.
      t.function_kinds = {"function_item"};
      // `while let` is a while_expression with a let_condition in this grammar;
      // there is no separate while-let node, so while_expression covers both.
      t.decision_kinds = {"if_expression", "match_arm", "for_expression", "while_expression",
                          "loop_expression"};
      t.nesting_kinds = {"if_expression", "match_expression", "for_expression", "while_expression",
                         "loop_expression"};
      // Lets make_vocab resolve binary_expression. Without it measure would not see `&&` and `||`
      // in this language.
      t.logical_binary = true;
      break;
    case Language::Python:
      t.symbol_kinds = {{"function_definition", "function"}, {"class_definition", "class"}};
      t.function_kinds = {"function_definition"};
      // Python has its own node for `and`/`or`, so it needs no operator check and leaves
      // logical_binary alone. `a and b and c` parses as two nested boolean_operator nodes and adds
      // 2.
      t.decision_kinds = {"if_statement",          "elif_clause",   "for_statement",
                          "while_statement",       "except_clause", "boolean_operator",
                          "conditional_expression"};
      // elif_clause is left out because it sits inside its if_statement: each `elif` adds a
      // decision but no nesting weight of its own.
      t.nesting_kinds = {"if_statement", "for_statement", "while_statement", "except_clause"};
      break;
    case Language::Go:
      t.symbol_kinds = {
          {"function_declaration", "func"}, {"method_declaration", "func"}, {"type_spec", "type"}};
      // Function literals are not listed, so measure walks into them and counts their branches for
      // the enclosing declaration.
      t.function_kinds = {"function_declaration", "method_declaration"};
      t.decision_kinds = {"if_statement", "for_statement", "expression_case", "type_case",
                          "communication_case"};
      t.nesting_kinds = {"if_statement", "for_statement", "expression_switch_statement",
                         "type_switch_statement", "select_statement"};
      t.logical_binary = true;
      break;
    case Language::TypeScript:
    case Language::Tsx:
    case Language::JavaScript:
      t.symbol_kinds = lang == Language::JavaScript ? without(kTsSymbolKinds, kTypeScriptOnlyKinds)
                                                    : kTsSymbolKinds;
      t.function_kinds = kJsFamilyFunctions;
      t.decision_kinds = kJsFamilyDecisions;
      t.nesting_kinds = kJsFamilyNesting;
      t.logical_binary = true;
      // Class fields: the JavaScript grammar calls them field_definition and keeps
      // the name in `property`; TypeScript calls them public_field_definition with
      // `name`. Each grammar gets its own shape so the field's name is found.
      t.naming_parents = {
          {"pair", "key"}, {"variable_declarator", "name"}, {"assignment_expression", "left"}};
      if (lang == Language::JavaScript)
        t.naming_parents.push_back({"field_definition", "property"});
      else
        t.naming_parents.push_back({"public_field_definition", "name"});
      break;
  }
  return t;
}

bool is_js_family(Language lang) {
  return lang == Language::TypeScript || lang == Language::Tsx || lang == Language::JavaScript;
}

// The final `true` asks for named nodes only, so a keyword or punctuation token spelled the same
// is not matched. The result is 0 when the grammar has no such kind.
TSSymbol symbol_id(const TSLanguage* l, std::string_view name) {
  return ts_language_symbol_for_name(l, name.data(), static_cast<uint32_t>(name.size()), true);
}

TSFieldId field_id(const TSLanguage* l, std::string_view name) {
  return ts_language_field_id_for_name(l, name.data(), static_cast<uint32_t>(name.size()));
}

// The fixed names the walks use besides the tables.
Names fixed_kinds(Language lang) {
  // Must list the kinds that make_vocab looks up by literal name. One added there but not here
  // would escape unresolved_names.
  if (lang == Language::Rust) return {"impl_item", "binary_expression"};
  if (is_js_family(lang))
    return {"export_statement", "arrow_function", "function_expression", "method_definition",
            "binary_expression"};
  if (lang == Language::Go) return {"binary_expression"};
  return {};
}

Names fixed_fields(Language lang) {
  Names f = {"name"};
  if (lang == Language::Rust) f.push_back("type");
  // Python is left out because measure reads the operator field only when binary_expression is
  // set, which Python never does.
  if (lang != Language::Python) f.push_back("operator");
  return f;
}

// Must equal the number of Language values, which have to run from 0 without gaps: names and vocab
// index their arrays with the enum value and do no range check.
constexpr size_t kLanguages = 6;

}  // namespace

// The first call builds the tables of every language. Initialisation of the local static is
// thread-safe, and the returned reference stays valid until program exit.
const NameTables& names(Language lang) {
  static const std::array<NameTables, kLanguages> tables = [] {
    std::array<NameTables, kLanguages> a;
    for (size_t i = 0; i < kLanguages; ++i) a[i] = make_tables(static_cast<Language>(i));
    return a;
  }();
  return tables[static_cast<size_t>(lang)];
}

// Returns entries such as "kind match_arm" or "field name", and an empty list when everything
// resolves. A name used by several tables is reported once per use: a missing if_expression in
// Rust would appear twice, as a decision and as a nesting kind.
std::vector<std::string> unresolved_names(Language lang) {
  const TSLanguage* l = grammar(lang);
  const NameTables& t = names(lang);
  std::vector<std::string> missing;
  auto kind = [&](std::string_view n) {
    if (symbol_id(l, n) == 0) missing.push_back("kind " + std::string(n));
  };
  auto field = [&](std::string_view n) {
    if (field_id(l, n) == 0) missing.push_back("field " + std::string(n));
  };
  for (const auto& [k, w] : t.symbol_kinds) kind(k);
  for (auto k : t.function_kinds) kind(k);
  for (auto k : t.decision_kinds) kind(k);
  for (auto k : t.nesting_kinds) kind(k);
  for (const auto& [k, f] : t.naming_parents) {
    kind(k);
    field(f);
  }
  for (auto k : fixed_kinds(lang)) kind(k);
  for (auto f : fixed_fields(lang)) field(f);
  return missing;
}

namespace {

// Turns the name tables into arrays indexed by TSSymbol, so that classifying a node during a walk
// needs no string comparison.
Vocab make_vocab(Language lang) {
  Vocab v;
  v.language = grammar(lang);
  const TSLanguage* l = v.language;
  const NameTables& t = names(lang);
  size_t n = ts_language_symbol_count(l);
  // Slots exist for ids 0 to n-1 and start out empty or 0, meaning the kind plays no role.
  // Tree-sitter gives ERROR nodes the id 65535, which lies beyond these arrays.
  v.symbol_word.assign(n, {});
  v.is_function.assign(n, 0);
  v.is_decision.assign(n, 0);
  v.is_nesting.assign(n, 0);
  v.naming_field.assign(n, 0);
  // A name the grammar lacks resolves to 0 (the end symbol), which no node
  // carries; the grammar test keeps that from happening silently.
  auto mark = [&](std::vector<char>& set, const Names& kinds) {
    for (auto k : kinds)
      if (TSSymbol s = symbol_id(l, k)) set[s] = 1;
  };
  for (const auto& [k, w] : t.symbol_kinds)
    if (TSSymbol s = symbol_id(l, k)) v.symbol_word[s] = w;
  mark(v.is_function, t.function_kinds);
  mark(v.is_decision, t.decision_kinds);
  mark(v.is_nesting, t.nesting_kinds);
  // Maps a parent kind to the field holding the name it gives an anonymous function. For `const f
  // = () => 1` the variable_declarator slot holds the id of `name`, through which function_name
  // reads `f`.
  for (const auto& [k, f] : t.naming_parents)
    if (TSSymbol s = symbol_id(l, k)) v.naming_field[s] = field_id(l, f);
  // This only marks the candidates: measure still compares the operator text, so `a + b` adds
  // nothing while `a && b` adds one.
  if (t.logical_binary) v.binary_expression = symbol_id(l, "binary_expression");
  if (is_js_family(lang)) {
    v.export_statement = symbol_id(l, "export_statement");
    v.arrow_function = symbol_id(l, "arrow_function");
    v.function_expression = symbol_id(l, "function_expression");
    v.method_definition = symbol_id(l, "method_definition");
  }
  if (lang == Language::Rust) {
    v.impl_item = symbol_id(l, "impl_item");
    v.f_type = field_id(l, "type");
  }
  v.f_name = field_id(l, "name");
  v.f_operator = field_id(l, "operator");
  return v;
}

}  // namespace

// The first call resolves all languages, not just `lang`, and later calls only index the array.
// Callers may keep the reference for the whole run.
const Vocab& vocab(Language lang) {
  static const std::array<Vocab, kLanguages> vocabs = [] {
    std::array<Vocab, kLanguages> a;
    for (size_t i = 0; i < kLanguages; ++i) a[i] = make_vocab(static_cast<Language>(i));
    return a;
  }();
  return vocabs[static_cast<size_t>(lang)];
}

}  // namespace zentrivo::code::structure::grammar_detail
