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

Sorted explain_output_root_schema() {
  const Sorted str = {{"type", "string"}};
  const Sorted nullable_str = {{"type", {"string", "null"}}};
  auto described = [](Sorted schema, const char* description) {
    schema["description"] = description;
    return schema;
  };
  auto verdict_value = [](const char* value, const char* description) {
    return Sorted{{"type", "string"}, {"const", value}, {"description", description}};
  };
  Sorted input = {
      {"description",
       "The finding to explain. Deliberately not [`OutstandingFinding`]: a caller may\n"
       "be explaining a finding it just received from a review and never posted."},
      {"type", "object"},
      {"properties",
       {{"file", str},
        {"line", {{"type", {"integer", "null"}}, {"format", "uint64"}, {"minimum", 0}}},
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
       {verdict_value("holds", "The code supports the finding."),
        verdict_value("doesNotHold", "The code contradicts it \xE2\x80\x94 a false positive."),
        verdict_value("inconclusive",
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
