/*
 * Builds the request that the model samples receive, along with the change map drawn on later.
 * Context comes from the caller's map builder if there is one, otherwise from the diff alone, and
 * is skipped when the setting is off. The diff is read for context first and moved into the
 * request afterwards.
 */
#include "review/pipeline.hpp"

#include <spdlog/spdlog.h>

#include "code/structure.hpp"
#include "review/code_options.hpp"
#include "review/prompt.hpp"

namespace zentrivo::review {

namespace {

// A final line feed opens no further line: "a\nb" and "a\nb\n" both give 2, and empty text gives
// 0.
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

// The diagram setting wins: with both on, the map is built with edges.
code::changemap::MapDetail map_detail(const Config& config) {
  return config.diagram       ? code::changemap::MapDetail::WithEdges
         : config.walkthrough ? code::changemap::MapDetail::FilesAndSymbols
                              : code::changemap::MapDetail::PromptOnly;
}

}  // namespace

PipelineRequest build_pipeline_request(const Config& config, const PrMeta& meta, std::string diff,
                                       std::optional<std::string> note, std::string_view label,
                                       const ChangeMapBuilder& build_map) {
  PipelineRequest out;
  std::string context;
  if (config.structural_context) {
    if (build_map) {
      code::changemap::Built built = build_map(code_options(config), diff, map_detail(config));
      context = std::move(built.prompt);
      out.map = std::move(built.map);
    } else {
      context = code::structure::structural_context(diff);
    }
    if (!context.empty())
      spdlog::info("structural context for {}: {} line(s)", label, count_lines(context));
  }

  ReviewRequest& request = out.request;
  // Only the address is kept, so a temporary passed as `config` would leave it dangling.
  request.config = &config;
  request.repo = meta.repo;
  request.meta = meta;
  request.diff = std::move(diff);
  request.injected_rules = injected_rules(config);
  request.sections.note = std::move(note);
  if (!context.empty()) request.sections.structural_context = std::move(context);
  request.sections.description_section = pr_description_section(config, meta);
  return out;
}

}  // namespace zentrivo::review
