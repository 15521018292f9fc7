// What the pull-request and local review pipelines do alike between preparing the
// diff and sampling the model: the structural context and change map of the changed
// files, and the request every sample receives. The pipelines differ only in where
// the changed files' text comes from, which they pass in. Called by review/pr and
// review/local.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "code/changemap.hpp"
#include "code/options.hpp"
#include "config/config.hpp"
#include "providers/types.hpp"
#include "review/request.hpp"

namespace zentrivo::review {

// The change map of `diff` and its prompt text, from the changed files' new-side
// texts wherever the pipeline reads them (the host at the head commit, the
// checkout). Never fails: a file that cannot be read is left out.
using ChangeMapBuilder = std::function<code::changemap::Built(
    const code::Options& options, std::string_view diff, code::changemap::MapDetail detail)>;

// The request and the map the finished summary's sections are drawn from (empty
// unless the map was built).
struct PipelineRequest {
  ReviewRequest request;
  code::changemap::ChangeMap map;
};

// The request for the prepared `diff` under the run's settings (`config`, with the
// repository's overrides) and identity (`meta`): the injected rules, the omission
// `note`, the description section and, with STRUCTURAL_CONTEXT on, the context
// `build_map` gives, or when it is empty the changed regions of the diff alone (a
// non-empty context is logged under `label`). Borrows `config` for the request's
// lifetime. Everything else of the request is the caller's to fill.
PipelineRequest build_pipeline_request(const Config& config, const PrMeta& meta, std::string diff,
                                       std::optional<std::string> note, std::string_view label,
                                       const ChangeMapBuilder& build_map);

}  // namespace zentrivo::review
