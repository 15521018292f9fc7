// Repeated review samples and their merge: asks the backend for REVIEW_SAMPLES
// independent reviews of one request, one after another, and unions their
// findings (same file, lines within a tolerance). Called by both review pipelines
// before review::finish_review.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "llm/contract.hpp"
#include "review/backend.hpp"
#include "review/request.hpp"

namespace zentrivo::review {

struct SampledReview {
  // Summary and recommendation of the first sample; the merged findings.
  llm::Review review;
  std::string model;                // as the first sample reported it
  std::optional<llm::Usage> usage;  // all successful samples together
  // Entry k-1: merged findings reported by exactly k samples (before the
  // agreement filter). Empty when only one sample was asked for.
  std::vector<uint64_t> sample_agreement;
  uint64_t samples = 1;       // samples that succeeded
  uint64_t sample_total = 0;  // findings of all successful samples, before the merge
};

// The first sample's failure is the review's failure; a later one is logged and
// skipped. `backend` is borrowed for the call.
SampledReview run_review_samples(Backend& backend, const Config& config,
                                 const ReviewRequest& request);

struct MergedFindings {
  std::vector<llm::Finding> findings;
  std::vector<uint64_t> agreement;  // one counter per input list
};

// Unions the lists in order: a finding joins the first kept entry of the same
// file whose line is within `tolerance` (or both lines absent) that this list has
// not matched yet; the more confident (then more severe) finding stands for the
// entry. Entries matched by fewer than `min_agreement` lists are dropped.
MergedFindings merge_review_samples(const std::vector<std::vector<llm::Finding>>& lists,
                                    uint64_t tolerance, uint64_t min_agreement);

}  // namespace zentrivo::review
