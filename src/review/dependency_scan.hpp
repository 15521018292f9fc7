// The dependency scan as a pull-request review runs it: its settings taken from the
// review's `Config`, the scan step over the raw diff, the advisories section of the
// summary, and the advisory-only review a pull request gets when nothing
// reviewable is left but advisories or hygiene findings are. Its caller is the
// pull-request review pipeline; the local review never scans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "deps/osv.hpp"
#include "http/client.hpp"
#include "llm/contract.hpp"
#include "providers/types.hpp"
#include "review/output.hpp"
#include "review/render.hpp"
#include "review/run_log.hpp"

namespace zentrivo::review {

deps::ScanOptions scan_options(const Config& config);

// `deps::scan` over the diff exactly as fetched, before any filter ("disabled"
// without a request when CVE_SCAN is off), knowing what the host `withheld` of it;
// one INFO line when advisories exist. Never throws.
deps::ScanResult scan_dependencies(const http::Client& client, const Config& config,
                                   std::string_view raw_diff, std::string_view repo, uint64_t pr,
                                   const Withheld& withheld = {});

// The advisories section appended to the summary's `sections`, when the scan found any.
void append_advisories(std::vector<SummarySection>& sections, const deps::ScanResult& scan);

// The scan's advisories, status and what it could not check, into the output.
void take_scan(RunReviewOutput& out, deps::ScanResult scan);

// The review of a pull request whose prepared diff is blank, and the run-log funnel
// to record with it.
struct AdvisoryOnlyReview {
  RunReviewOutput output;  // `posted` false and `commentUrl` absent until posted
  ReviewFunnel funnel;
};

// Built from the scan, the hygiene findings and the notice of what the host
// withheld (no model is called); none when all three are empty, which leaves the
// caller with nothing to review: a change given only in part is never that.
// `config` is the review's settings after the repository's overrides; `provider`
// the host's canonical name; `summary_chars` the most characters the summary may
// take.
std::optional<AdvisoryOnlyReview> advisory_only_review(
    const Config& config, std::string_view provider, const std::string& repo, uint64_t pr,
    deps::ScanResult scan, std::vector<llm::Finding> hygiene,
    std::optional<size_t> summary_chars = std::nullopt, std::string_view withheld_notice = {});

}  // namespace zentrivo::review
