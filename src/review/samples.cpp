#include "review/samples.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "review/error_chain.hpp"
#include "review/findings.hpp"

namespace zentrivo::review {
namespace {

bool same_issue(const llm::Finding& kept, const llm::Finding& next, uint64_t tolerance) {
  if (kept.file != next.file) return false;
  if (!kept.line || !next.line) return !kept.line && !next.line;
  const uint64_t a = *kept.line, b = *next.line;
  return (a > b ? a - b : b - a) <= tolerance;
}

bool replaces(const llm::Finding& kept, const llm::Finding& next) {
  const int kc = kept.confidence.value_or(0), nc = next.confidence.value_or(0);
  if (kc != nc) return nc > kc;
  return severity_rank(next.severity) > severity_rank(kept.severity);
}

struct Entry {
  llm::Finding finding;
  uint64_t count = 1;
  bool matched = false;  // by the list being merged
};

}  // namespace

MergedFindings merge_review_samples(const std::vector<std::vector<llm::Finding>>& lists,
                                    uint64_t tolerance, uint64_t min_agreement) {
  std::vector<Entry> kept;
  // Entries of each file in kept order: only those can be the same issue, and a
  // flood of findings must not make the merge quadratic in the whole list.
  std::unordered_map<std::string, std::vector<size_t>> by_file;
  for (const auto& list : lists) {
    for (auto& e : kept) e.matched = false;
    for (const auto& f : list) {
      std::vector<size_t>& same_file = by_file[f.file];
      auto it = std::find_if(same_file.begin(), same_file.end(), [&](size_t i) {
        return !kept[i].matched && same_issue(kept[i].finding, f, tolerance);
      });
      if (it == same_file.end()) {
        same_file.push_back(kept.size());
        kept.push_back(Entry{f, 1, true});
        continue;
      }
      Entry& entry = kept[*it];
      entry.matched = true;
      ++entry.count;
      if (replaces(entry.finding, f)) entry.finding = f;
    }
  }

  MergedFindings out;
  out.agreement.assign(lists.size(), 0);
  for (const auto& e : kept) {
    if (e.count >= 1 && e.count <= out.agreement.size()) ++out.agreement[e.count - 1];
  }
  for (auto& e : kept) {
    if (e.count < min_agreement) continue;
    if (lists.size() >= 2) {
      e.finding.samples =
          static_cast<uint32_t>(std::min<uint64_t>(e.count, std::numeric_limits<uint32_t>::max()));
    } else {
      e.finding.samples.reset();
    }
    out.findings.push_back(std::move(e.finding));
  }
  return out;
}

SampledReview run_review_samples(Backend& backend, const Config& config,
                                 const ReviewRequest& request) {
  llm::ModelReview first = backend.review(request);
  SampledReview out;
  out.model = std::move(first.model);
  out.usage = std::move(first.usage);
  const uint64_t wanted = config.review_samples;
  if (wanted < 2) {
    out.sample_total = first.review.findings.size();
    out.review = std::move(first.review);
    return out;
  }

  std::vector<std::vector<llm::Finding>> lists;
  lists.push_back(first.review.findings);
  for (uint64_t i = 2; i <= wanted; ++i) {
    try {
      llm::ModelReview next = backend.review(request);
      out.usage = llm::Usage::add(out.usage, next.usage);
      lists.push_back(std::move(next.review.findings));
    } catch (const std::exception& e) {
      spdlog::warn("review sample {}/{} failed ({}); merging the {} that succeeded", i, wanted,
                   error_chain(e), lists.size());
    }
  }

  for (const auto& l : lists) out.sample_total += l.size();
  MergedFindings merged =
      merge_review_samples(lists, config.sample_line_tolerance, config.sample_min_agreement);
  spdlog::info(
      "merged {} sample(s): {} finding(s) -> {} after union (tolerance \xC2\xB1{}, min "
      "agreement {})",
      lists.size(), out.sample_total, merged.findings.size(), config.sample_line_tolerance,
      config.sample_min_agreement);
  out.review = std::move(first.review);
  out.review.findings = std::move(merged.findings);
  out.sample_agreement = std::move(merged.agreement);
  out.samples = lists.size();
  return out;
}

}  // namespace zentrivo::review
