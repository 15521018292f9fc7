// The request every model sample of a review receives: what the change is, the
// prompt's parts and the inputs of an agentic run. Built once per run by the two
// review pipelines (pull request and local); read by the model backends.
#pragma once

#include <optional>
#include <string>

#include "config/config.hpp"
#include "llm/chat.hpp"
#include "providers/types.hpp"
#include "review/clone.hpp"

namespace zentrivo::review {

// Handed unchanged to every sample. The pointers borrow: the pipeline keeps the
// settings and the clone cell alive until its samples are done.
struct ReviewRequest {
  const Config* config = nullptr;  // per-repository settings (overrides applied)
  std::string repo;                // repository argument, or a local change's label
  PrMeta meta;                     // the local review fills a local identity
  std::string diff;                // the prepared (packed) diff
  std::string injected_rules;      // appended to the review system prompt
  llm::PromptSections sections;    // the prompt's optional parts
  // The host to clone from for an agentic sample; pull-request review only.
  std::optional<ProviderKind> clone_source;
  // The checkout root; local review only, when it was given one.
  std::optional<std::string> local_root;
  // Shared by all samples of a pull-request review; null in a local review.
  AgenticCloneCell* clone_cell = nullptr;
  // Whether repository tools may run on this change's code.
  bool allow_tools = false;
};

}  // namespace zentrivo::review
