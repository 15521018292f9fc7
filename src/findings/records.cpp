#include "findings/records.hpp"

#include <fmt/format.h>

#include <limits>
#include <set>

#include "core/json_reader.hpp"

namespace zentrivo::findings {

using json::JsonReader;
using json::Ordered;
using json::Sorted;

namespace {

// Records name each key once; a second occurrence would silently win otherwise.
void note_key(JsonReader& r, std::set<std::string>& seen, const std::string& key) {
  if (!seen.insert(key).second) r.fail_data(fmt::format("duplicate field `{}`", key));
}

Ordered optional_text(const std::optional<std::string>& v) {
  return v ? Ordered(*v) : Ordered(nullptr);
}

ExplanationVerdict read_verdict(JsonReader& r) {
  Ordered v = r.read_value();
  if (!v.is_string()) {
    r.fail_data(
        fmt::format("invalid type: {}, expected enum ExplanationVerdict", json::describe_value(v)));
  }
  const auto& s = v.get_ref<const std::string&>();
  for (auto verdict : {ExplanationVerdict::Holds, ExplanationVerdict::DoesNotHold,
                       ExplanationVerdict::Inconclusive}) {
    if (s == verdict_name(verdict)) return verdict;
  }
  r.fail_data(fmt::format(
      "unknown variant `{}`, expected one of `holds`, `doesNotHold`, `inconclusive`", s));
}

// ---- schema pieces ---------------------------------------------------------------

Sorted text_schema() {
  return {{"type", "string"}};
}
Sorted nullable_text_schema() {
  return {{"type", {"string", "null"}}};
}
Sorted u64_schema(bool nullable) {
  Sorted type = nullable ? Sorted{"integer", "null"} : Sorted("integer");
  return {{"type", std::move(type)}, {"format", "uint64"}, {"minimum", 0}};
}
Sorted described(Sorted schema, const char* description) {
  schema["description"] = description;
  return schema;
}
Sorted object_schema(const char* description, Sorted properties, Sorted required) {
  return {{"description", description},
          {"type", "object"},
          {"properties", std::move(properties)},
          {"required", std::move(required)}};
}
// One string constant of an enumeration, with what it means.
Sorted enum_value(const char* value, const char* description) {
  return {{"type", "string"}, {"const", value}, {"description", description}};
}
Sorted enum_schema(const char* description, Sorted values) {
  return {{"description", description}, {"oneOf", std::move(values)}};
}

Sorted finding_state_schema() {
  return enum_schema(
      "Where a finding is in its lifecycle.",
      {enum_value("active",
                  "Posted by this bot, carrying a fingerprint, and not resolved. The set an\n"
                  "agent should act on."),
       enum_value("resolved",
                  "The thread was resolved \xE2\x80\x94 either by a human, or by a later review "
                  "round\nthat stopped flagging it once the code had moved."),
       enum_value("unparseable",
                  "Carries the bot marker but no fingerprint: a comment from before\n"
                  "fingerprints existed, or one whose marker was edited. It cannot be matched\n"
                  "to a finding, so it is reported separately rather than counted as open.")});
}

Sorted outstanding_finding_schema() {
  return object_schema(
      "One finding as it currently exists on the pull request.",
      {{"fingerprint",
        described(nullable_text_schema(),
                  "The reconciliation fingerprint \xE2\x80\x94 stable across rewordings of the "
                  "same\nfinding, and the identity to pass back to `resolve-findings`.\n\n"
                  "`None` only for [`FindingState::Unparseable`].")},
       {"commentId",
        described(text_schema(),
                  "The provider's id for the comment, for a caller that wants to link to it.")},
       {"threadId",
        described(nullable_text_schema(), "The provider's thread id, where it has threads.")},
       {"path", text_schema()},
       {"line", described(u64_schema(true),
                          "The line the provider currently tracks this thread at \xE2\x80\x94 "
                          "which is not\nnecessarily the line it was posted on, since a provider "
                          "moves a thread as\nthe file is edited beneath it.")},
       {"body", described(text_schema(), "The comment body as posted, rendered markdown and all.")},
       {"state", json::schema_ref("FindingState")},
       {"originalCommit",
        described(nullable_text_schema(),
                  "The commit this finding was first written against.\n\n"
                  "The revision question. A finding found on an old commit may already be\n"
                  "fixed, and an agent that assumes otherwise edits code to fix something\n"
                  "that is not there. Compare it against `head_sha` before acting \xE2\x80\x94 "
                  "see\n[`FindingsOutput::revision_warning`].")}},
      {"commentId", "path", "body", "state"});
}

Sorted findings_list_schema(const char* description) {
  return {{"type", "array"},
          {"items", json::schema_ref("OutstandingFinding")},
          {"description", description}};
}

// One variant of the tagged union: its members, then the tag, required last.
Sorted tagged_variant(const char* tag, const char* description, Sorted properties,
                      Sorted required) {
  properties["status"] = {{"type", "string"}, {"const", tag}};
  required.push_back("status");
  return object_schema(description, std::move(properties), std::move(required));
}

Sorted findings_outcome_schema() {
  return {
      {"description", "Whether the provider could answer at all."},
      {"oneOf",
       {tagged_variant(
            "listed", "The provider tracks finding lifecycle and this is what it holds.",
            {{"active",
              findings_list_schema("Open findings \xE2\x80\x94 the ones worth acting on.")},
             {"resolved",
              findings_list_schema(
                  "Findings the provider considers closed. Returned rather than dropped\n"
                  "so a caller can tell \"resolved\" from \"never existed\".")},
             {"unparseable", findings_list_schema(
                                 "Bot comments that carry no fingerprint and cannot be matched.")}},
            {"active", "resolved", "unparseable"}),
        tagged_variant("unsupported",
                       "This provider cannot answer the question, and why.\n\n"
                       "Explicit rather than an empty `active` list. \"No open findings\" is a\n"
                       "conclusion an agent acts on, and it must never be produced by a provider\n"
                       "that simply was not asked.",
                       {{"reason", text_schema()}}, {"reason"})}},
  };
}

Sorted handoff_action_schema() {
  return enum_schema(
      "What a caller should do with one selected finding.\n\n"
      "These are **handoff states, not actions**. Zentrivo does not edit code, does\n"
      "not resolve provider threads, and does not claim anything has been fixed. The\n"
      "host agent owns every edit; this only says what kind of problem it is looking\n"
      "at, so it can tell \"go read this and decide\" from \"this needs a human\".",
      {enum_value("investigate",
                  "Open, on the current head, with source context attached. Investigate it."),
       enum_value("reverifyAgainstHead",
                  "Open, but written against an earlier commit. The code may already have\n"
                  "changed; re-read before acting."),
       enum_value("alreadyResolved", "The provider already considers this closed. Nothing to do."),
       enum_value("notFound", "Asked for by identity, and no finding on the PR has that identity."),
       enum_value("needsHumanJudgement",
                  "Carries the bot marker but no fingerprint, so it cannot be tied to a\n"
                  "finding. A person should look at it.")});
}

Sorted finding_handoff_schema() {
  return object_schema(
      "One finding, packaged for a coding agent to act on.",
      {{"requested",
        described(text_schema(),
                  "The identity that was asked for \xE2\x80\x94 echoed back so a caller can match "
                  "up a\nrequest that produced [`HandoffAction::NotFound`].")},
       {"action", json::schema_ref("HandoffAction")},
       {"finding",
        {{"anyOf", {json::schema_ref("OutstandingFinding"), {{"type", "null"}}}},
         {"description", "Absent only for [`HandoffAction::NotFound`]."}}},
       {"rationale",
        described(text_schema(), "Why this action, in one sentence a caller can show a user.")}},
      {"requested", "action", "rationale"});
}

}  // namespace

ExplainInput ExplainInput::deserialize(std::string_view text) {
  JsonReader r(text);
  ExplainInput in;
  r.begin_object("struct ExplainInput");
  bool has_file = false, has_body = false;
  std::set<std::string> seen;
  std::string key;
  while (r.next_key(key)) {
    if (key == "file") {
      note_key(r, seen, key);
      in.file = r.read_string();
      has_file = true;
    } else if (key == "line") {
      note_key(r, seen, key);
      in.line = r.read_optional_u64(std::numeric_limits<uint64_t>::max(), "u64");
    } else if (key == "body") {
      note_key(r, seen, key);
      in.body = r.read_string();
      has_body = true;
    } else if (key == "severity") {
      note_key(r, seen, key);
      in.severity = r.read_optional_string();
    } else if (key == "originalCommit") {
      note_key(r, seen, key);
      in.original_commit = r.read_optional_string();
    } else {
      r.skip_value();
    }
  }
  if (!has_file) r.fail_data("missing field `file`");
  if (!has_body) r.fail_data("missing field `body`");
  r.finish();
  return in;
}

ExplainInput ExplainInput::from_value(const Sorted& value) {
  return deserialize(json::compact(value));
}

Ordered ExplainInput::serialize() const {
  Ordered o = Ordered::object();
  o["file"] = file;
  o["line"] = line ? Ordered(*line) : Ordered(nullptr);
  o["body"] = body;
  o["severity"] = optional_text(severity);
  o["originalCommit"] = optional_text(original_commit);
  return o;
}

std::string_view verdict_name(ExplanationVerdict v) {
  switch (v) {
    case ExplanationVerdict::Holds:
      return "holds";
    case ExplanationVerdict::DoesNotHold:
      return "doesNotHold";
    case ExplanationVerdict::Inconclusive:
      break;
  }
  return "inconclusive";
}

Ordered Explanation::serialize() const {
  Ordered o = Ordered::object();
  o["claim"] = claim;
  o["evidence"] = evidence;
  o["affectedBehavior"] = affected_behavior;
  o["uncertainty"] = uncertainty;
  o["suggestedVerification"] = suggested_verification;
  o["verdict"] = std::string(verdict_name(verdict));
  return o;
}

Explanation read_raw_explanation(std::string_view text) {
  JsonReader r(text);
  Explanation e;
  r.begin_object("struct Raw");
  bool has_claim = false, has_evidence = false, has_verdict = false;
  std::set<std::string> seen;
  std::string key;
  while (r.next_key(key)) {
    std::string* slot = key == "claim"                   ? &e.claim
                        : key == "evidence"              ? &e.evidence
                        : key == "affectedBehavior"      ? &e.affected_behavior
                        : key == "uncertainty"           ? &e.uncertainty
                        : key == "suggestedVerification" ? &e.suggested_verification
                                                         : nullptr;
    if (slot) {
      note_key(r, seen, key);
      *slot = r.read_string();
      has_claim |= key == "claim";
      has_evidence |= key == "evidence";
    } else if (key == "verdict") {
      note_key(r, seen, key);
      e.verdict = read_verdict(r);
      has_verdict = true;
    } else {
      r.skip_value();
    }
  }
  if (!has_claim) r.fail_data("missing field `claim`");
  if (!has_evidence) r.fail_data("missing field `evidence`");
  if (!has_verdict) r.fail_data("missing field `verdict`");
  r.finish();
  return e;
}

Ordered ExplainOutput::serialize() const {
  Ordered o = Ordered::object();
  o["finding"] = finding.serialize();
  o["explanation"] = explanation.serialize();
  o["revisionWarning"] = optional_text(revision_warning);
  return o;
}

// ---- listing and hand-off ------------------------------------------------------------

std::string_view state_name(FindingState s) {
  switch (s) {
    case FindingState::Active:
      return "active";
    case FindingState::Resolved:
      return "resolved";
    case FindingState::Unparseable:
      break;
  }
  return "unparseable";
}

namespace {

// The compact writer of the listing records: keys are fixed ASCII, texts go
// through the same escaping as every other JSON this program writes.
void put_text(std::string& out, std::string_view v) {
  json::append_string(out, {v});
}
void put_optional_text(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    put_text(out, *v);
  } else {
    out += "null";
  }
}
void put_optional_u64(std::string& out, const std::optional<uint64_t>& v) {
  out += v ? std::to_string(*v) : std::string("null");
}

size_t size_hint(const OutstandingFinding& f) {
  return 200 + f.body.size() + f.path.size();
}

void put_findings(std::string& out, const std::vector<OutstandingFinding>& findings) {
  out += '[';
  for (size_t i = 0; i < findings.size(); ++i) {
    if (i) out += ',';
    findings[i].write_json(out);
  }
  out += ']';
}

struct OutcomeWriter {
  std::string& out;
  void operator()(const ListedFindings& l) const {
    out += R"({"status":"listed","active":)";
    put_findings(out, l.active);
    out += R"(,"resolved":)";
    put_findings(out, l.resolved);
    out += R"(,"unparseable":)";
    put_findings(out, l.unparseable);
    out += '}';
  }
  void operator()(const UnsupportedHost& u) const {
    out += R"({"status":"unsupported","reason":)";
    put_text(out, u.reason);
    out += '}';
  }
};

// provider, repo, pr and headSha, after the opening brace.
void put_pull_request(std::string& out, const std::string& provider, const std::string& repo,
                      uint64_t pr, const std::optional<std::string>& head_sha) {
  out += R"({"provider":)";
  put_text(out, provider);
  out += R"(,"repo":)";
  put_text(out, repo);
  out += R"(,"pr":)";
  out += std::to_string(pr);
  out += R"(,"headSha":)";
  put_optional_text(out, head_sha);
}

}  // namespace

