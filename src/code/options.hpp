// The few settings the structure, change-map and blast-radius code read. The review
// engine fills them from `Config` (review/code_options), so this library never sees
// a key, a token or any setting it does not use. Defaults equal `Config{}`'s.
#pragma once

#include <cstdint>

namespace zentrivo::code {

struct Options {
  uint64_t structural_max_files = 15;
  bool complexity_metrics = true;
  uint32_t complexity_min_cyclomatic = 8;
  uint64_t diagram_max_nodes = 12;
  bool blast_radius = true;
  uint64_t blast_max_symbols = 12;
  uint64_t blast_max_refs = 8;
  bool operator==(const Options&) const = default;
};

}  // namespace zentrivo::code
