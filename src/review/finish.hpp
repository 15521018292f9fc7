// The deterministic end of every review: the skeptical second pass, then the
// confidence floor, hygiene findings, CI-claim demotion, same-claim collapse,
// ordering, recommendation floor, cap, anchoring, inline comment bodies and the
// summary comment. Called once by each review pipeline after the samples merged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "llm/contract.hpp"
#include "providers/types.hpp"
#include "review/backend.hpp"
#include "review/output.hpp"
#include "review/render.hpp"
#include "review/run_log.hpp"
#include "review/samples.hpp"

namespace zentrivo::review {

struct FinishedReview {
  // Final findings in final order, their lines as the quote resolution left them.
  std::vector<llm::Finding> findings;
  std::string recommendation;  // floored over all findings, before the cap
  // The summary comment's parts, no section appended yet; rendered (to its host's
  // limit) when the output is filled.
  SummaryParts summary;
  std::vector<InlineComment> comments;  // one per anchored finding, in finding order
  // Every counter from `model_raw` on; the caller fills the three sample counters.
  ReviewFunnel funnel;
  // Per final finding: the line of its inline comment (the last of a range),
  // absent when it went to the summary list.
  std::vector<std::optional<uint64_t>> anchored_lines;
  // Per final finding: its line as the model typed it, before quote resolution.
  std::vector<std::optional<uint64_t>> typed_lines;
};

// `host` is what the comments' host shows (a local review passes its own record).
// `meta` supplies the repository, number and CI lines (a local review passes its
// own identity). `diff_text` is the packed diff the samples reviewed. Never throws;
// a failed critique is a warning.
FinishedReview finish_review(std::vector<llm::Finding> hygiene_findings, const Config& config,
                             Backend& backend, const HostCapabilities& host, const PrMeta& meta,
                             std::string_view diff_text, const llm::Review& review);

// The model's and the finishing's part of a review's output: model, recommendation,
// findings, inline comments, summary (rendered in at most `summary_chars`
// characters when given) and usage. Moves out of `finished`.
void fill_review_output(RunReviewOutput& out, const SampledReview& sampled,
                        FinishedReview& finished, std::optional<size_t> summary_chars);

}  // namespace zentrivo::review
