// Prompt texts of a review: the description and stated-intent sections, which carry
// text written by a pull request's author or a requester between fresh random fence
// markers, and the injected rules appended to the review system prompt. Called by
// both review pipelines and by get-rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "providers/types.hpp"

namespace zentrivo::review {

// An untrusted text cleaned of the fence word and cut to its character cap.
struct UntrustedText {
  std::string text;          // at most the cap's characters
  uint64_t total_chars = 0;  // characters before the cut
  bool truncated = false;
};

// "UNTRUSTED_PR_TEXT_" and 16 lowercase hex digits of a fresh random value.
std::string new_fence_marker();

// Trims, replaces every fence word by "[marker removed]" and cuts to `max_chars`
// characters; absent when the trimmed text is empty.
std::optional<UntrustedText> strip_fence_marker(std::string_view raw, uint64_t max_chars);

// The fenced description section; absent with PR_BODY off or no description left.
std::optional<std::string> pr_description_section(const Config& config, const PrMeta& meta);
// The fenced stated-intent section; absent when the intent is blank.
std::optional<std::string> stated_intent_section(const Config& config, std::string_view intent);

// Calibration text, then the suggestion rules (SUGGESTIONS on), then the extra
// system prompt (when set), each after a line feed. Never empty.
std::string injected_rules(const Config& config);

}  // namespace zentrivo::review
