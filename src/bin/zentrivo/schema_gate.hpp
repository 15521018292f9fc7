// Two services callers in other programs rely on: the JSON Schema of each
// operation's output (`--schema`, `schema [OPERATION]`), and the `--fail-on` gate
// that turns a stated condition of a pull-request review into exit status 3.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bin/zentrivo/args.hpp"
#include "review/output.hpp"

namespace zentrivo::cli {

// The operation names, in the order they are listed and quoted in errors.
extern const std::vector<std::string> SCHEMA_OPERATIONS;

// The indented document for `operation` (or the list of names), ending in "\n".
std::string print_schema(const std::optional<std::string>& operation);
// What `--schema` prints: the review output's schema, ending in "\n".
std::string review_output_schema_text();

// Throws GateTripped when advisories exist, a plain Error when the gate was asked
// for but the scan could not verify the change; nothing when no gate was asked.
void check_fail_on(const review::RunReviewOutput& out, const std::vector<FailOn>& fail_on);

}  // namespace zentrivo::cli