void OutstandingFinding::write_json(std::string& out) const {
  out += R"({"fingerprint":)";
  put_optional_text(out, fingerprint);
  out += R"(,"commentId":)";
  put_text(out, comment_id);
  out += R"(,"threadId":)";
  put_optional_text(out, thread_id);
  out += R"(,"path":)";
  put_text(out, path);
  out += R"(,"line":)";
  put_optional_u64(out, line);
  out += R"(,"body":)";
  put_text(out, body);
  out += R"(,"state":")";
  out += state_name(state);
  out += R"(","originalCommit":)";
  put_optional_text(out, original_commit);
  out += '}';
}

std::string FindingsOutput::to_json() const {
  size_t hint = 400;
  if (const auto* l = std::get_if<ListedFindings>(&outcome)) {
    for (const auto* list : {&l->active, &l->resolved, &l->unparseable})
      for (const auto& f : *list) hint += size_hint(f);
  }
  std::string out;
  out.reserve(hint);
  put_pull_request(out, provider, repo, pr, head_sha);
  out += R"(,"outcome":)";
  std::visit(OutcomeWriter{out}, outcome);
  out += R"(,"revisionWarning":)";
  put_optional_text(out, revision_warning);
  out += '}';
  return out;
}

std::string_view action_name(HandoffAction a) {
  switch (a) {
    case HandoffAction::Investigate:
      return "investigate";
    case HandoffAction::ReverifyAgainstHead:
      return "reverifyAgainstHead";
    case HandoffAction::AlreadyResolved:
      return "alreadyResolved";
    case HandoffAction::NotFound:
      return "notFound";
    case HandoffAction::NeedsHumanJudgement:
      break;
  }
  return "needsHumanJudgement";
}

