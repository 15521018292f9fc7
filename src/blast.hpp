// The blast radius of a change: where the definitions it touches are used elsewhere
// in a checkout (callers, uses from tests, uses as a type), found by repository search
// and, for TypeScript/TSX/JavaScript, confirmed on the syntax tree. Called by the
// agentic review (the "Blast radius" prompt section), the `references` tool and, for
// the test-path rule, the change map. Nothing here reports an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrivo::blast {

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

}  // namespace zentrivo::blast
