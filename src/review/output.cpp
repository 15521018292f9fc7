/*
 * Turns a review record into JSON and describes that JSON with a schema. The two functions share
 * no table: keys and nullability are written out by hand in both, so a serialized field added to
 * one has to be added to the other. Nested records are left to their own serializers and schema
 * functions, and the schema side gathers the latter into one definitions block.
 */
#include "review/output.hpp"

namespace zentrivo::review {

json::Ordered RunReviewOutput::serialize() const {
  using J = json::Ordered;
  // Keys come out in the order they are assigned here, so moving a line changes the printed
  // record.
  J o = J::object();
  o["provider"] = provider;
  o["repo"] = repo;
  o["pr"] = pr;
  o["model"] = model;
  o["recommendation"] = recommendation;
  // Written as stored, not recomputed from findings_detail, so whoever fills the record has to
  // keep the two equal.
  o["findings"] = findings;
  // Starts as an array and not as a default J, so a review without findings gives [] instead of
  // null. The two lists below do the same.
  J fd = J::array();
  for (const auto& f : findings_detail) fd.push_back(f.serialize());
  o["findingsDetail"] = std::move(fd);
  o["inlinePosted"] = inline_posted;
  J id = J::array();
  for (const auto& c : inline_detail) id.push_back(c.serialize());
  o["inlineDetail"] = std::move(id);
  J adv = J::array();
  for (const auto& a : advisories) adv.push_back(deps::to_json(a));
  o["advisories"] = std::move(adv);
  // An unset status becomes null, which keeps "no scan ran" apart from a scan that ran and listed
  // nothing.
  o["advisoryScan"] = advisory_scan ? J(std::string(deps::scan_status_name(*advisory_scan))) : J();
  o["posted"] = posted;
  o["commentUrl"] = comment_url ? J(*comment_url) : J();
  o["summaryMarkdown"] = summary_markdown;
  o["usage"] = usage ? usage->serialize() : J();
  return o;
}

json::Sorted run_review_output_root_schema() {
  using J = json::Sorted;
  J str = {{"type", "string"}};
  // For the two counts. The pr entry is spelled out separately because its format is "uint64",
  // although all three are uint64_t in the struct.
  J uint = {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}};
  // `def` has to be a key of `defs` below, or the reference points at nothing.
  auto list_of = [](std::string_view def, const char* description) {
    return J{{"type", "array"},
             {"items", json::schema_ref(def)},
             {"default", J::array()},
             {"description", description}};
  };
  // The description texts are part of the printed schema, line feeds included, so rewording one
  // changes the output. A hex escape takes in every hex digit that follows it: the space after
  // each \x94 ends it, where a letter such as "a" would be absorbed.
  J props = {
      {"provider", str},
      {"repo", str},
      {"pr", {{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}}},
      {"model", str},
      {"recommendation", str},
      {"findings", uint},
      {"findingsDetail",
       list_of("Finding",
               "The post-processed findings that were posted (after self-critique,\n"
               "confidence floor, sort, and cap). Exposed for tooling/benchmarks that need\n"
               "the structured findings, not just the count. Empty on an advisory-only run.")},
      {"inlinePosted", uint},
      {"inlineDetail",
       list_of("InlineComment",
               "The inline comments exactly as they were built \xE2\x80\x94 path, line, and the\n"
               "rendered body, committable suggestion block and all.\n\n"
               "Exposed because `inline_posted` is a count, and a count cannot be reviewed.\n"
               "Everything a reader needs to judge an inline comment *before* it reaches\n"
               "someone's PR \xE2\x80\x94 the suggestion block above all, which is applied on one\n"
               "click \xE2\x80\x94 existed only inside `finish_review` and was dropped on the way "
               "out.\n"
               "That left `--dry-run` unable to show what it was a dry run of, and it is\n"
               "why suggestions shipped with no way to preview them.\n\n"
               "Populated on every run, posted or not.")},
      {"advisories",
       list_of("DepAdvisory",
               "Vulnerable dependency versions the PR adds, from the OSV scan of its\n"
               "lockfiles.\n\n"
               "Structured here because the summary's markdown was the only place they\n"
               "surfaced, and a CI gate cannot act on prose. Deterministic \xE2\x80\x94 unlike\n"
               "`recommendation`, nothing a model says can add to or remove from it \xE2\x80\x94 "
               "which\n"
               "is what makes it safe to fail a build on. Always empty on a local review,\n"
               "which runs no dependency scan.")},
      {"advisoryScan",
       {{"anyOf", {json::schema_ref("ScanStatus"), {{"type", "null"}}}},
        {"default", nullptr},
        {"description",
         "How far the dependency scan got, so an empty `advisories` can be told\n"
         "apart from one that was never checked. `None` on a local review, which\n"
         "runs no scan."}}},
      {"posted", {{"type", "boolean"}}},
      {"commentUrl", {{"type", {"string", "null"}}}},
      {"summaryMarkdown", str},
      {"usage", {{"anyOf", {json::schema_ref("Usage"), {{"type", "null"}}}}}},
  };
  // Nine of the fifteen keys serialize writes are required. The other six are the three lists and
  // advisoryScan, which carry defaults, and commentUrl and usage, which may be null.
  J schema = {
      {"type", "object"},
      {"description", "Result of one review run (serialized as the HTTP/CLI response)."},
      {"properties", std::move(props)},
      {"required",
       {"provider", "repo", "pr", "model", "recommendation", "findings", "inlinePosted", "posted",
        "summaryMarkdown"}},
  };
  // Holds each name referenced above: three through list_of, ScanStatus and Usage directly.
  J defs = {
      {"Finding", llm::Finding::json_schema()},     {"InlineComment", InlineComment::json_schema()},
      {"DepAdvisory", deps::dep_advisory_schema()}, {"ScanStatus", deps::scan_status_schema()},
      {"Usage", llm::Usage::json_schema()},
  };
  return json::root_schema("RunReviewOutput", std::move(schema), std::move(defs));
}

}  // namespace zentrivo::review
