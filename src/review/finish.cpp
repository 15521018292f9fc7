#include "review/finish.hpp"

#include <unordered_map>

#include "diff/diff.hpp"
#include "review/anchor.hpp"
#include "review/critique.hpp"
#include "review/findings.hpp"
#include "review/render.hpp"

namespace zentrivo::review {
namespace {

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Places every quoting finding where its quote is; `end_line` only ever comes
// from a placed quote. Each file is indexed once, on its first quote.
void resolve_quotes(std::vector<llm::Finding>& findings, const diff::LineTexts& new_side,
                    ReviewFunnel& funnel) {
  std::unordered_map<std::string, QuoteIndex> indexes;
  for (auto& f : findings) {
    f.end_line.reset();
    if (!f.existing_code) continue;
    ++funnel.quoted;
    const FileLines* lines = find_in(new_side, f.file);
    if (lines == nullptr) continue;
    auto it = indexes.find(f.file);
    if (it == indexes.end()) it = indexes.emplace(f.file, QuoteIndex(*lines)).first;
    if (auto range = resolve_quoted_code(*f.existing_code, it->second, f.line)) {
      ++funnel.quote_resolved;
      f.line = range->first;
      if (range->second > range->first) f.end_line = range->second;
    }
  }
}

}  // namespace

FinishedReview finish_review(std::vector<llm::Finding> hygiene_findings, const Config& config,
                             Backend& backend, std::string_view provider_label, const PrMeta& meta,
                             std::string_view diff_text, const llm::Review& review) {
  FinishedReview out;
  ReviewFunnel& funnel = out.funnel;
  funnel.model_raw = review.findings.size();

  std::vector<llm::Finding> findings =
      self_critique(config, backend, meta, diff_text, review.findings);
  funnel.after_critique = findings.size();

  std::erase_if(findings, [&](const llm::Finding& f) {
    return f.confidence.value_or(100) < config.min_confidence;
  });
  funnel.after_confidence = findings.size();

  funnel.hygiene_added = hygiene_findings.size();
  for (auto& h : hygiene_findings) findings.push_back(std::move(h));

  demote_ci_contradictions(findings, meta.ci_status);
  findings = collapse_same_claim(std::move(findings));
  funnel.after_collapse = findings.size();

  sort_findings(findings);
  // Floored before the cap: a finding the cap hides still weighs on the verdict.
  out.recommendation = floor_recommendation(review.recommendation, findings);
  if (findings.size() >= config.max_findings) findings.resize(config.max_findings);
  funnel.posted_findings = findings.size();

  // Line maps only of the files a finding points into (by line or by quote): a
  // large diff has far more lines than the findings could ever point at.
  diff::PathFilter named;
  for (const auto& f : findings)
    if (f.line || f.existing_code) named.insert(f.file);
  diff::LineSets commentable;
  diff::LineTexts new_side;
  if (!named.empty()) {
    commentable = diff::commentable_lines_by_file(diff_text, &named);
    new_side = diff::new_side_lines_by_file(diff_text, &named);
  }

  out.typed_lines.reserve(findings.size());
  for (const auto& f : findings) out.typed_lines.push_back(f.line);
  resolve_quotes(findings, new_side, funnel);

  std::vector<llm::Finding> unanchored;
  out.anchored_lines.reserve(findings.size());
  for (const auto& f : findings) {
    const LineSet* set = find_in(commentable, f.file);
    const FileLines* lines = find_in(new_side, f.file);
    std::optional<uint64_t> anchored;
    bool own_line = false;
    if (f.line) {
      const std::string* line_text = nullptr;
      if (lines != nullptr) {
        auto it = lines->find(*f.line);
        if (it != lines->end()) line_text = &it->second;
      }
      if (is_commentable_line(*f.line, set, line_text)) {
        anchored = *f.line;
        own_line = true;
      } else if (config.reanchor_findings && set != nullptr && lines != nullptr) {
        anchored = reanchor_by_identifier(*f.line, *set, *lines, f.body);
      }
    }
    if (!anchored) {
      out.anchored_lines.push_back(std::nullopt);
      unanchored.push_back(f);
      continue;
    }
    const bool range = own_line && f.end_line.has_value();
    const bool single_line = own_line && !f.end_line;
    InlineBody body =
        render_inline_comment(config, provider_label, f, lines, *anchored, single_line);
    if (body.suggested) ++funnel.suggested;
    InlineComment comment;
    comment.path = f.file;
    comment.line = range ? *f.end_line : *anchored;
    if (range) comment.start_line = *f.line;
    comment.body = std::move(body.body);
    out.anchored_lines.push_back(comment.line);
    out.comments.push_back(std::move(comment));
  }
  funnel.anchored = out.comments.size();
  funnel.unanchored = unanchored.size();

  out.summary =
      render_summary_comment(review.summary, out.recommendation, unanchored, out.comments.size());
  out.findings = std::move(findings);
  return out;
}

void fill_review_output(RunReviewOutput& out, const SampledReview& sampled,
                        FinishedReview& finished) {
  out.model = sampled.model;
  out.recommendation = std::move(finished.recommendation);
  out.findings = finished.findings.size();
  out.findings_detail = std::move(finished.findings);
  out.inline_posted = finished.comments.size();
  out.inline_detail = std::move(finished.comments);
  out.summary_markdown = std::move(finished.summary);
  out.usage = sampled.usage;
}

}  // namespace zentrivo::review
