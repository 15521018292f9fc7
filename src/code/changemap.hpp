// The change map: the structural picture of one change that the review pipelines
// build before asking the model (changed symbols, changed regions, complexity of
// touched functions, symbol-to-symbol edges). The summary sections drawn from it
// live in review/change_map_sections. Deterministic, no network; only
// `build_local` reads files.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/structure.hpp"

#include "code/options.hpp"

namespace zentrivo::code::changemap {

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
                                          const Options& config, std::string_view path);

// --- the map ------------------------------------------------------------------------

// How much of the map a review asks for.
enum class MapDetail : uint8_t { PromptOnly = 0, FilesAndSymbols = 1, WithEdges = 2 };

// Weakest first; the order is the strength used when one pair has several uses.
enum class EdgeKind : uint8_t { Names = 0, Type = 1, Renders = 2, Calls = 3 };

struct MapSymbol {
  std::string name;
  std::string path;
  std::optional<uint32_t> cyclomatic;  // when a measured function matches
  std::string_view kind;               // static kind word of the Symbol
  uint32_t start_line = 0;
  uint32_t end_line = 0;
  bool operator==(const MapSymbol&) const = default;
};

struct MapFile {
  std::string path;
  std::vector<size_t> symbols;  // indices into ChangeMap::symbols
  std::optional<uint32_t> worst_cyclomatic;
  uint64_t added = 0;
  uint64_t removed = 0;
  bool operator==(const MapFile&) const = default;
};

struct MapEdge {
  size_t from = 0;
  size_t to = 0;
  EdgeKind kind = EdgeKind::Names;
  bool operator==(const MapEdge&) const = default;
};

// Invariants: every index is valid in `symbols`; each symbol belongs to the one
// MapFile with its path; from != to; at most one edge per ordered pair; edges in
// ascending (from, to) order.
struct ChangeMap {
  std::vector<MapFile> files;
  std::vector<MapSymbol> symbols;
  std::vector<MapEdge> edges;
  bool capped = false;  // edge linking considered only part of the symbols
};

// The largest file text, in bytes, that either caller hands to `build`.
inline constexpr size_t MAX_FILE_BYTES = 400'000;

// A changed file with its whole new-side text (valid UTF-8).
using InputFile = std::pair<structure::ChangedFile, std::string>;

struct Built {
  std::string prompt;  // structural context for the review prompt; may be empty
  ChangeMap map;
};

// `files` in the order of `structure::changed_files`. Never fails.
Built build(const Options& config, std::string_view diff, const std::vector<InputFile>& files,
            MapDetail detail);

// Reads the changed files from the working tree under `root` through checkout access
// (skipping paths that begin with "/", paths it refuses, links leading outside the
// checkout or into .git, unreadable or non-UTF-8 files, files that are not regular or
// are over MAX_FILE_BYTES), then `build`. Never fails.
Built build_local(const Options& config, const std::filesystem::path& root, std::string_view diff,
                  MapDetail detail);

// Whether symbols[index] is test code (test path, test module, or inside one).
bool is_test_symbol(const std::vector<MapSymbol>& symbols, size_t index);

}  // namespace zentrivo::code::changemap