void FindingHandoff::write_json(std::string& out) const {
  out += R"({"requested":)";
  put_text(out, requested);
  out += R"(,"action":")";
  out += action_name(action);
  out += R"(","finding":)";
  if (finding) {
    finding->write_json(out);
  } else {
    out += "null";
  }
  out += R"(,"rationale":)";
  put_text(out, rationale);
  out += '}';
}

std::string ResolveOutput::to_json() const {
  size_t hint = 800;
  for (const auto& h : handoffs) hint += 300 + (h.finding ? size_hint(*h.finding) : 0);
  std::string out;
  out.reserve(hint);
  put_pull_request(out, provider, repo, pr, head_sha);
  out += R"(,"handoffs":[)";
  for (size_t i = 0; i < handoffs.size(); ++i) {
    if (i) out += ',';
    handoffs[i].write_json(out);
  }
  out += ']';
  if (unsupported) {
    out += R"(,"unsupported":)";
    put_text(out, *unsupported);
  }
  out += R"(,"disclaimer":)";
  put_text(out, disclaimer);
  out += '}';
  return out;
}

// ---- JSON Schema documents --------------------------------------------------------------

namespace {

// provider, repo, pr and headSha: the pull request both lifecycle outputs name.
Sorted pull_request_properties(const char* head_description) {
  Sorted head = nullable_text_schema();
  if (head_description) head["description"] = head_description;
  return {{"provider", text_schema()},
          {"repo", text_schema()},
          {"pr", u64_schema(false)},
          {"headSha", std::move(head)}};
}

}  // namespace

