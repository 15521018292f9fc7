/*
 * Copies the structure-analysis settings one to one from the review's configuration, with no
 * checks or conversions of its own.
 */
#include "review/code_options.hpp"

namespace zentrivo::review {

code::Options code_options(const Config& config) {
  // Designated initialisers must follow the declaration order of the fields in `code::Options`.
  return code::Options{
      .structural_max_files = config.structural_max_files,
      .complexity_metrics = config.complexity_metrics,
      .complexity_min_cyclomatic = config.complexity_min_cyclomatic,
      .diagram_max_nodes = config.diagram_max_nodes,
      .blast_radius = config.blast_radius,
      .blast_max_symbols = config.blast_max_symbols,
      .blast_max_refs = config.blast_max_refs,
  };
}

}  // namespace zentrivo::review
