#include "review/suggest.hpp"

#include <vector>

#include "core/text.hpp"

namespace zentrivo::review {
namespace {

constexpr std::string_view kFence = "```";

std::string_view strip_line_feeds(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// Every line ending splits (text::for_each_line), so inner blank lines survive.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  text::for_each_line(s, [&](std::string_view line, std::string_view) { lines.push_back(line); });
  return lines;
}

std::string_view leading_white_space(std::string_view s) {
  return s.substr(0, s.size() - text::trim_start(s).size());
}

bool starts_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  size_t pos = 0;
  return text::is_whitespace(text::decode_at(s, pos));
}

bool looks_like_diff_line(std::string_view line) {
  return (line.size() > 2 && line.starts_with("@@ ")) ||
         (line.size() > 3 && (line.starts_with("+++ ") || line.starts_with("--- ")));
}

// Drops a markdown fence around the proposal (with any language word on the
// opening line). An unterminated fence is left in place so the backtick check
// rejects it.
std::string_view unwrap_fence(std::string_view s) {
  if (!s.starts_with(kFence)) return s;
  size_t nl = s.find('\n', kFence.size());
  if (nl == std::string_view::npos) return s;
  std::string_view inner = s.substr(nl + 1);
  size_t close = inner.rfind(kFence);
  if (close == std::string_view::npos) return s;
  inner = inner.substr(0, close);
  while (!inner.empty() && inner.back() == '\n') inner.remove_suffix(1);
  return inner;
}

}  // namespace

bool lines_match(std::string_view a, std::string_view b) {
  return text::trim(a) == text::trim(b);
}

std::optional<std::string> sanitize_suggestion(std::string_view suggestion,
                                               std::string_view line_text,
                                               std::optional<std::string_view> previous,
                                               std::optional<std::string_view> next) {
  std::string_view s = strip_line_feeds(unwrap_fence(strip_line_feeds(suggestion)));
  if (text::trim(s).empty()) return std::nullopt;

  const std::vector<std::string_view> lines = split_lines(s);
  for (std::string_view line : lines) {
    if (looks_like_diff_line(line)) return std::nullopt;
  }
  if (s.find(kFence) != std::string_view::npos) return std::nullopt;

  // Models often drop the indentation of the line they replace; put it back only
  // when the proposal carries no indentation of its own.
  const std::string_view indent = leading_white_space(line_text);
  std::string code;
  bool any_indented = false;
  for (std::string_view line : lines) any_indented = any_indented || starts_with_white_space(line);
  if (!indent.empty() && !any_indented) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) code += '\n';
      if (!text::trim(lines[i]).empty()) code += indent;
      code += lines[i];
    }
  } else {
    code = s;
  }

  const std::vector<std::string_view> code_lines = split_lines(code);
  if (leading_white_space(code_lines.front()) != indent) return std::nullopt;
  if (code == text::trim_end(line_text)) return std::nullopt;
  if (code_lines.size() >= 2) {
    if (previous && lines_match(code_lines.front(), *previous)) return std::nullopt;
    if (next && lines_match(code_lines.back(), *next)) return std::nullopt;
  }
  return code;
}

}  // namespace zentrivo::review
