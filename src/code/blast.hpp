// The blast radius of a change: where the definitions it touches are used elsewhere
// in a checkout (callers, uses from tests, uses as a type), found by repository search
// and, for TypeScript/TSX/JavaScript, confirmed on the syntax tree. Called by the
// agentic review (the "Blast radius" prompt section), the `references` tool and, for
// the test-path rule, the change map. Nothing here reports an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/options.hpp"

namespace zentrivo::code::blast {

// Each of the two searches per symbol stops after this many matching lines.
inline constexpr uint64_t MAX_SEARCH_MATCHES = 600;

// One use site: a path relative to the searched root and a 1-based line.
struct Reference {
  std::string path;
  uint64_t line = 0;
  bool operator==(const Reference&) const = default;
  auto operator<=>(const Reference&) const = default;
};

// The uses of one symbol. Each list is sorted by (path, line) and holds no duplicates.
struct BlastReport {
  std::vector<Reference> callers;    // calls, constructor calls, JSX renders outside tests
  std::vector<Reference> tests;      // any use in a test path
  std::vector<Reference> type_uses;  // type annotations outside tests (TS/TSX/JS only)
  bool capped = false;               // a search stopped at MAX_SEARCH_MATCHES
  bool operator==(const BlastReport&) const = default;
};

// A definition's own location: uses of its name inside lines first..last of `path`
// (1-based, inclusive) are not references.
struct Exclusion {
  std::string path;
  uint64_t first_line = 0;
  uint64_t last_line = 0;
};

// The uses of `name` under the checkout `root`: two searches (calls "name(", and the
// name as a whole word) of at most MAX_SEARCH_MATCHES lines each; TypeScript, TSX and
// JavaScript files that mention the name are analysed on their syntax tree (calls,
// constructor calls, JSX elements, type names), other files by the call search's lines
// minus definition lines. Never fails: a failed search or an unreadable file just
// contributes nothing. An empty name gives an empty report without searching.
BlastReport find_references(const std::filesystem::path& root, std::string_view name,
                            const std::optional<Exclusion>& exclusion);

// find_references for several symbols, with all their searches done in one walk of
// the tree; results in the order of `symbols`, each equal to its own call.
struct SymbolQuery {
  std::string name;
  std::optional<Exclusion> exclusion;
};
std::vector<BlastReport> find_references_many(const std::filesystem::path& root,
                                              const std::vector<SymbolQuery>& symbols);

// The `references` tool's answer for one symbol: one line per non-empty list
// ("callers (N): a.rs:3, ..." at most `limit` items each) and a capped note, or the
// fixed texts for nothing found.
std::string render_references(const std::filesystem::path& root, std::string_view name,
                              uint64_t limit);

// The "## Blast radius" prompt section for the definitions that `diff` changes, read
// from the checkout `root` (at most BLAST_MAX_SYMBOLS of them, BLAST_MAX_REFS
// references shown per list); empty when BLAST_RADIUS is off or no changed definition
// is found.
std::string render_section(const std::filesystem::path& root, std::string_view diff,
                           const Options& config);

// Whether `path` names test code: a tests/test/__tests__/spec directory, or a file
// name like x.test.ts, x.spec.ts, x_test.go, x_test.py, x_test.rs, x_spec.rb, test_x.
// ASCII case-insensitive. Also the change map's one test-path rule.
bool is_test_path(std::string_view path);

// Splits a search match line "path:N: text" into (path, N); none when the line has
// fewer than two ':' or N (trimmed, an optional leading '+') is not a decimal number.
std::optional<std::pair<std::string, uint64_t>> parse_hit(std::string_view line);

// "path:line" of the first `limit` references joined by ", ", then " (+K more)"
// when the list is longer.
std::string join_capped(const std::vector<Reference>& refs, uint64_t limit);

}  // namespace zentrivo::code::blast
