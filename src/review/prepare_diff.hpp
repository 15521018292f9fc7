// Diff preparation, run once per review by both review pipelines before the diff
// reaches the model: glob filters, deterministic hygiene findings, ranking and
// bundling of files, packing to the character budget, and the omission note.
// The whole-file review uses the single-path glob test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "llm/contract.hpp"

namespace zentrivo::diff {

// Filters by include and exclude lists. When nothing is skipped (or either list has
// an invalid pattern) the diff comes back unchanged; otherwise the kept sections'
// texts, in diff order. Sections without a path are always kept.
struct FilteredDiff {
  std::string text;
  std::vector<std::string> skipped;  // diff order
};
FilteredDiff filter_diff_by_globs(std::string_view diff, const std::vector<std::string>& include,
                                  const std::vector<std::string>& exclude);

// True when `path` passes the filters (also when either list is invalid).
bool is_included_path(std::string_view path, const std::vector<std::string>& include,
                      const std::vector<std::string>& exclude);
// With an empty list: a path component named vendor, vendored, external,
// thirdparty, third_party or node_modules. Otherwise the list alone decides.
bool is_vendored_path(std::string_view path, const std::vector<std::string>& vendored);

// 2 for source, 1 for tests and fixtures, 0 for docs, lockfiles and top-level JSON.
int file_kind_rank(std::string_view path);
// Files sharing a key travel together when packing: a source and its test, the
// language variants of one resource. `position` makes path-less sections unique.
std::string bundle_key(std::string_view path, size_t position);

struct PackedDiff {
  std::string text;
  std::vector<std::string> omitted;  // output order
};
// Keeps whole files by priority until `budget` characters are used; never cuts a
// file. A diff within budget comes back unchanged.
PackedDiff pack_diff(std::string_view diff, uint64_t budget, bool bundling);

struct HygieneFinding {
  std::string path;
  std::string body;
  std::string severity;  // "LOW" or "MEDIUM"
  bool operator==(const HygieneFinding&) const = default;
};
// New binary files (images and fonts aside) and new files of 1000 added lines or
// more, outside vendored paths; at most one per file, in diff order.
std::vector<HygieneFinding> hygiene_findings(std::string_view diff,
                                             const std::vector<std::string>& vendored);

}  // namespace zentrivo::diff

namespace zentrivo::review {

struct PreparedDiff {
  std::string text;  // what the model is shown; blank means nothing reviewable
  std::vector<llm::Finding> hygiene_findings;
  std::optional<std::string> note;  // omission sentences for the model
  bool truncated = false;           // packing dropped a file with a path
};

// Filters, makes hygiene findings from the raw diff, and packs to MAX_DIFF_CHARS.
// Never fails; logs skipped and omitted files at INFO.
PreparedDiff prepare_diff(const Config& config, std::string_view raw_diff);
// The same, taking the diff over: when it is shown whole (nothing filtered, within
// the budget) it becomes `text` without a copy.
PreparedDiff prepare_owned_diff(const Config& config, std::string&& raw_diff);

std::optional<std::string> diff_omission_notes(const std::vector<std::string>& skipped,
                                               const std::vector<std::string>& omitted);
// Up to ten names joined by ", ", then ", and {} more".
std::string list_with_more(const std::vector<std::string>& names, size_t count);

}  // namespace zentrivo::review
