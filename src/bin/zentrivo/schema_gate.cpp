/*
 * Maps an operation name to the pretty-printed JSON Schema of its output, and turns the advisory
 * part of a finished review into a pass, a tripped gate or an error. The schema builders come from
 * the review and findings code; only the choice and the trailing newline are made here. The gate
 * looks at found advisories first and at the scan status second, so its result depends on that
 * order. For a truncated scan, two local helpers collect the recorded gaps into one message.
 */
#include "bin/zentrivo/schema_gate.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "bin/zentrivo/gate.hpp"
#include "core/error.hpp"
#include "findings/schema.hpp"
#include "review/file_review.hpp"
#include "review/rules.hpp"

namespace zentrivo::cli {

// Each name here needs a branch in print_schema; a name without one would be listed as known and
// still be refused as unknown.
const std::vector<std::string> SCHEMA_OPERATIONS = {
    "review-local", "review-pr",        "review-file",    "get-rules",
    "get-findings", "resolve-findings", "explain-finding"};

std::string review_output_schema_text() {
  return json::pretty(review::run_review_output_root_schema()) + "\n";
}

// Without an operation the result is a JSON object holding the list of names. The match is exact,
// so a name in another case reaches the final throw.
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

namespace {

// The lockfiles a reason names; past the first ten, a count.
std::string named_lockfiles(const std::vector<std::string>& paths) {
  // With twelve paths the text is "the lockfiles", ten names and " and 2 more"; with ten or fewer
  // the tail is left out.
  constexpr size_t kNamed = 10;
  const size_t named = std::min(paths.size(), kNamed);
  std::string out = fmt::format(
      "the {} {}", paths.size() == 1 ? "lockfile" : "lockfiles",
      fmt::join(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(named), ", "));
  if (paths.size() > named) out += fmt::format(" and {} more", paths.size() - named);
  return out;
}

// Why a "truncated" scan left the change unverified: what the diff lacked of the
// files it reads, and the packages past CVE_MAX_PACKAGES.
std::string truncated_reason(const deps::Unchecked& u) {
  std::vector<std::string> why;
  // Withheld files give a reason only when lockfiles are among them; the count covers the withheld
  // files, while the names are lockfiles alone.
  if (!u.withheld_lockfiles.empty()) {
    why.push_back(fmt::format("the host withheld the changes of {} {}, including {}", u.withheld,
                              u.withheld == 1 ? "file" : "files",
                              named_lockfiles(u.withheld_lockfiles)));
  }
  if (!u.left_out_lockfiles.empty()) {
    why.push_back(fmt::format("{} {} left out of the diff for size, including {}", u.left_out,
                              u.left_out == 1 ? "file was" : "files were",
                              named_lockfiles(u.left_out_lockfiles)));
  }
  switch (u.list_cut) {
    case Withheld::ListCut::None:
      break;
    case Withheld::ListCut::Ceiling:
      why.push_back(fmt::format("the host listed only the first {} changed files", u.listed));
      break;
    case Withheld::ListCut::Short:
      why.push_back("the host's list of changed files could not be read to its end");
      break;
  }
  // The empty check keeps the message from ending without a reason when no branch above added one.
  if (u.past_max_packages || why.empty())
    why.push_back("more packages changed than CVE_MAX_PACKAGES, so some went unchecked");
  return fmt::format("{}", fmt::join(why, "; "));
}

}  // namespace

void check_fail_on(const review::RunReviewOutput& out, const std::vector<FailOn>& fail_on) {
  if (fail_on.empty()) return;
  // Advisories already found trip the gate whatever the scan status, so a truncated or failed scan
  // does not reduce them to the could-not-verify error.
  if (const uint64_t n = out.advisories_found(); n > 0) {
    std::vector<std::string> ids;
    for (const auto& a : out.advisories) ids.push_back(a.id);
    std::string more;
    if (out.advisories_unlisted > 0) more = fmt::format(" and {} more", out.advisories_unlisted);
    throw GateTripped(fmt::format("--fail-on advisories: {} vulnerable dependency {}: {}{}", n,
                                  n == 1 ? "advisory" : "advisories", fmt::join(ids, ", "), more));
  }
  std::string reason;
  if (!out.advisory_scan) {
    reason = "no dependency scan ran";
  } else {
    switch (*out.advisory_scan) {
      // A complete scan without advisories, or a change without lockfiles, passes; the other
      // statuses set a reason and go on to the throw below.
      case deps::ScanStatus::NoLockfiles:
      case deps::ScanStatus::Complete:
        return;
      case deps::ScanStatus::Disabled:
        reason = "the dependency scan is off (CVE_SCAN)";
        break;
      case deps::ScanStatus::Truncated:
        reason = truncated_reason(out.scan_unchecked);
        break;
      case deps::ScanStatus::Failed:
        reason = "the OSV query failed";
        break;
    }
  }
  throw Error(fmt::format("--fail-on advisories could not verify this PR: {}", reason));
}

}  // namespace zentrivo::cli
