// Anchoring of model quotes: the first part is a diff, the second a quote a model
// gave, the third a finding body; the typed line comes from the body's length.
// The indexed and the plain quote search must agree.
#include "review/anchor.hpp"
#include "diff/diff.hpp"
#include "fuzz.hpp"

using namespace zentrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split_parts(fuzz::as_text(data, size));
  std::string_view diff_text = parts[0];
  std::string_view quote = fuzz::part(parts, 1);
  std::string_view body = fuzz::part(parts, 2);
  std::optional<uint64_t> line;
  if (!body.empty()) line = body.size() % 64;

  auto texts = diff::new_side_lines_by_file(diff_text);
  auto commentable = diff::commentable_lines_by_file(diff_text);
  for (const auto& [path, file_lines] : texts) {
    review::QuoteIndex index(file_lines);
    auto plain = review::resolve_quoted_code(quote, file_lines, line);
    auto indexed = review::resolve_quoted_code(quote, index, line);
    FUZZ_CHECK(plain == indexed);
    if (plain) FUZZ_CHECK(plain->first <= plain->second);
    const auto& lines = commentable[path];
    if (auto moved = review::reanchor_by_identifier(line.value_or(1), lines, file_lines, body)) {
      FUZZ_CHECK(lines.count(*moved) == 1);
    }
    auto it = file_lines.find(line.value_or(1));
    (void)review::is_commentable_line(line.value_or(1), &lines,
                                      it == file_lines.end() ? nullptr : &it->second);
  }
  (void)review::identifier_tokens(quote);
  (void)review::normalize_whitespace(quote);
  return 0;
}
