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

// Where an inline comment for a finding goes: `own_line` when it is the line the
// finding names (after quote resolution), not one it was moved to.
struct Anchor {
  uint64_t line = 0;
  bool own_line = false;
};

std::optional<Anchor> anchor_of(const llm::Finding& f, const LineSet* commentable,
                                const FileLines* lines, bool reanchor) {
  if (!f.line) return std::nullopt;
  const std::string* line_text = nullptr;
  if (lines != nullptr) {
    auto it = lines->find(*f.line);
    if (it != lines->end()) line_text = &it->second;
  }
  if (is_commentable_line(*f.line, commentable, line_text)) return Anchor{*f.line, true};
  if (!reanchor || commentable == nullptr || lines == nullptr) return std::nullopt;
  if (auto moved = reanchor_by_identifier(*f.line, *commentable, *lines, f.body))
    return Anchor{*moved, false};
  return std::nullopt;
}

// Puts each finding (its quote resolved first) on its own line when that line can
// carry an inline comment, or, with REANCHOR_FINDINGS, on a nearby one sharing an
// identifier, and renders the comment. Fills `out`'s comments, anchored and typed
// lines and anchoring counters; returns the findings left for the summary's list.
std::vector<llm::Finding> anchor_findings(const Config& config, const HostCapabilities& host,
                                          std::string_view diff_text,
                                          std::vector<llm::Finding>& findings,
                                          FinishedReview& out) {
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
  resolve_quotes(findings, new_side, out.funnel);

  std::vector<llm::Finding> unanchored;
  out.anchored_lines.reserve(findings.size());
  for (const auto& f : findings) {
    const FileLines* lines = find_in(new_side, f.file);
    const std::optional<Anchor> anchor =
        anchor_of(f, find_in(commentable, f.file), lines, config.reanchor_findings);
    if (!anchor) {
      out.anchored_lines.push_back(std::nullopt);
      unanchored.push_back(f);
      continue;
    }
    const bool range = anchor->own_line && f.end_line.has_value();
    const bool single_line = anchor->own_line && !f.end_line;
    InlineBody body = render_inline_comment(config, host, f, lines, anchor->line, single_line);
    if (body.suggested) ++out.funnel.suggested;
    InlineComment comment;
    comment.path = f.file;
    comment.line = range ? *f.end_line : anchor->line;
    if (range) comment.start_line = *f.line;
    comment.body = std::move(body.body);
    out.anchored_lines.push_back(comment.line);
    out.comments.push_back(std::move(comment));
  }
  out.funnel.anchored = out.comments.size();
  out.funnel.unanchored = unanchored.size();
  return unanchored;
}

}  // namespace

FinishedReview finish_review(std::vector<llm::Finding> hygiene_findings, const Config& config,
                             Backend& backend, const HostCapabilities& host, const PrMeta& meta,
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

  out.summary.listed = anchor_findings(config, host, diff_text, findings, out);
  out.summary.summary = review.summary;
  out.summary.recommendation = out.recommendation;
  out.summary.inline_count = out.comments.size();
  out.findings = std::move(findings);
  return out;
}

void fill_review_output(RunReviewOutput& out, const SampledReview& sampled,
                        FinishedReview& finished, std::optional<size_t> summary_chars) {
  out.model = sampled.model;
  out.recommendation = std::move(finished.recommendation);
  out.findings = finished.findings.size();
  out.findings_detail = std::move(finished.findings);
  out.inline_posted = finished.comments.size();
  out.inline_detail = std::move(finished.comments);
  out.summary_markdown = render_summary(finished.summary, summary_chars);
  out.usage = sampled.usage;
}

}  // namespace zentrivo::review
