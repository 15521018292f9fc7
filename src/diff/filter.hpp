// The path filters of a review over a diff: which files the include and exclude
// globs leave for the model, the vendored test, and the hygiene findings on new
// files. Called by the diff preparation (review/prepare_diff), which splits the
// diff once and runs these over its sections, and by the whole-file review's
// single-path test. The lists come in `FilterOptions`, never the whole settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diff/diff.hpp"

namespace zentrivo::diff {

struct FilterOptions {
  std::vector<std::string> include;  // empty: every path may be reviewed
  std::vector<std::string> exclude;
  std::vector<std::string> vendored;  // empty: the built-in directory names
};

// Which sections (of `split_spans`) the include and exclude lists keep. Sections
// without a path are always kept; when either list has an invalid pattern every
// section is, and `skipped` stays empty.
struct Selection {
  std::vector<bool> keep;            // one per section
  std::vector<std::string> skipped;  // the dropped sections' paths, diff order
};
Selection select_sections(const std::vector<SectionSpan>& sections, const FilterOptions& options);

// Filters by include and exclude lists. When nothing is skipped (or either list has
// an invalid pattern) the diff comes back unchanged; otherwise the kept sections'
// texts, in diff order.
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

struct HygieneFinding {
  std::string path;
  std::string body;
  std::string severity;  // "LOW" or "MEDIUM"
  bool operator==(const HygieneFinding&) const = default;
};
// New binary files (git's "Binary files … differ" or a "GIT binary patch"; images
// and fonts aside) and new files of 1000 added lines or more, outside vendored
// paths; at most one per file, in diff order.
std::vector<HygieneFinding> hygiene_findings(std::string_view diff,
                                             const std::vector<std::string>& vendored);
// The same from the sections of a diff already split, by what their walk noted.
std::vector<HygieneFinding> hygiene_findings(const std::vector<SectionSpan>& sections,
                                             const FilterOptions& options);

}  // namespace zentrivo::diff
