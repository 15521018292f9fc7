#include "review/local.hpp"

#include <spdlog/spdlog.h>

#include "code/changemap.hpp"
#include "code/structure.hpp"
#include "config/repo_config.hpp"
#include "core/text.hpp"
#include "http/client.hpp"
#include "review/code_options.hpp"
#include "review/findings.hpp"
#include "review/finish.hpp"
#include "review/prepare_diff.hpp"
#include "review/prompt.hpp"
#include "review/render.hpp"
#include "review/request.hpp"
#include "review/samples.hpp"

namespace zentrivo::review {

namespace {
constexpr std::string_view kProvider = "local";

size_t count_lines(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    ++n;
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return n;
}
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
  return repo_config::load_local_repo_config(config, root).config;
}

RunReviewOutput review_local_change(const Config& config, Backend& backend, std::string diff,
                                    const std::string& label,
                                    const std::optional<std::filesystem::path>& root,
                                    const std::optional<std::string>& intent) {
  http::Client client;
  const Config merged = load_local_review_config(config, root);
  const PrMeta meta = local_identity(label);
  PreparedDiff prepared = prepare_owned_diff(merged, std::move(diff));

  RunReviewOutput out;
  out.provider = std::string(kProvider);
  out.repo = label;
  out.pr = 0;

  if (text::trim(prepared.text).empty()) {
    if (prepared.hygiene_findings.empty()) throw NothingToReview(true);
    out.recommendation = floor_recommendation("APPROVE", prepared.hygiene_findings);
    out.findings = prepared.hygiene_findings.size();
    out.summary_markdown = render_no_reviewable_summary("", prepared.hygiene_findings);
    out.findings_detail = std::move(prepared.hygiene_findings);
    return out;
  }

  std::string context;
  changemap::ChangeMap map;
  if (merged.structural_context) {
    if (root) {
      auto detail = merged.diagram       ? changemap::MapDetail::WithEdges
                    : merged.walkthrough ? changemap::MapDetail::FilesAndSymbols
                                         : changemap::MapDetail::PromptOnly;
      auto built = changemap::build_local(code_options(merged), *root, prepared.text, detail);
      context = std::move(built.prompt);
      map = std::move(built.map);
    } else {
      context = structure::structural_context(prepared.text);
    }
    if (!context.empty())
      spdlog::info("structural context for {}: {} line(s)", label, count_lines(context));
  }

  ReviewRequest request;
  request.client = &client;
  request.config = &merged;
  request.repo = label;
  request.meta = meta;
  request.diff = std::move(prepared.text);
  request.injected_rules = injected_rules(merged);
  request.local_root = root ? std::optional(root->string()) : std::nullopt;
  request.note = prepared.note;
  if (!context.empty()) request.structural_context = context;
  request.description_section = pr_description_section(merged, meta);
  if (intent) request.intent_section = stated_intent_section(merged, *intent);
  request.allow_tools = true;

  SampledReview sampled = run_review_samples(backend, merged, request);
  FinishedReview finished = finish_review(std::move(prepared.hygiene_findings), merged, backend,
                                          kProvider, meta, request.diff, sampled.review);
  append_change_map_sections(merged, kProvider, map, finished.findings, finished.summary);

  fill_review_output(out, sampled, finished);
  return out;
}

}  // namespace zentrivo::review
