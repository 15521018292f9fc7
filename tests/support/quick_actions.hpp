// Test helper: the lines of a posted comment that a code host or a bot reading
// comments would run as a command. Used by the tests that model text, and what
// OSV sends, never act on a host.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zentrivo::test {

// The lines of `text` that begin with "/" outside a fence GitLab's quick-action
// reader skips (opened at the margin by three backticks, closed by a line of just
// three), both as CommonMark splits lines and as GitLab does (it drops every "\r"
// first).
inline std::vector<std::string> command_lines(std::string_view text) {
  std::vector<std::string> found;
  const auto scan = [&](std::string_view t, std::string_view breaks) {
    bool fenced = false;
    for (size_t pos = 0; pos <= t.size();) {
      const size_t end = std::min(t.find_first_of(breaks, pos), t.size());
      const std::string_view line = t.substr(pos, end - pos);
      if (fenced)
        fenced = line != "```";
      else if (line.starts_with("```"))
        fenced = true;
      else if (line.starts_with("/"))
        found.emplace_back(line);
      pos = end + (t.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
  };
  scan(text, "\r\n");
  std::string gitlab(text);
  std::erase(gitlab, '\r');
  scan(gitlab, "\n");
  return found;
}

}  // namespace zentrivo::test
