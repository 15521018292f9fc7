// The skeptical second pass: shows the merged findings to the model once more,
// as a second reviewer told to drop false positives and give honest confidence.
// First step of review::finish_review; best effort, so any failure is a warning
// and the proposed findings stand.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "llm/contract.hpp"
#include "providers/types.hpp"
#include "review/backend.hpp"

namespace zentrivo::review {

// The system text of the critique call.
extern const std::string_view CRITIQUE_SYSTEM_PROMPT;

// The user text: repository, pull request, the diff cut to MAX_DIFF_CHARS
// characters, and the findings as an indented JSON array.
std::string critique_user_text(const Config& config, const PrMeta& meta, std::string_view diff_text,
                               const std::vector<llm::Finding>& findings);

// The kept findings (with their quote and sample count restored from the
// proposed finding they came from), or `findings` unchanged when the pass is
// off, has nothing to judge, or fails. Never throws.
std::vector<llm::Finding> self_critique(const Config& config, Backend& backend, const PrMeta& meta,
                                        std::string_view diff_text,
                                        const std::vector<llm::Finding>& findings);

// The proposed finding a kept one came from: the only one with the same file and
// line, else the only one with the same file; null when neither is unique.
const llm::Finding* find_original_finding(const llm::Finding& kept,
                                          const std::vector<llm::Finding>& proposed);

}  // namespace zentrivo::review
