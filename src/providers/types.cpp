/*
 * Decides which places in the changed files a review has covered, so that earlier findings there
 * can be settled, and gives inline comments their JSON form and schema. `settles` tries the path
 * lists from the most certain to the least, and falls back on `may_settle` for a path that none of
 * them names.
 */
#include "providers/types.hpp"

#include <algorithm>

namespace zentrivo {

bool ReviewPost::reads_anything() const {
  return !reviewed_paths.empty() || !partly_read.empty();
}

// False only when all three lists are empty. A review that names no path thus settles nothing,
// even if `changes_complete` is set.
bool ReviewPost::may_settle() const {
  return reads_anything() || !unread_paths.empty();
}

// A fully reviewed path settles at any line, even an unknown one. The order matters: a path in
// `partly_read` is decided by its cut and never reaches the last rule.
bool ReviewPost::settles(std::string_view path, std::optional<uint64_t> line) const {
  auto holds = [&](const std::vector<std::string>& paths) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  };
  if (holds(reviewed_paths)) return true;
  auto part = std::find_if(partly_read.begin(), partly_read.end(),
                           [&](const PartlyRead& p) { return p.path == path; });
  // Past the cut, or nowhere known, is what the model never saw.
  if (part != partly_read.end()) return line && *line <= part->through;
  // A path the whole list of the changes leaves out changes no more: what was
  // flagged there is gone, however much of the rest the review was sent.
  return may_settle() && !holds(unread_paths) && changes_complete;
}

json::Ordered InlineComment::serialize() const {
  json::Ordered o = json::Ordered::object();
  o["path"] = path;
  o["line"] = line;
  // Left out when unset, not written as null; the schema accepts either, as it does not list the
  // key as required.
  if (start_line) o["start_line"] = *start_line;
  o["body"] = body;
  return o;
}

// Written by hand beside `serialize`, so a field added or renamed there has to be changed here
// too.
json::Sorted InlineComment::json_schema() {
  using J = json::Sorted;
  return J{
      {"description", "One inline comment anchored to a file + line on the new side of the diff."},
      {"type", "object"},
      {"properties",
       {{"path", {{"type", "string"}}},
        {"line",
         {{"type", "integer"},
          {"format", "uint64"},
          {"minimum", 0},
          {"description",
           "The line the comment attaches to. For a multi-line comment this is the\n"
           "*last* line of the range, which is how GitHub reports a thread's `line`\n"
           "\xE2\x80\x94 so the reconciler, matching new comments against old threads by line,\n"
           "compares like with like."}}},
        {"start_line",
         {{"type", {"integer", "null"}},
          {"format", "uint64"},
          {"minimum", 0},
          {"description",
           "First line of a multi-line comment; `None` for a single line. Set only\n"
           "when a finding's quoted code resolved to several lines. Providers that\n"
           "cannot post a range (Bitbucket) ignore it and comment on `line`."}}},
        {"body", {{"type", "string"}}}}},
      {"required", {"path", "line", "body"}},
  };
}

}  // namespace zentrivo
