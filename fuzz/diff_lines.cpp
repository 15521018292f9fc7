// The hunk walker and the new-side line maps built on it.
#include "diff/diff.hpp"
#include "fuzz.hpp"

using namespace zentrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view diff = fuzz::as_text(data, size);
  diff::walk_diff(diff, [](const diff::DiffLine& line, const std::optional<std::string>&) {
    (void)line.content();
    (void)diff::hunk_start(line.line, '+');
    (void)diff::hunk_start(line.line, '-');
  });
  auto commentable = diff::commentable_lines_by_file(diff);
  auto added = diff::added_lines_by_file(diff);
  auto texts = diff::new_side_lines_by_file(diff);
  auto pairs = diff::line_pairs_by_file(diff);
  // Added lines are commentable lines; every commentable line has its text.
  for (const auto& [path, lines] : added) {
    const auto& all = commentable[path];
    for (uint64_t n : lines) FUZZ_CHECK(all.count(n) == 1);
  }
  for (const auto& [path, lines] : commentable) {
    for (uint64_t n : lines) FUZZ_CHECK(texts[path].count(n) == 1);
  }
  // The filtered maps are the unfiltered ones restricted to the filter.
  diff::PathFilter only;
  if (!commentable.empty()) only.insert(commentable.begin()->first);
  auto some = diff::commentable_lines_by_file(diff, &only);
  for (const auto& [path, lines] : some) FUZZ_CHECK(only.count(path) && lines == commentable[path]);
  (void)diff::unquote_path(diff.substr(0, 256));
  return 0;
}
