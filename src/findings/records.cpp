/*
 * Reads and writes the JSON forms of the findings records. Input goes through `JsonReader`, which
 * takes an explanation as an object and a finding as an object or an array. The explanation side
 * builds ordered JSON values, while listings and hand-offs are appended straight to one string
 * that is reserved up front. Those writers share small helpers that each add a fragment, so the
 * calls must follow the order of the keys, and the braces and commas between them are part of the
 * literals.
 */
#include "findings/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "core/json_reader.hpp"

namespace zentrivo::findings {

using json::JsonReader;
using json::Ordered;
using json::Sorted;

namespace {

Ordered optional_text(const std::optional<std::string>& v) {
  return v ? Ordered(*v) : Ordered(nullptr);
}

// Accepts only the exact spelling of a verdict, so `Holds` with a capital is refused. There is no
// fallback to `inconclusive`: an unknown word is an error.
ExplanationVerdict read_verdict(JsonReader& r) {
  // The model's reply: a list or an object here is refused without being built.
  Ordered v = r.read_scalar();
  if (!v.is_string()) {
    r.fail_data(
        fmt::format("invalid type: {}, expected enum ExplanationVerdict", json::describe_value(v)));
  }
  const auto& s = v.get_ref<const std::string&>();
  // Compares with `verdict_name`, so the words read here and the words written by `serialize`
  // can't drift apart.
  for (auto verdict : {ExplanationVerdict::Holds, ExplanationVerdict::DoesNotHold,
                       ExplanationVerdict::Inconclusive}) {
    if (s == verdict_name(verdict)) return verdict;
  }
  r.fail_data(fmt::format(
      "unknown variant `{}`, expected one of `holds`, `doesNotHold`, `inconclusive`", s));
}

// The finding's keys in field order, which is also the order of its array form.
enum class InputField { File, Line, Body, Severity, OriginalCommit };
// Must stay in step with `InputField`: positions in this table are cast to that enum. `body`
// stands at index 2, which is `InputField::Body`. A name added to only one of them would send
// values to the wrong field.
constexpr std::string_view kInputFields[] = {"file", "line", "body", "severity", "originalCommit"};

// Shared by the object and array forms, so a field follows the same type rules in both.
void read_input_field(JsonReader& r, ExplainInput& in, InputField field) {
  switch (field) {
    case InputField::File:
      in.file = r.read_string();
      return;
    case InputField::Line:
      in.line = r.read_optional_u64(std::numeric_limits<uint64_t>::max(), "u64");
      return;
    case InputField::Body:
      in.body = r.read_string();
      return;
    case InputField::Severity:
      in.severity = r.read_optional_string();
      return;
    case InputField::OriginalCommit:
      in.original_commit = r.read_optional_string();
      return;
  }
}

}  // namespace

ExplainInput ExplainInput::deserialize(std::string_view text) {
  JsonReader r(text);
  ExplainInput in;
  if (r.peek() == '[') {
    // As for any record, the values in field order stand for the object; each must
    // be there, null for an absent optional one.
    r.begin_array("struct ExplainInput");
    // The index serves as both the field and the count of values read so far. For `["a.cpp", 12,
    // "text"]` the loop stops at i = 3 and reports an invalid length of 3 where 5 elements are
    // expected.
    for (size_t i = 0; i < std::size(kInputFields); ++i) {
      if (!r.next_element()) {
        r.fail_data(fmt::format("invalid length {}, expected struct ExplainInput with {} elements",
                                i, std::size(kInputFields)));
      }
      read_input_field(r, in, static_cast<InputField>(i));
    }
    // All fields are filled by now, so a sixth value is refused rather than ignored.
    if (r.next_element()) r.fail(json::JsonErrorKind::Syntax, "trailing characters");
    r.finish();
    return in;
  }
  json::Members m(r, "struct ExplainInput");
  // A finding as get-findings lists it names its file `path`.
  std::optional<std::string> path;
  std::string key;
  while (m.next(key)) {
    if (key == "path") {
      // Only a stand-in for "file": anything else there is skipped as before, and
      // a list or an object is passed over unbuilt (read_scalar), however many
      // values it holds.
      Ordered v = r.read_scalar();
      if (v.is_string()) path = v.get<std::string>();
      continue;
    }
    // The search yields a pointer into the table, and its distance from the start is the field's
    // enum value. Keys that aren't in the table are skipped, so a finding may carry extra ones
    // such as `state`.
    const auto* known = std::find(std::begin(kInputFields), std::end(kInputFields), key);
    if (known == std::end(kInputFields)) {
      m.skip();
      continue;
    }
    m.known(key);
    read_input_field(r, in, static_cast<InputField>(known - std::begin(kInputFields)));
  }
  // Decided only after the whole object has been read, because `path` may come before or after
  // `file`. When both are given `file` wins; when neither is, the error names `file`.
  if (path && !m.has("file")) {
    in.file = std::move(*path);
  } else {
    m.require("file");
  }
  m.require("body");
  r.finish();
  return in;
}

// Goes through text again so that a value already parsed is held to the same rules as raw input.
ExplainInput ExplainInput::from_value(const Sorted& value) {
  return deserialize(json::compact(value));
}

// Writes all five keys, with null for an absent optional, under the names that `deserialize` looks
// for.
Ordered ExplainInput::serialize() const {
  Ordered o = Ordered::object();
  o["file"] = file;
  o["line"] = line ? Ordered(*line) : Ordered(nullptr);
  o["body"] = body;
  o["severity"] = optional_text(severity);
  o["originalCommit"] = optional_text(original_commit);
  return o;
}

// The last enumerator leaves the switch instead of returning inside it, so the function has a
// result on every path and a value outside the enum also reads as `inconclusive`.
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

// Requires only the claim, the evidence and the verdict. The other texts stay empty when the model
// omits them, and `parse_explanation` then replaces an empty uncertainty.
Explanation read_raw_explanation(std::string_view text) {
  JsonReader r(text);
  Explanation e;
  json::Members m(r, "struct Raw");
  std::string key;
  while (m.next(key)) {
    // Maps the text keys to their members so they share one read; null means the key is the
    // verdict or an unknown one, which is skipped.
    std::string* slot = key == "claim"                   ? &e.claim
                        : key == "evidence"              ? &e.evidence
                        : key == "affectedBehavior"      ? &e.affected_behavior
                        : key == "uncertainty"           ? &e.uncertainty
                        : key == "suggestedVerification" ? &e.suggested_verification
                                                         : nullptr;
    if (slot) {
      m.known(key);
      *slot = r.read_string();
    } else if (key == "verdict") {
      m.known(key);
      e.verdict = read_verdict(r);
    } else {
      m.skip();
    }
  }
  // Checked after the loop because the keys may arrive in any order.
  m.require("claim");
  m.require("evidence");
  m.require("verdict");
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

// A rough size in bytes, used only to reserve memory. The constant allows for keys and short
// fields; escaping can make the real text longer, in which case the string simply grows.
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

// Writes whichever alternative the outcome holds, with `status` telling a reader which keys
// follow. `std::visit` needs an overload for each alternative, so adding one to the variant won't
// compile until it is handled here.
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

// Appends to the caller's string instead of returning one, so a long listing is built in a single
// buffer. Absent optionals are written as null and their keys are kept.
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
  // This literal opens the quotes around the state and the next one closes them. The name is added
  // without escaping, which holds as long as `state_name` returns plain words.
  out += R"(,"state":")";
  out += state_name(state);
  out += R"(","originalCommit":)";
  put_optional_text(out, original_commit);
  out += '}';
}

// Adds up the estimated sizes before writing. One finding with a body of 300 bytes and a path of
// 20 adds 520 to the base of 400, so 920 bytes are reserved.
std::string FindingsOutput::to_json() const {
  size_t hint = 400;
  if (const auto* l = std::get_if<ListedFindings>(&outcome)) {
    for (const auto* list : {&l->active, &l->resolved, &l->unparseable})
      for (const auto& f : *list) hint += size_hint(f);
  }
  std::string out;
  out.reserve(hint);
  // Leaves the object open, so the keys below must start with a comma and the closing brace is
  // added at the end.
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

// The finding is nested as a whole object, or null when nothing matched; the action is quoted by
// the literals around it, like the state in a finding.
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
  // A hand-off without a finding counts 300 for its own keys and rationale, so two of them reserve
  // 1400 bytes in all.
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
  // Unlike `headSha`, this key is left out altogether when it has no value. `handoffs` is written
  // either way and is an empty array for an unsupported host.
  if (unsupported) {
    out += R"(,"unsupported":)";
    put_text(out, *unsupported);
  }
  out += R"(,"disclaimer":)";
  put_text(out, disclaimer);
  out += '}';
  return out;
}

}  // namespace zentrivo::findings
