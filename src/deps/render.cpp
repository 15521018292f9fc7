#include "deps/render.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace zentrivo::deps {

std::string escape_link_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '<':
      case '>':
      case '!':
      case '|':
      case '~':
      case '&':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\n':
      case '\r':
        out.push_back(' ');
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string render_advisories(const std::vector<DepAdvisory>& advisories) {
  if (advisories.empty()) return "";
  const size_t n = advisories.size();
  std::string out = fmt::format(
      "## \xF0\x9F\x94\x92 Dependency advisories\n\n{} known {} in dependencies added or bumped by "
      "this PR:\n",
      n, n == 1 ? "advisory" : "advisories");
  for (const auto& a : advisories) {
    std::string severity;
    if (a.severity) severity = fmt::format(" ({})", text::ascii_upper(*a.severity));
    std::string summary;
    std::string_view s = text::trim(a.summary);
    if (!s.empty()) {
      bool closed = s.back() == '.' || s.back() == '!' || s.back() == '?';
      summary = fmt::format(" \xE2\x80\x94 {}{}", s, closed ? "" : ".");
    }
    std::string fixed = a.fixed ? fmt::format(" Fixed in `{}`.", *a.fixed)
                                : std::string(" No fixed version listed.");
    out += fmt::format("\n- **{}** `{}@{}` \xE2\x80\x94 [{}]({}){}{}{}", a.ecosystem, a.package,
                       a.version, escape_link_text(a.id), a.url, severity, summary, fixed);
  }
  return out;
}

}  // namespace zentrivo::deps
