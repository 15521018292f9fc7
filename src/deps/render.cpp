#include "deps/render.hpp"

#include <fmt/format.h>

#include "core/markdown.hpp"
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
  // What OSV sends is as untrusted as model text and goes through the same defusing:
  // the severity stays in its parentheses on the line, and the summary, its period
  // and the note on the fix are one text, so a fence the summary leaves open is
  // closed after the note, before the next entry.
  for (const auto& a : advisories) {
    std::string severity;
    if (a.severity)
      severity = fmt::format(" ({})", markdown::model_words(text::ascii_upper(*a.severity)));
    std::string tail;
    std::string_view s = text::trim(a.summary);
    if (!s.empty()) {
      bool closed = s.back() == '.' || s.back() == '!' || s.back() == '?';
      tail = fmt::format(" \xE2\x80\x94 {}{}", s, closed ? "" : ".");
    }
    tail += a.fixed ? fmt::format(" Fixed in {}.", markdown::code_span(*a.fixed))
                    : std::string(" No fixed version listed.");
    out += fmt::format("\n- **{}** `{}@{}` \xE2\x80\x94 [{}]({}){}{}", a.ecosystem, a.package,
                       a.version, escape_link_text(a.id), a.url, severity,
                       markdown::model_text(tail, markdown::Placement::InListEntry));
  }
  return out;
}

}  // namespace zentrivo::deps
