// Investigating one review finding against the file it names in a local
// checkout: one model call that returns a structured explanation with a verdict.
// Called by the command line (`explain-finding`) and the MCP server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "findings/records.hpp"
#include "review/backend.hpp"

namespace zentrivo::findings {

extern const std::string_view EXPLAIN_SYSTEM_PROMPT;

// Reads the finding's file inside `repo_root`, asks the model once and reads its
// verdict. Posts nothing and changes nothing. A refused path fails with the
// refusal text as the message.
ExplainOutput explain_finding(const Config& config, review::Backend& backend,
                              std::string_view repo_root, const ExplainInput& input,
                              const std::optional<std::string>& head_sha);

// The model's reply (prose or a code fence around one JSON object allowed).
Explanation parse_explanation(std::string_view reply);

// Set when both commits are known and differ.
std::optional<std::string> explain_revision_warning(const std::optional<std::string>& original,
                                                    const std::optional<std::string>& head);

}  // namespace zentrivo::findings
