/*
 * Runs the dependency scan with limits taken from the review's config and carries the result into
 * a review. append_advisories and take_scan add it to a summary and an output that already exist,
 * while advisory_only_review builds a complete output from it without a model. take_scan moves the
 * lists out of the scan, so the advisories must be rendered before it is called.
 */
#include "review/dependency_scan.hpp"

#include <spdlog/spdlog.h>

#include "deps/render.hpp"
#include "review/findings.hpp"
#include "review/render.hpp"

namespace zentrivo::review {

deps::ScanOptions scan_options(const Config& config) {
  return deps::ScanOptions{
      .enabled = config.cve_scan,
      .max_packages = config.cve_max_packages,
      .api_base = config.osv_api_base,
  };
}

deps::ScanResult scan_dependencies(const http::Client& client, const Config& config,
                                   std::string_view raw_diff, std::string_view repo, uint64_t pr,
                                   const Withheld& withheld) {
  deps::ScanResult result = deps::scan(client, scan_options(config), raw_diff, withheld);
  if (result.found() > 0)
    spdlog::info("OSV: {} dependency advisor(y/ies) for {}#{}", result.found(), repo, pr);
  return result;
}

void append_advisories(std::vector<SummarySection>& sections, const deps::ScanResult& scan) {
  std::string section = deps::render_advisories(scan.advisories, scan.omitted);
  // An empty section is skipped, so the summary gets no blank entry.
  if (!section.empty()) sections.push_back({std::move(section), std::nullopt});
}

void take_scan(RunReviewOutput& out, deps::ScanResult scan) {
  out.advisories = std::move(scan.advisories);
  out.advisory_scan = scan.status;
  out.advisories_unlisted = scan.omitted.unlisted;
  out.scan_unchecked = std::move(scan.unchecked);
}

std::optional<AdvisoryOnlyReview> advisory_only_review(
    const Config& config, std::string_view provider, const std::string& repo, uint64_t pr,
    deps::ScanResult scan, std::vector<llm::Finding> hygiene, std::optional<size_t> summary_chars,
    std::string_view withheld_notice) {
  std::string section = deps::render_advisories(scan.advisories, scan.omitted);
  // The withheld notice alone is enough for a review, which then starts from APPROVE.
  if (section.empty() && hygiene.empty() && withheld_notice.empty()) return std::nullopt;
  AdvisoryOnlyReview r;
  RunReviewOutput& out = r.output;
  out.provider = std::string(provider);
  out.repo = repo;
  out.pr = pr;
  // No model was asked; the output names the one the review would have used.
  out.model = config.model;
  // Known vulnerable versions are worth changes even with no finding to show.
  out.recommendation =
      floor_recommendation(section.empty() ? "APPROVE" : "APPROVE WITH CHANGES", hygiene);
  // The notice first: what the host withheld bears on the advisories too.
  std::string after_heading(withheld_notice);
  if (!after_heading.empty() && !section.empty()) after_heading += "\n\n";
  after_heading += section;
  out.summary_markdown = render_no_reviewable_summary(after_heading, hygiene, summary_chars);
  // The count has to be read before the next line moves the vector away.
  out.findings = hygiene.size();
  out.findings_detail = std::move(hygiene);
  take_scan(out, std::move(scan));

  const uint64_t n = out.findings;
  // Hygiene findings are the only ones here, so three of them set all four counters to 3, and all
  // three count as unanchored.
  r.funnel.hygiene_added = n;
  r.funnel.after_collapse = n;
  r.funnel.posted_findings = n;
  r.funnel.unanchored = n;
  return r;
}

}  // namespace zentrivo::review
