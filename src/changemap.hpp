// The change map: the structural picture of one change that the review pipelines
// build before asking the model (changed symbols, changed regions, complexity of
// touched functions, symbol-to-symbol edges), and the two summary sections
// rendered from it (walkthrough table, Mermaid change diagram). Deterministic, no
// network; only `build_local` reads files.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "structure.hpp"

namespace zentrivo {
struct Config;
}

namespace zentrivo::changemap {

// --- complexity -------------------------------------------------------------------

// One measured function that a change touches.
struct FunctionComplexity {
  std::string name;
  std::string_view kind;  // static: "fn", "def", "func", "method" or "function"
  uint32_t line = 0;      // 1-based first line of the function node
  uint32_t cyclomatic = 0;
  uint32_t cognitive = 0;
  bool operator==(const FunctionComplexity&) const = default;
};

bool is_function_node(structure::Language lang, std::string_view node_kind);

// The named functions enclosing `lines`, each measured once, sorted by `line`.
// The language comes from `path`; a path without one gives an empty list. `root`
// must come from a tree parsed from `source`.
std::vector<FunctionComplexity> function_complexity(std::string_view path, TSNode root,
                                                    std::string_view source,
                                                    const structure::LineSet& lines);

// Nesting structures below `node` (not inside nested functions), each weighing
// its nesting depth + 1, starting at `depth`. Iterative: any tree depth is safe.
uint32_t cognitive_nesting(TSNode node, structure::Language lang, uint32_t depth);

// A below 6, B to 10, C to 15, D to 25, F above.
char grade(uint32_t cyclomatic);

// One prompt line per function at or above `complexity_min_cyclomatic`.
std::vector<std::string> complexity_lines(const std::vector<FunctionComplexity>& functions,
                                          const Config& config, std::string_view path);

}  // namespace zentrivo::changemap
