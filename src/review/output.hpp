// The result of one review run (pull request or local change): the record the
// command line prints or turns into the readable block, the MCP server returns,
// and `--fail-on` reads; with its JSON form and JSON Schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "deps/records.hpp"
#include "llm/contract.hpp"
#include "providers/types.hpp"

namespace zentrivo::review {

struct RunReviewOutput {
  std::string provider;  // "github" | "bitbucket" | "gitlab" | "local"
  std::string repo;
  uint64_t pr = 0;
  std::string model;
  std::string recommendation;
  uint64_t findings = 0;  // the number of entries of findings_detail
  std::vector<llm::Finding> findings_detail;
  uint64_t inline_posted = 0;
  std::vector<InlineComment> inline_detail;
  std::vector<deps::DepAdvisory> advisories;
  std::optional<deps::ScanStatus> advisory_scan;
  // Advisories found past the listed ones: said in the summary and counted by the
  // gate, not serialized (the record's schema stays as consumers know it).
  uint64_t advisories_unlisted = 0;
  // What a "truncated" scan could not check, for the gate to name; not serialized
  // either.
  deps::Unchecked scan_unchecked;
  bool posted = false;
  std::optional<std::string> comment_url;
  std::string summary_markdown;
  std::optional<llm::Usage> usage;

  // Every advisory the scan found, listed or not.
  uint64_t advisories_found() const { return advisories.size() + advisories_unlisted; }

  // Every member but `advisories_unlisted` and `scan_unchecked`, always, in
  // declaration order (camelCase keys).
  json::Ordered serialize() const;
};

// The root schema document of RunReviewOutput (what `schema review-local`,
// `schema review-pr` and `--schema` print).
json::Sorted run_review_output_root_schema();

}  // namespace zentrivo::review
