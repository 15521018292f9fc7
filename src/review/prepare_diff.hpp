// Diff preparation, run once per review by both review pipelines before the diff
// reaches the model: the settings' glob filters, deterministic hygiene findings,
// packing to the character budget (diff/filter and diff/pack do the work), and the
// omission note.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "diff/diff.hpp"
#include "llm/contract.hpp"

namespace zentrivo::review {

struct PreparedDiff {
  std::string text;  // what the model is shown; blank means nothing reviewable
  std::vector<llm::Finding> hygiene_findings;
  std::optional<std::string> note;  // omission sentences for the model
  bool truncated = false;           // packing dropped a file with a path
};

// Filters, makes hygiene findings from the raw diff, and packs to MAX_DIFF_CHARS.
// Never fails; logs skipped and omitted files at INFO.
PreparedDiff prepare_diff(const Config& config, std::string_view raw_diff);
// The same, taking the diff over: when it is shown whole (nothing filtered, within
// the budget) it becomes `text` without a copy; otherwise it is freed on return, so
// a large diff is not held beside the review of its packed text.
PreparedDiff prepare_owned_diff(const Config& config, std::string raw_diff);
// The same with the diff's sections (split_spans of `raw_diff`) from a caller that
// split it already, so a large diff is walked once.
PreparedDiff prepare_owned_diff(const Config& config, std::string raw_diff,
                                std::vector<diff::SectionSpan> sections);

std::optional<std::string> diff_omission_notes(const std::vector<std::string>& skipped,
                                               const std::vector<std::string>& omitted);
// Up to ten names joined by ", ", then ", and {} more".
std::string list_with_more(const std::vector<std::string>& names, size_t count);

}  // namespace zentrivo::review
