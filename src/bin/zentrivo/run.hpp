// The command-line main body: performs exactly one operation for the parsed
// command line (a documentation output, a subcommand, or the flat surface) and
// prints its result. Errors propagate unchanged to the top level (entry.cpp),
// which prints them and picks the exit status.
#pragma once

#include "bin/zentrivo/args.hpp"

namespace zentrivo::cli {

// Flat-surface refusals, raised after the mode line was logged.
inline constexpr std::string_view kLocalWithPrFlags =
    "--local reviews a diff, not a PR — drop --provider/--repo/--pr (or drop --local to review "
    "the PR)";
inline constexpr std::string_view kIntentWithoutLocal =
    "--intent/--intent-file describe a local change — a PR's intent is its description, which "
    "the reviewer already reads (PR_BODY)";
inline constexpr std::string_view kPrModeNeedsFlags =
    "PR mode needs --provider, --repo and --pr; for a diff with no PR use --local (see --help)";

void run_cli(Args args);

}  // namespace zentrivo::cli