Sorted findings_output_root_schema() {
  Sorted properties =
      pull_request_properties("The PR's head as of this call, when the provider reported one.");
  properties["outcome"] = json::schema_ref("FindingsOutcome");
  properties["revisionWarning"] =
      described(nullable_text_schema(),
                "Present when at least one active finding was written against a commit\n"
                "other than the current head.");
  Sorted schema = object_schema("The findings currently on one pull request.",
                                std::move(properties), {"provider", "repo", "pr", "outcome"});
  Sorted defs = {{"FindingsOutcome", findings_outcome_schema()},
                 {"OutstandingFinding", outstanding_finding_schema()},
                 {"FindingState", finding_state_schema()}};
  return json::root_schema("FindingsOutput", std::move(schema), std::move(defs));
}

Sorted resolve_output_root_schema() {
  Sorted properties = pull_request_properties(nullptr);
  properties["handoffs"] = {{"type", "array"}, {"items", json::schema_ref("FindingHandoff")}};
  properties["unsupported"] = described(
      nullable_text_schema(),
      "Set when the provider cannot track findings at all, with the reason.\n\n"
      "When this is present `handoffs` is empty, and that emptiness means\n"
      "**unknown**, not \"nothing to do\". Reported the same way `get-findings`\n"
      "reports it, rather than as an error \xE2\x80\x94 bailing here would have reintroduced\n"
      "as a crash exactly the ambiguity that design avoids, and a caller working\n"
      "through a list of PRs would see one provider's limitation as a failed run.");
  properties["disclaimer"] =
      described(text_schema(),
                "Stated in the payload, not left to the caller's memory.\n\n"
                "This operation is named `resolve-findings` and it resolves nothing. An\n"
                "agent reading a field called \"resolve\" will assume something was done\n"
                "unless told otherwise, so it is told otherwise, in the data.");
  Sorted schema =
      object_schema("A bundle of findings handed over for investigation.", std::move(properties),
                    {"provider", "repo", "pr", "handoffs", "disclaimer"});
  Sorted defs = {{"FindingHandoff", finding_handoff_schema()},
                 {"HandoffAction", handoff_action_schema()},
                 {"OutstandingFinding", outstanding_finding_schema()},
                 {"FindingState", finding_state_schema()}};
  return json::root_schema("ResolveOutput", std::move(schema), std::move(defs));
}

