// The records that the finding-lifecycle operations exchange with their callers:
// the bot's findings on a pull request and their hand-off to a coding agent, the
// finding given for an explanation, the explanation read from the model's answer,
// and the results printed by the command line and returned by the MCP server, with
// their strict JSON readers and writers (their JSON Schemas: schema.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace zentrivo::findings {

// The finding to explain, as a caller gives it.
struct ExplainInput {
  std::string file;
  std::optional<uint64_t> line;
  std::string body;
  std::optional<std::string> severity;
  std::optional<std::string> original_commit;

  // One JSON object (or an array of the five values in field order), nothing but
  // white space around it; throws json::JsonError. An object without "file" may
  // name the file "path", as a finding listed by get-findings does.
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

// ---- listing and hand-off ------------------------------------------------------------

enum class FindingState { Active, Resolved, Unparseable };
std::string_view state_name(FindingState s);

// One finding as it currently exists on the pull request: one of the bot's own
// review threads. All eight keys are always written.
struct OutstandingFinding {
  std::optional<std::string> fingerprint;  // absent exactly for Unparseable
  std::string comment_id;                  // decimal
  std::optional<std::string> thread_id;
  std::string path;
  std::optional<uint64_t> line;
  std::string body;
  FindingState state = FindingState::Active;
  std::optional<std::string> original_commit;

  // Appends the compact JSON object.
  void write_json(std::string& out) const;
};

// The host tracks findings: each list in the host's order.
struct ListedFindings {
  std::vector<OutstandingFinding> active;
  std::vector<OutstandingFinding> resolved;
  std::vector<OutstandingFinding> unparseable;
};
// The host cannot track findings, and why.
struct UnsupportedHost {
  std::string reason;
};
// JSON: {"status":"listed",...} or {"status":"unsupported","reason":...}.
using FindingsOutcome = std::variant<ListedFindings, UnsupportedHost>;

struct FindingsOutput {
  std::string provider;
  std::string repo;
  uint64_t pr = 0;
  std::optional<std::string> head_sha;
  FindingsOutcome outcome;
  std::optional<std::string> revision_warning;

  // Compact JSON, written directly: a listing can hold thousands of findings.
  std::string to_json() const;
};

enum class HandoffAction {
  Investigate,
  ReverifyAgainstHead,
  AlreadyResolved,
  NotFound,
  NeedsHumanJudgement
};
std::string_view action_name(HandoffAction a);

struct FindingHandoff {
  std::string requested;
  HandoffAction action = HandoffAction::NotFound;
  std::optional<OutstandingFinding> finding;  // absent exactly for NotFound
  std::string rationale;

  void write_json(std::string& out) const;
};

struct ResolveOutput {
  std::string provider;
  std::string repo;
  uint64_t pr = 0;
  std::optional<std::string> head_sha;
  std::vector<FindingHandoff> handoffs;
  std::optional<std::string> unsupported;  // the key is left out when absent
  std::string disclaimer;

  // Compact JSON, written directly like FindingsOutput's.
  std::string to_json() const;
};

}  // namespace zentrivo::findings
