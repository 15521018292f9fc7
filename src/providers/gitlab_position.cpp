#include "providers/gitlab_position.hpp"

#include <array>

#include "platform/digest.hpp"

namespace zentrivo::providers::gitlab {

namespace {

std::string sha1_hex(std::string_view text) {
  const auto digest = platform::sha1(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (size_t i = 0; i < digest.size(); ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

json::Sorted text_or_null(const std::optional<std::string>& v) {
  return v ? json::Sorted(*v) : json::Sorted(nullptr);
}

}  // namespace

json::Sorted line_code(std::string_view path, uint64_t new_line, uint64_t old_line, bool added) {
  json::Sorted end = {
      {"line_code",
       sha1_hex(path) + "_" + std::to_string(old_line) + "_" + std::to_string(new_line)},
      {"type", added ? "new" : "old"},
      {"new_line", new_line},
  };
  // GitLab reads "old_line" as the side the end sits on, so an added line has none
  // even though its line code carries the old-side counter.
  if (!added) end["old_line"] = old_line;
  return end;
}

json::Sorted position_json(const DiffRefs& refs, const InlineComment& comment,
                           const diff::LinePairs* pairs) {
  json::Sorted pos = {
      {"position_type", "text"},
      {"base_sha", text_or_null(refs.base_sha)},
      {"start_sha", text_or_null(refs.start_sha)},
      {"head_sha", text_or_null(refs.head_sha)},
      {"new_path", comment.path},
      {"new_line", comment.line},
  };
  // A range needs a line code at both ends; without them the note stays on `line`.
  if (!comment.start_line || *comment.start_line >= comment.line || !pairs || pairs->empty()) {
    return pos;
  }
  auto file = pairs->find(comment.path);
  if (file == pairs->end()) return pos;
  auto start = file->second.find(*comment.start_line);
  auto end = file->second.find(comment.line);
  if (start == file->second.end() || end == file->second.end()) return pos;
  pos["line_range"] = {
      {"start", line_code(comment.path, start->first, start->second.old_line, start->second.added)},
      {"end", line_code(comment.path, end->first, end->second.old_line, end->second.added)},
  };
  return pos;
}

}  // namespace zentrivo::providers::gitlab