Sorted explain_output_root_schema() {
  const Sorted str = text_schema();
  const Sorted nullable_str = nullable_text_schema();
  Sorted input = {
      {"description",
       "The finding to explain. Deliberately not [`OutstandingFinding`]: a caller may\n"
       "be explaining a finding it just received from a review and never posted."},
      {"type", "object"},
      {"properties",
       {{"file", str},
        {"line", u64_schema(true)},
        {"body", described(str, "What the reviewer said.")},
        {"severity", nullable_str},
        {"originalCommit",
         described(nullable_str, "The commit the finding was written against, when known.")}}},
      {"required", {"file", "body"}},
  };
  Sorted explanation = {
      {"description", "A structured explanation of one finding, checked against real code."},
      {"type", "object"},
      {"properties",
       {{"claim", described(str, "What the finding asserts, restated plainly.")},
        {"evidence", described(str,
                               "What in the code supports or contradicts it \xE2\x80\x94 file, "
                               "line, and what is\nactually there.")},
        {"affectedBehavior",
         described(str,
                   "What goes wrong if the claim holds, in terms of behaviour rather than\n"
                   "style. Empty when the explanation concludes the claim does not hold.")},
        {"uncertainty",
         described(str,
                   "What the explanation could not settle. Never empty by convention: a\n"
                   "second-hand reading of a diff always leaves something open, and an\n"
                   "explanation that admits nothing is one nobody should trust.")},
        {"suggestedVerification",
         described(str,
                   "How a person could confirm or refute this \xE2\x80\x94 a test to write, a "
                   "command to\nrun, a line to read.")},
        {"verdict", described(json::schema_ref("ExplanationVerdict"),
                              "Whether the investigation found the finding to hold.")}}},
      {"required",
       {"claim", "evidence", "affectedBehavior", "uncertainty", "suggestedVerification",
        "verdict"}},
  };
  Sorted verdict = {
      {"description", "What the investigation concluded."},
      {"oneOf",
       {enum_value("holds", "The code supports the finding."),
        enum_value("doesNotHold", "The code contradicts it \xE2\x80\x94 a false positive."),
        enum_value("inconclusive",
                   "Not enough was readable to say. An honest answer, and the one a reviewer\n"
                   "under pressure to look decisive will skip.")}},
  };
  Sorted schema = {
      {"description", "One finding explained against a local checkout."},
      {"type", "object"},
      {"properties",
       {{"finding", described(json::schema_ref("ExplainInput"), "The finding as given.")},
        {"explanation", json::schema_ref("Explanation")},
        {"revisionWarning",
         described(nullable_str,
                   "Set when the finding names a revision that is not the one that was read.\n\n"
                   "The explanation is still returned \xE2\x80\x94 a mismatched revision usually "
                   "still\nexplains the finding usefully \xE2\x80\x94 but the caller is told the "
                   "line numbers\nmay not line up, rather than being left to assume they do.")}}},
      {"required", {"finding", "explanation"}},
  };
  Sorted defs = {{"ExplainInput", std::move(input)},
                 {"Explanation", std::move(explanation)},
                 {"ExplanationVerdict", std::move(verdict)}};
  return json::root_schema("ExplainOutput", std::move(schema), std::move(defs));
}

}  // namespace zentrivo::findings
