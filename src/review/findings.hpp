// Deterministic rules over a review's findings: severity rank and finding order,
// the CI-claim demotion, the collapse of one claim repeated over many files, and
// the recommendation floor. Used by review::finish_review, the advisory-only
// paths of both review pipelines and the whole-file review.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/contract.hpp"

namespace zentrivo::review {

using llm::Finding;

// BLOCKING 3, HIGH 2, MEDIUM 1, anything else 0, after full Unicode upper-casing
// (no trimming, so " HIGH" ranks 0).
int severity_rank(std::string_view severity);

// BLOCK 2, APPROVE WITH CHANGES 1, APPROVE 0. The three exact texts (trimmed,
// any case) are recognised first, and a text beginning "APPROVE" ranks by
// whether it asks for changes, so "APPROVE - no blockers" is not read as BLOCK;
// other free text ranks 2 when it mentions BLOCK and 1 when it mentions CHANGES.
int recommendation_strength(std::string_view recommendation);

// The model's recommendation (trimmed) unless it is weaker than what the
// findings' highest severity demands, in which case that floor's text.
std::string floor_recommendation(std::string_view model_recommendation,
                                 const std::vector<Finding>& findings);

// A finding (MEDIUM or above) that predicts a failed build or check, on a commit
// whose every CI check passed, is capped at LOW with a note. `ci_status` is the
// "- name: state" lines of the head commit; an incomplete list demotes nothing.
void demote_ci_contradictions(std::vector<Finding>& findings,
                              const std::optional<std::string>& ci_status);

// The grouping key of a finding: upper-cased severity and the first 12 words of
// its body with digits and code spans removed.
std::string claim_key(const Finding& finding);

// One observation the model repeated for three or more files, below HIGH,
// becomes one finding that names the other files. Findings sharing a key become
// adjacent, groups in order of first appearance.
std::vector<Finding> collapse_same_claim(std::vector<Finding> findings);

// Finding order: higher severity rank first, then higher confidence (absent
// counts as 0 here). A stable sort keeps equal findings in their order.
void sort_findings(std::vector<Finding>& findings);

}  // namespace zentrivo::review
