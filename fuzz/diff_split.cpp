// The diff splitter: sections, their byte ranges, character counts and added lines.
#include "diff/diff.hpp"
#include "fuzz.hpp"

using namespace zentrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view diff = fuzz::as_text(data, size);
  auto sections = diff::split_diff(diff);
  auto spans = diff::split_spans(diff);
  FUZZ_CHECK(!sections.empty());
  FUZZ_CHECK(sections.size() == spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    const auto& s = spans[i];
    FUZZ_CHECK(s.begin <= s.end && s.end <= diff.size());
    std::string text = diff::section_text(diff, s);
    FUZZ_CHECK(text == sections[i].text);
    FUZZ_CHECK(s.path == sections[i].path);
    FUZZ_CHECK(diff::section_char_count(diff, s) == diff::count_chars(text));
    FUZZ_CHECK(s.begin <= s.shown_end && s.shown_end <= s.end);
    // What the walk that found the section noted is what walking it again finds.
    std::string_view raw = diff.substr(s.begin, s.end - s.begin);
    uint64_t added = 0;
    diff::walk_diff(raw, [&](const diff::DiffLine& l, const std::optional<std::string>&) {
      added += l.kind == diff::LineKind::Added;
    });
    FUZZ_CHECK(s.added == added);
  }
  return 0;
}
