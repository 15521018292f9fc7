// The diff splitter: sections, their byte ranges and character counts.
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
  }
  return 0;
}
