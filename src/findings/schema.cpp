/*
 * Composes the schema documents by hand from small helper functions, bottom up: text, number and
 * enumeration pieces become record schemas, and three public functions join those into whole
 * documents. Records that are named elsewhere are referred to through json::schema_ref, and each
 * public function passes json::root_schema a table of definitions under the same names. The code
 * keeps no state, so each call builds its document afresh. Nothing ties these literals to the
 * structs in records.hpp at compile time, so a key, an enumerator or an optional field changed
 * there has to be changed here too.
 */
#include "findings/schema.hpp"

namespace zentrivo::findings {

using json::Sorted;

namespace {

// ---- pieces ---------------------------------------------------------------

Sorted text_schema() {
  return {{"type", "string"}};
}
// A list of types accepts either one, so both "abc" and null pass. Whether the key may also be
// missing is decided separately, by the "required" list of the object that holds it.
Sorted nullable_text_schema() {
  return {{"type", {"string", "null"}}};
}
// Describes a uint64_t, or an optional one when nullable is set. "minimum" applies to numbers
// alone, so it does not disturb the null case: with nullable set, 7 and null pass and -1 fails.
// "format" names the width for type generators; no "maximum" is stated.
Sorted u64_schema(bool nullable) {
  Sorted type = nullable ? Sorted{"integer", "null"} : Sorted("integer");
  return {{"type", std::move(type)}, {"format", "uint64"}, {"minimum", 0}};
}
// Takes the schema by value, so the description lands on the copy and a shared piece passed in by
// a caller stays as it was. A description already present is replaced. It is also used on
// references, where the text sits beside what json::schema_ref returned and describes this one use
// rather than the shared record.
Sorted described(Sorted schema, const char* description) {
  schema["description"] = description;
  return schema;
}
// A property missing from the required list is optional, which is how fields that may be absent
// are expressed. "additionalProperties" is not set, so an object with further keys still
// validates.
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
// "oneOf" demands that exactly one entry matches. That holds as long as the constants differ from
// each other; the same constant listed twice would make that very value invalid. Listing entries
// instead of a plain "enum" array gives every value its own description.
Sorted enum_schema(const char* description, Sorted values) {
  return {{"description", description}, {"oneOf", std::move(values)}};
}

// One entry for each enumerator of FindingState. The words are literals, not taken from
// state_name, so a new state needs an entry here as well, or output that carries it would fail
// validation.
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

// The four required keys are the ones whose struct fields are not optional. The other four accept
// null and are not required, so a reader generated from this schema must cope with both null and a
// missing key, although the record's own description says that all eight are written.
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

// The three lists of a listing share one element type and differ in their description alone, which
// is why the text is the parameter.
Sorted findings_list_schema(const char* description) {
  return {{"type", "array"},
          {"items", json::schema_ref("OutstandingFinding")},
          {"description", description}};
}

// One variant of the tagged union: its members, then the tag, required last.
Sorted tagged_variant(const char* tag, const char* description, Sorted properties,
                      Sorted required) {
  // Both arguments were taken by value and are extended here. The differing constants keep the
  // variants apart under "oneOf": an object whose status is "listed" cannot match the
  // "unsupported" variant. For "unsupported", the required list ["reason"] becomes ["reason",
  // "status"]. The list must arrive as an array for the append to work.
  properties["status"] = {{"type", "string"}, {"const", tag}};
  required.push_back("status");
  return object_schema(description, std::move(properties), std::move(required));
}

// Mirrors the FindingsOutcome variant, with one alternative per struct. All three lists are
// required in the "listed" form, so a pull request without findings is written with empty arrays
// and stays distinct from a host that gave no answer.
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

// One entry for each enumerator of HandoffAction, under the same rule as the finding states: the
// words are repeated here by hand and have to stay in step with the enum.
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

// The finding is a reference or null, which takes "anyOf" because a "type" list can name basic
// types but not a referenced record. The key is also left out of the required list, so a NotFound
// hand-off validates with null or without the key.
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

// provider, repo, pr and headSha: the pull request both lifecycle outputs name.
Sorted pull_request_properties(const char* head_description) {
  // A null head_description leaves the property without a description, and the test keeps a null
  // pointer from being used as text. The resolve output passes nullptr, the findings output a
  // sentence. Neither caller lists headSha as required, while provider, repo and pr are required
  // in both.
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
  // The table has to hold every name reachable from the root, not just those it uses directly: the
  // outcome refers to OutstandingFinding, which in turn refers to FindingState. A name left out
  // would leave a reference that cannot be resolved.
  Sorted defs = {{"FindingsOutcome", findings_outcome_schema()},
                 {"OutstandingFinding", outstanding_finding_schema()},
                 {"FindingState", finding_state_schema()}};
  return json::root_schema("FindingsOutput", std::move(schema), std::move(defs));
}

Sorted resolve_output_root_schema() {
  Sorted properties = pull_request_properties(nullptr);
  // This key stays required even when "unsupported" is set, so in that case it is written as an
  // empty array. A reader should look at "unsupported" first, before drawing a conclusion from the
  // empty list.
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
  // FindingHandoff brings in HandoffAction and OutstandingFinding, and the latter FindingState.
  // The last two come from the same functions as in the findings output, so both documents
  // describe a finding identically.
  Sorted defs = {{"FindingHandoff", finding_handoff_schema()},
                 {"HandoffAction", handoff_action_schema()},
                 {"OutstandingFinding", outstanding_finding_schema()},
                 {"FindingState", finding_state_schema()}};
  return json::root_schema("ResolveOutput", std::move(schema), std::move(defs));
}

// The records used by this output alone are built inside the function, while the other two
// documents draw theirs from shared helpers.
Sorted explain_output_root_schema() {
  const Sorted str = text_schema();
  const Sorted nullable_str = nullable_text_schema();
  // Describes the finding as it is written back in the output, so it lists "file" and not the
  // alternative name "path" that the input reader accepts. Line, severity and originalCommit are
  // optional in ExplainInput, hence nullable and not required.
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
  // All six fields are required and none accepts null, so a field with nothing to say is an empty
  // string. No minimum length is given: the rule that "uncertainty" is not empty is a convention
  // told in its description, and "" would still validate.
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
  // Has the same shape as enum_schema produces, with one entry for each enumerator of
  // ExplanationVerdict.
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
  // The three parts are moved into the table because they are not used again. The keys must equal
  // the names given to json::schema_ref above; ExplanationVerdict is reached through Explanation
  // rather than from the root.
  Sorted defs = {{"ExplainInput", std::move(input)},
                 {"Explanation", std::move(explanation)},
                 {"ExplanationVerdict", std::move(verdict)}};
  return json::root_schema("ExplainOutput", std::move(schema), std::move(defs));
}

}  // namespace zentrivo::findings
