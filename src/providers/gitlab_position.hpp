// Where a GitLab inline note sits: the position object of a draft note or a
// discussion, with a line range whose two ends are GitLab line codes when a comment
// spans lines. Pure functions; called by the GitLab posting (gitlab_post, gitlab_drafts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "diff/diff.hpp"
#include "providers/types.hpp"

namespace zentrivo::providers::gitlab {

// The merge request's "diff_refs"; each member absent when missing or null.
struct DiffRefs {
  std::optional<std::string> base_sha, start_sha, head_sha;
};

// {"position_type": "text", the three shas (null when absent), "new_path",
// "new_line"} plus "line_range" when the comment spans lines that `pairs` (the
// merge request's line-pair map, when there is one) holds at both ends. Keys sorted.
json::Sorted position_json(const DiffRefs& refs, const InlineComment& comment,
                           const diff::LinePairs* pairs);

// One end of a line range: "line_code" ("{sha1(path)}_{old}_{new}"), "type" ("new"
// for an added line, else "old"), "new_line", and "old_line" for a context line only.
json::Sorted line_code(std::string_view path, uint64_t new_line, uint64_t old_line, bool added);

}  // namespace zentrivo::providers::gitlab
