#include "bin/zentrivo/schema_gate.hpp"

#include <fmt/format.h>

#include "bin/zentrivo/gate.hpp"
#include "core/error.hpp"
#include "findings/schema.hpp"
#include "review/file_review.hpp"
#include "review/rules.hpp"

namespace zentrivo::cli {

const std::vector<std::string> SCHEMA_OPERATIONS = {
    "review-local", "review-pr",        "review-file",    "get-rules",
    "get-findings", "resolve-findings", "explain-finding"};

std::string review_output_schema_text() {
  return json::pretty(review::run_review_output_root_schema()) + "\n";
}

std::string print_schema(const std::optional<std::string>& operation) {
  if (!operation) {
    json::Sorted doc = {{"operations", SCHEMA_OPERATIONS}};
    return json::pretty(doc) + "\n";
  }
  const std::string& op = *operation;
  if (op == "review-local" || op == "review-pr") return review_output_schema_text();
  if (op == "review-file") return json::pretty(review::file_review_output_root_schema()) + "\n";
  if (op == "get-rules") return json::pretty(review::effective_rules_schema()) + "\n";
  if (op == "explain-finding") return json::pretty(findings::explain_output_root_schema()) + "\n";
  if (op == "get-findings") return json::pretty(findings::findings_output_root_schema()) + "\n";
  if (op == "resolve-findings") return json::pretty(findings::resolve_output_root_schema()) + "\n";
  throw Error(fmt::format("unknown operation {} \xE2\x80\x94 known: {}", op,
                          fmt::join(SCHEMA_OPERATIONS, ", ")));
}

void check_fail_on(const review::RunReviewOutput& out, const std::vector<FailOn>& fail_on) {
  if (fail_on.empty()) return;
  if (const uint64_t n = out.advisories_found(); n > 0) {
    std::vector<std::string> ids;
    for (const auto& a : out.advisories) ids.push_back(a.id);
    std::string more;
    if (out.advisories_unlisted > 0) more = fmt::format(" and {} more", out.advisories_unlisted);
    throw GateTripped(fmt::format("--fail-on advisories: {} vulnerable dependency {}: {}{}", n,
                                  n == 1 ? "advisory" : "advisories", fmt::join(ids, ", "), more));
  }
  const char* reason = nullptr;
  if (!out.advisory_scan) {
    reason = "no dependency scan ran";
  } else {
    switch (*out.advisory_scan) {
      case deps::ScanStatus::NoLockfiles:
      case deps::ScanStatus::Complete:
        return;
      case deps::ScanStatus::Disabled:
        reason = "the dependency scan is off (CVE_SCAN)";
        break;
      case deps::ScanStatus::Truncated:
        reason = "more packages changed than CVE_MAX_PACKAGES, so some went unchecked";
        break;
      case deps::ScanStatus::Failed:
        reason = "the OSV query failed";
        break;
    }
  }
  throw Error(fmt::format("--fail-on advisories could not verify this PR: {}", reason));
}

}  // namespace zentrivo::cli
