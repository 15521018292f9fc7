// The records that the finding-investigation step exchanges with its callers:
// the finding given by a caller, the explanation read from the model's answer and
// the result printed by the command line and returned by the MCP server, with
// their strict JSON readers, writers and JSON Schema document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace zentrivo::findings {

// The finding to explain, as a caller gives it.
struct ExplainInput {
  std::string file;
  std::optional<uint64_t> line;
  std::string body;
  std::optional<std::string> severity;
  std::optional<std::string> original_commit;

  // One JSON object, nothing but white space around it; throws json::JsonError.
  static ExplainInput deserialize(std::string_view text);
  // The same record from an already parsed value (the MCP tool's argument).
  static ExplainInput from_value(const json::Sorted& value);
  json::Ordered serialize() const;
};

enum class ExplanationVerdict { Holds, DoesNotHold, Inconclusive };
std::string_view verdict_name(ExplanationVerdict v);

struct Explanation {
  std::string claim;
  std::string evidence;
  std::string affected_behavior;
  std::string uncertainty;
  std::string suggested_verification;
  ExplanationVerdict verdict = ExplanationVerdict::Inconclusive;

  json::Ordered serialize() const;
};

// Reads the object the model is asked to return; throws json::JsonError.
Explanation read_raw_explanation(std::string_view text);

struct ExplainOutput {
  ExplainInput finding;
  Explanation explanation;
  std::optional<std::string> revision_warning;

  json::Ordered serialize() const;
};

// The JSON Schema document of ExplainOutput, with its nested records under "$defs".
json::Sorted explain_output_root_schema();

}  // namespace zentrivo::findings
