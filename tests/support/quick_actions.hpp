// Test helper: the lines of a posted comment that a code host or a bot reading
// comments would run as a command. Used by the tests that model text, and what
// OSV sends, never act on a host.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zentrivo::test {

namespace quick_actions {

constexpr size_t npos = std::string_view::npos;

// What GitLab's quick-action reader skips whole, each from the start of a line to
// the end of a later one, with something between: a code block from a line that
// begins with three backticks to the next line of just three, an HTML block from a
// line that begins with "<" and whose first ">" ends a line to the next line that
// begins with "</" and whose first ">" ends a line, a quote from a line that
// begins with ">>>" to the next line of just ">>>".
constexpr unsigned kCode = 1, kQuotes = 2, kHtml = 4;

inline size_t line_end(std::string_view t, size_t from) {
  return std::min(t.find('\n', from), t.size());
}

// Where a block GitLab skips ends when one begins at `at`, a line's start; npos
// when none does.
inline size_t skipped_to(std::string_view t, size_t at, unsigned skips) {
  const std::string_view rest = t.substr(at);
  const auto to_line = [&](std::string_view closer) {
    for (size_t nl = t.find('\n', at + 4); nl != npos; nl = t.find('\n', nl + 1))
      if (t.substr(nl + 1, line_end(t, nl + 1) - nl - 1) == closer) return line_end(t, nl + 1);
    return npos;
  };
  if ((skips & kCode) && rest.starts_with("```")) return to_line("```");
  if ((skips & kQuotes) && rest.starts_with(">>>")) return to_line(">>>");
  if (!(skips & kHtml) || !rest.starts_with('<')) return npos;
  const size_t opened = t.find('>', at + 1);
  if (opened == npos || opened < at + 2 || opened + 1 >= t.size() || t[opened + 1] != '\n')
    return npos;
  for (size_t nl = t.find('\n', opened + 3); nl != npos; nl = t.find('\n', nl + 1)) {
    if (t.compare(nl + 1, 2, "</") != 0) continue;
    const size_t closed = t.find('>', nl + 3);
    if (closed != npos && closed > nl + 3 && (closed + 1 == t.size() || t[closed + 1] == '\n'))
      return closed + 1;
  }
  return npos;
}

// The lines of `t` (lines ended by "\n") that begin with "/" outside what the
// reader skips, in one pass from the top as GitLab's reader goes: a block it skips
// may take in the first line of another, whose lines it then reads.
inline void read(std::string_view t, unsigned skips, std::vector<std::string>& found) {
  for (size_t at = 0; at <= t.size();) {
    if (const size_t end = skipped_to(t, at, skips); end != npos) {
      at = end + 1;
      continue;
    }
    const size_t end = line_end(t, at);
    if (at < t.size() && t[at] == '/') found.emplace_back(t.substr(at, end - at));
    at = end + 1;
  }
}

}  // namespace quick_actions

// The lines of `text` that begin with "/" outside what GitLab's quick-action reader
// skips, both as CommonMark splits lines and as GitLab does (it drops every "\r"
// first). Read more strictly than GitLab: a line counts when it acts in any of
// these readings, with the code blocks alone, with the quotes too, and with the
// HTML blocks as well (each may take in the start of a block after it); GitLab
// also skips a backtick's inline code over lines, which is left out here.
inline std::vector<std::string> command_lines(std::string_view text) {
  std::string lines;  // CommonMark's lines, each ended by "\n"
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i] == '\r' ? '\n' : text[i];
  }
  std::string gitlab(text);
  std::erase(gitlab, '\r');
  std::vector<std::string> found;
  using namespace quick_actions;
  for (const std::string& t : {lines, gitlab})
    for (unsigned skips : {kCode, kCode | kQuotes, kCode | kQuotes | kHtml}) read(t, skips, found);
  return found;
}

}  // namespace zentrivo::test
