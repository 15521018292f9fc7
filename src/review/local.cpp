/*
 * Runs one model review over a diff that has no pull request and returns the result without
 * posting it. Settings are merged first, because they bound how much intent is read and how the
 * diff is prepared. A diff left blank by preparation ends early, with the deterministic findings
 * as the whole result or with an exception. Otherwise one request is sampled, and the sampled
 * review is finished, given its change map sections and used to fill the output.
 */
#include "review/local.hpp"

#include "code/changemap.hpp"
#include "config/repo_config.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "review/change_map_sections.hpp"
#include "review/findings.hpp"
#include "review/finish.hpp"
#include "review/nothing_to_review.hpp"
#include "review/pipeline.hpp"
#include "review/prepare_diff.hpp"
#include "review/prompt.hpp"
#include "review/render.hpp"
#include "review/request.hpp"
#include "review/samples.hpp"

namespace zentrivo::review {

namespace {
constexpr std::string_view kProvider = "local";
}  // namespace

PrMeta local_identity(const std::string& label) {
  PrMeta meta;
  meta.repo = label;
  meta.pr = 0;
  if (!text::trim(label).empty()) meta.title = label;
  return meta;
}

Config load_local_review_config(const Config& config,
                                const std::optional<std::filesystem::path>& root) {
  return config::load_local_repo_config(config, root).config;
}

RunReviewOutput review_local_change(const Config& config, Backend& backend, std::string diff,
                                    const std::string& label,
                                    const std::optional<std::filesystem::path>& root,
                                    const std::optional<std::string>& intent) {
  // The lambda ignores the character limit and hands back the whole intent. Capturing by reference
  // is enough, because it is called before this overload returns.
  return review_local_change(config, backend, std::move(diff), label, root,
                             [&](uint64_t) { return intent; });
}

RunReviewOutput review_local_change(const Config& config, Backend& backend, std::string diff,
                                    const std::string& label,
                                    const std::optional<std::filesystem::path>& root,
                                    const ReadIntent& read_intent) {
  // Has to outlive the request built below, which keeps a pointer to these settings instead of a
  // copy.
  const Config merged = load_local_review_config(config, root);
  const std::optional<std::string> intent = read_intent(merged.change_intent_max_chars);
  const PrMeta meta = local_identity(label);
  PreparedDiff prepared = prepare_owned_diff(merged, std::move(diff));

  RunReviewOutput out;
  out.provider = std::string(kProvider);
  out.repo = label;
  out.pr = 0;

  if (text::trim(prepared.text).empty()) {
    if (prepared.hygiene_findings.empty()) throw NothingToReview(true);
    // No model runs on this path, so the output's model and usage keep their defaults. The count
    // and the summary are taken before the findings are moved into findings_detail.
    out.recommendation = floor_recommendation("APPROVE", prepared.hygiene_findings);
    out.findings = prepared.hygiene_findings.size();
    out.summary_markdown = render_no_reviewable_summary("", prepared.hygiene_findings);
    out.findings_detail = std::move(prepared.hygiene_findings);
    return out;
  }

  // Stays empty without a root; build_pipeline_request tests for that and falls back on the diff
  // alone.
  ChangeMapBuilder from_checkout;
  if (root) {
    from_checkout = [&](const code::Options& options, std::string_view packed,
                        code::changemap::MapDetail detail) {
      return code::changemap::build_local(options, *root, packed, detail);
    };
  }
  PipelineRequest built = build_pipeline_request(merged, meta, std::move(prepared.text),
                                                 prepared.note, label, from_checkout);
  ReviewRequest& request = built.request;
  request.local_root = root ? std::optional(platform::path_to_utf8(*root)) : std::nullopt;
  if (intent) request.sections.intent_section = stated_intent_section(merged, *intent);
  request.allow_tools = true;

  SampledReview sampled = run_review_samples(backend, merged, request);
  // Reads request.diff because prepared.text was moved into the request above.
  FinishedReview finished = finish_review(std::move(prepared.hygiene_findings), merged, backend,
                                          LOCAL_CAPABILITIES, meta, request.diff, sampled.review);
  // Comes after finish_review, whose findings it takes, and before fill_review_output, which
  // receives the summary with these sections in it.
  append_change_map_sections(merged, LOCAL_CAPABILITIES, built.map, finished.findings,
                             finished.summary.sections);

  fill_review_output(out, sampled, finished, std::nullopt);
  return out;
}

}  // namespace zentrivo::review
